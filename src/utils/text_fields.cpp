#include "utils/text_fields.h"

#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "utils/lfile.h"
#include "utils/sutils.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

template <class IsSep>
void splitInto(std::vector<std::string_view>& fields, std::string_view line, IsSep isSep, std::size_t limit, bool stripCR) {
	fields.clear();
	const char* p = line.data();
	const char* const end = p + line.size();
	while (true) {
		while (p < end && isSep(*p)) ++p;
		if (p == end) break;
		if (fields.size() >= limit) return;
		const char* q = p;
		while (q < end && !isSep(*q)) ++q;
		fields.emplace_back(p, static_cast<std::size_t>(q - p));
		p = q;
	}
	if (stripCR && !fields.empty()) {
		std::string_view& last = fields.back();
		if (last.back() == '\r') last.remove_suffix(1);
	}
}

// Bit i set when byte i of the 64 at p is a blank or a tab.
inline uint64_t blankMask64(const char* p) {
#if defined(__SSE2__)
	const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
	uint64_t mask = 0;
	for (int i = 0; i < 4; ++i) {
		const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
		const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, tab));
		mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hit))) << (16 * i);
	}
	return mask;
#else
	uint64_t mask = 0;
	for (int i = 0; i < 64; ++i) mask |= static_cast<uint64_t>(isBlank(p[i])) << i;
	return mask;
#endif
}

// Blank-and-tab splitting of long lines (a VCF line holds thousands of
// fields): separators are found 64 bytes at a time, and fields start and
// end where the separator mask changes, so no branch depends on the
// length of each field.
void splitBlanks(std::vector<std::string_view>& fields, std::string_view line) {
	fields.clear();
	const char* const base = line.data();
	const std::size_t n = line.size();
	bool inField = false;
	std::size_t start = 0;
	char tail[64];
	for (std::size_t o = 0; o < n; o += 64) {
		uint64_t sep;
		if (n - o >= 64) sep = blankMask64(base + o);
		else {
			// Past the end of the line everything is a separator.
			std::memset(tail, ' ', sizeof tail);
			std::memcpy(tail, base + o, n - o);
			sep = blankMask64(tail);
		}
		const uint64_t previous = (sep << 1) | (inField ? 0 : 1);
		for (uint64_t change = sep ^ previous; change != 0; change &= change - 1) {
			const std::size_t i = o + static_cast<std::size_t>(std::countr_zero(change));
			if ((sep >> (i - o)) & 1) fields.emplace_back(base + start, i - start);
			else start = i;
		}
		inField = !(sep >> 63);
	}
	if (inField) fields.emplace_back(base + start, n - start);
	if (!fields.empty()) {
		std::string_view& last = fields.back();
		if (last.back() == '\r') last.remove_suffix(1);
	}
}

}  // namespace

int text_fields::split(std::string_view line) {
	splitBlanks(fields, line);
	return static_cast<int>(fields.size());
}

int text_fields::split(std::string_view line, char sep) {
	splitInto(fields, line, [sep](char c) { return c == sep; }, std::numeric_limits<std::size_t>::max(), true);
	return static_cast<int>(fields.size());
}

int text_fields::splitFirst(std::string_view line, std::size_t n) {
	splitInto(fields, line, isBlank, n, false);
	return static_cast<int>(fields.size());
}

bool nthSubfield(std::string_view field, char sep, int k, std::string_view& out) {
	out = std::string_view();
	if (k < 0) return false;
	std::size_t p = 0;
	const std::size_t n = field.size();
	int seen = 0;
	while (true) {
		while (p < n && field[p] == sep) ++p;
		if (p == n) return false;
		std::size_t q = p;
		while (q < n && field[q] != sep) ++q;
		if (seen == k) {
			out = field.substr(p, q - p);
			// The carriage-return rule applies to the last subfield only.
			std::size_t r = q;
			while (r < n && field[r] == sep) ++r;
			if (r == n && !out.empty() && out.back() == '\r') out.remove_suffix(1);
			return true;
		}
		++seen;
		p = q;
	}
}

