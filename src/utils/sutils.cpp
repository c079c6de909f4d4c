/*
 * Splits lines into string tokens and formats numbers, flag vectors, dates and control bytes as
 * text. The three tokenize overloads share split(), which hands each token to a tokenSink. The
 * sink keeps a count of the tokens of this call and trims the caller's vector at the end. Numbers
 * go through std::to_chars into stack buffers, with a stream as the fallback.
 */
#include "utils/sutils.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

namespace {

// Token strings are overwritten in place rather than cleared and rebuilt,
// so a reader that tokenises millions of lines into the same vector reuses
// their storage; the result is the same as clearing first.
struct tokenSink {
	std::vector<std::string>& tokens;
	// This counts the tokens produced by this call, not the vector's size, which may still hold
	// the tokens of an earlier and longer line.
	size_t count = 0;

	void add(const char* begin, const char* end) {
		if (count < tokens.size()) tokens[count].assign(begin, end);
		else tokens.emplace_back(begin, end);
		++count;
	}
	int finish(bool stripCR) {
		// Leftover tokens are dropped here: a vector that held 5 tokens, given a line of 3, ends
		// with size 3.
		tokens.resize(count);
		if (stripCR && count > 0) {
			std::string& last = tokens.back();
			// Only one '\r' is removed. For "a b \r", the last token "\r" becomes an empty string
			// that is still counted.
			if (!last.empty() && last.back() == '\r') last.pop_back();
		}
		return static_cast<int>(count);
	}
};

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

template<typename IsSep>
void split(const std::string& line, tokenSink& sink, IsSep isSep, size_t limit) {
	const char* p = line.data();
	const char* end = p + line.size();
	while (p < end) {
		while (p < end && isSep(*p)) ++p;
		if (p == end) break;
		const char* start = p;
		while (p < end && !isSep(*p)) ++p;
		// The limit is checked only after a token has been scanned. With a limit of 2, "a b c"
		// yields "a" and "b", and the rest is ignored.
		if (sink.count >= limit) return;
		sink.add(start, p);
	}
}

std::string fixed(double v, int digits) {
	char buf[512];
	auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, digits);
	if (r.ec == std::errc()) return std::string(buf, r.ptr);
	// Values too wide for the buffer (above about 1e300 with many digits).
	std::ostringstream os;
	os.setf(std::ios::fixed, std::ios::floatfield);
	os.precision(digits);
	os << v;
	return os.str();
}

// Streams print non-finite values as inf/nan (with a sign); to_chars
// agrees, but keep one spelling whatever the path.
std::string fixedText(double v, int digits) {
	if (!std::isfinite(v)) {
		std::ostringstream os;
		os.setf(std::ios::fixed, std::ios::floatfield);
		os.precision(digits);
		os << v;
		return os.str();
	}
	return fixed(v, digits);
}

}

int sutils::tokenize(const std::string& line, std::vector<std::string>& tokens) {
	tokenSink sink{tokens};
	split(line, sink, isBlank, SIZE_MAX);
	return sink.finish(true);
}

int sutils::tokenize(const std::string& line, std::vector<std::string>& tokens, const std::string& separators) {
	tokenSink sink{tokens};
	bool table[256] = {};
	for (unsigned char c : separators) table[c] = true;
	split(line, sink, [&table](char c) { return table[static_cast<unsigned char>(c)]; }, SIZE_MAX);
	return sink.finish(true);
}

int sutils::tokenize(const std::string& line, std::vector<std::string>& tokens, int n) {
	tokenSink sink{tokens};
	// A negative limit, compared unsigned, takes every token.
	split(line, sink, isBlank, static_cast<size_t>(static_cast<unsigned int>(n)));
	return sink.finish(false);
}

std::string sutils::int2str(int n) {
	// A 32-bit int needs at most 11 characters ("-2147483648").
	char buf[16];
	auto r = std::to_chars(buf, buf + sizeof(buf), n);
	return std::string(buf, r.ptr);
}

std::string sutils::int2str(const std::vector<int>& v) {
	std::string s;
	for (int x : v) {
		// Any negative value prints as a single '-', and values are not separated, so {1, -5, 2}
		// gives "1-2" and {12, 3} gives "123".
		if (x < 0) s += '-';
		else s += int2str(x);
	}
	return s;
}

std::string sutils::joined(const std::vector<std::string>& parts) {
	std::string text;
	// For {"A","B","C"}, the loop builds "A", then ", B", then " and C". A single part gives "A",
	// and an empty vector gives "".
	for (size_t k = 0; k < parts.size(); ++k) text += (k == 0 ? "" : k + 1 == parts.size() ? " and " : ", ") + parts[k];
	return text;
}

std::string sutils::long2str(long n) {
	char buf[24];
	auto r = std::to_chars(buf, buf + sizeof(buf), n);
	return std::string(buf, r.ptr);
}

std::string sutils::double2str(double n, int prc) {
	// A precision of 0 or less becomes 6 digits here, whereas the vector overload below keeps a
	// precision of 0.
	return fixedText(n, prc > 0 ? prc : 6);
}

std::string sutils::double2str(const std::vector<double>& v, int prc) {
	std::string s;
	for (double x : v) {
		s += fixedText(x, prc >= 0 ? prc : 6);
		// Each value is followed by a space, including the last one.
		s += ' ';
	}
	return s;
}

std::string sutils::bool2str(const std::vector<bool>& v) {
	std::string s(v.size(), '0');
	for (size_t i = 0; i < v.size(); ++i)
		if (v[i]) s[i] = '1';
	return s;
}

std::string sutils::date2str(const time_t* t, std::string format) {
	struct tm local;
	if (localtime_r(t, &local) == nullptr) return std::string();
	// Results longer than 127 characters give the empty text.
	char buf[128];
	// strftime returns 0 both on overflow and when the result is empty, so both cases give the
	// empty text.
	const size_t len = strftime(buf, sizeof(buf), format.c_str(), &local);
	return std::string(buf, len);
}

std::string sutils::printable(std::string_view text) {
	static const char hex[] = "0123456789ABCDEF";
	std::string out;
	out.reserve(text.size());
	for (const char c : text) {
		const unsigned char u = static_cast<unsigned char>(c);
		// Bytes from 0x80 upward pass unchanged, because they are at least 0x20.
		if (u >= 0x20 && u != 0x7F) {
			out += c;
			continue;
		}
		out += '\\';
		switch (c) {
		case '\t': out += 't'; break;
		case '\r': out += 'r'; break;
		case '\n': out += 'n'; break;
		default:
			out += 'x';
			// Byte 0x1B, for example, becomes "\x1B".
			out += hex[u >> 4];
			out += hex[u & 15];
		}
	}
	return out;
}
