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

enum class parse_status { ok, out_of_range, not_a_number };

// A line kept whole (a SAMPLE file's two header lines, written again with
// the haplotypes): the carriage return of a CRLF file is not part of it.
inline void dropCarriageReturn(std::string& line) {
	if (!line.empty() && line.back() == '\r') line.pop_back();
}

// The strict readers of numbers in every text reader: the whole text must
// be the number (an optional sign, then digits; for reals whatever
// std::from_chars takes, "nan" and "inf" included, which the callers refuse
// where a finite value is needed). "abc", "1x", "12 3" or an empty text
// give not_a_number and leave `out` 0: read as 0 or as its leading digits,
// such a field would silently misplace a site or stretch a map.
// A value outside the int32 range gives out_of_range: positions are 32-bit
// everywhere, and a wrapped value would silently misplace a site.
[[nodiscard]] parse_status parseInt32(std::string_view text, int32_t& out);
[[nodiscard]] parse_status parseReal(std::string_view text, double& out);

// A site list's key: the leading base-10 integer as strtol reads it
// (leading white space and a sign accepted, reading stops at the first
// non-digit, 0 without a digit), as the list format specifies; a value
// outside the int32 range gives out_of_range.
[[nodiscard]] parse_status parseLeadingInt32(std::string_view text, int32_t& out);

// The text of a refused number for a message: " is not an integer" or
// " is outside the 32-bit range" (" is not a number" for reals).
std::string integerProblem(parse_status status);

// " at line N of [file]": where a reader error happened, lines counted
// from 1 over every line of the file, headers included.
std::string atLine(const std::string& file, int64_t line);

// The base-pair position in field `f` of line `line` of `file`; anything
// but an int32 integer throws myException naming the file and the line,
// and so does a negative one unless the format gives it a meaning (PLINK's
// MAP and BIM files mark a site to leave out with a negative position).
enum class negative_position { refused, allowed };
[[nodiscard]] int32_t positionField(const text_fields& fields, std::size_t f, int64_t line, const std::string& file,
                                    negative_position negative = negative_position::refused);

// positionField for a line whose field count chose the layout with one
// more leading column (GEN and HAPS: 6 leading columns instead of 5, told
// apart by the count alone). When field `f` is no integer but the field
// before it, the position of the shorter layout, is one, the line is far
// likelier of the shorter layout with a column too many at its end
// (`shorter` fields were expected): the message says so.
[[nodiscard]] int32_t positionFieldOfLongerLayout(const text_fields& fields, std::size_t f, int64_t line, const std::string& file, int64_t shorter);

// A haplotype entry of a HAPS line: 0 for "0", 1 for "1", -1 for anything
// else, which the readers refuse (read as one allele or the other it would
// silently change the panel).
inline int haplotypeAllele(std::string_view entry) {
	if (entry.size() != 1) return -1;
	return entry[0] == '0' ? 0 : entry[0] == '1' ? 1 : -1;
}