parse_status parseInt32(std::string_view text, int32_t& out) {
	out = 0;
	std::size_t i = 0;
	const std::size_t n = text.size();
	bool negative = false;
	if (i < n && (text[i] == '+' || text[i] == '-')) {
		negative = text[i] == '-';
		++i;
	}
	if (i == n) return parse_status::not_a_number;
	// Accumulated as a magnitude; one past INT32_MAX is the most a negative
	// value may reach. Every digit is still looked at, so that "99999999999x"
	// is refused as a text, not as a range.
	constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
	int64_t value = 0;
	bool wide = false;
	for (; i < n; ++i) {
		if (text[i] < '0' || text[i] > '9') return parse_status::not_a_number;
		if (!wide) {
			value = value * 10 + (text[i] - '0');
			wide = value > limit;
		}
	}
	if (negative) value = -value;
	if (wide || value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
		return parse_status::out_of_range;
	out = static_cast<int32_t>(value);
	return parse_status::ok;
}

parse_status parseLeadingInt32(std::string_view text, int32_t& out) {
	out = 0;
	std::size_t i = 0;
	const std::size_t n = text.size();
	while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
	const std::size_t sign = i;
	if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
	std::size_t end = i;
	while (end < n && text[end] >= '0' && text[end] <= '9') ++end;
	if (end == i) return parse_status::ok;
	return parseInt32(text.substr(sign, end - sign), out);
}

parse_status parseReal(std::string_view text, double& out) {
	out = 0.0;
	const char* begin = text.data();
	const char* const end = begin + text.size();
	// from_chars takes no leading '+'; a second sign stays refused.
	if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-' && begin[1] != '+') ++begin;
	double value = 0.0;
	const auto [ptr, ec] = std::from_chars(begin, end, value);
	if (ptr != end || begin == end) return parse_status::not_a_number;
	if (ec == std::errc::result_out_of_range) {
		// Overflow is a number too large to hold, which the callers refuse
		// as not finite; an underflow is as good as 0, as strtod reads it.
		const double probe = std::strtod(std::string(begin, end).c_str(), nullptr);
		out = probe;
		return parse_status::ok;
	}
	if (ec != std::errc()) return parse_status::not_a_number;
	out = value;
	return parse_status::ok;
}

std::string integerProblem(parse_status status) {
	return status == parse_status::out_of_range ? " is outside the 32-bit range" : " is not an integer";
}

std::string atLine(const std::string& file, int64_t line) { return " at line " + std::to_string(line) + " of [" + file + "]"; }

int32_t positionField(const text_fields& fields, std::size_t f, int64_t line, const std::string& file, negative_position negative) {
	int32_t bp = 0;
	const parse_status status = parseInt32(fields[f], bp);
	if (status != parse_status::ok)
		throw myException("Line=" + std::to_string(line) + " position=" + sutils::printable(fields[f]) + integerProblem(status) + " in [" + file + "]");
	if (bp < 0 && negative == negative_position::refused)
		throw myException("Line=" + std::to_string(line) + " position=" + sutils::printable(fields[f]) + " is negative in [" + file + "]");
	return bp;
}

int32_t positionFieldOfLongerLayout(const text_fields& fields, std::size_t f, int64_t line, const std::string& file, int64_t shorter) {
	int32_t bp = 0, before = 0;
	if (f > 0 && parseInt32(fields[f], bp) == parse_status::not_a_number && parseInt32(fields[f - 1], before) == parse_status::ok)
		throw myException("Line=" + std::to_string(line) + " position=" + sutils::printable(fields[f]) + " is not an integer: the line has a column too many (found=" +
		                  std::to_string(fields.size()) + " fields, expected=" + std::to_string(shorter) + " with field " + std::to_string(f) + " = " +
		                  sutils::printable(fields[f - 1]) + " as its position) in [" + file + "]");
	return positionField(fields, f, line, file);
}
