#pragma once
// Line splitting and number parsing for the text readers, without a
// std::string per field or per number.
//
// `text_fields` applies exactly the rules of sutils::tokenize: runs of
// separators count as one break, no empty field arises from them, and one
// carriage return is stripped from the end of the last field (a last field
// made of the carriage return alone stays as an empty field). The fields
// are views into the line given to split(): they are valid while that
// line is neither changed nor destroyed. The field storage is reused from
// line to line, so a reader splits millions of lines with no allocation.
//
// One object per reader; not shared between threads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class text_fields {
public:
	// Splits at blanks and tabs; returns the number of fields.
	int split(std::string_view line);
	// Splits at the one character `sep` (as tokenize with a one-character
	// separator text).
	int split(std::string_view line, char sep);
	// Splits at blanks and tabs but stops at n fields; no carriage-return
	// stripping (tokenize's count-limited form).
	int splitFirst(std::string_view line, std::size_t n);

	std::size_t size() const { return fields.size(); }
	std::string_view operator[](std::size_t i) const { return fields[i]; }
	std::string str(std::size_t i) const { return std::string(fields[i]); }

private:
	std::vector<std::string_view> fields;
};

// The `k`-th (from 0) ":"-style subfield of `field` under the same rules
// (empty subfields vanish, a carriage return at the end is stripped); an
// empty view and false when the field has fewer subfields.
[[nodiscard]] bool nthSubfield(std::string_view field, char sep, int k, std::string_view& out);

enum class parse_status { ok, out_of_range };

// Reads a base-10 integer as strtol does (leading white space and a sign
// accepted, stops at the first non-digit, 0 when there is no digit).
// A value outside the int32 range gives out_of_range and leaves `out` 0:
// positions are 32-bit everywhere, and a wrapped value would silently
// misplace a site.
[[nodiscard]] parse_status parseInt32(std::string_view text, int32_t& out);

// The base-pair position in field `f` of line `line` of `file` (read as
// parseInt32 does); a value outside the int32 range ends the run naming the
// file and the line.
[[nodiscard]] int32_t positionField(const text_fields& fields, std::size_t f, int line, const std::string& file);

// Reads a real number as strtod does (prefix, 0 when nothing parses).
double parseDouble(std::string_view text);
