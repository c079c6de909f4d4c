/*
 * Pins the behaviour of the sutils text helpers with tables of inputs and expected outputs:
 * splitting a line into a caller's vector, turning numbers, flags and times into text, and
 * escaping control bytes for messages.
 */
#include "utils/sutils.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using tokens = std::vector<std::string>;

struct tokenCase {
	std::string line;
	tokens expected;
};

TEST(Tokenize, BlanksAndTabs) {
	// A single trailing \r closes the last token even when that token is empty, so "a b \r" yields
	// a third, empty token and "\r" yields one. Only one \r is taken, so "a\r\r" keeps "a\r".
	const tokenCase cases[] = {
		{"  a\tb  c ", {"a", "b", "c"}},
		{"a b\r", {"a", "b"}},
		{"a b \r", {"a", "b", ""}},
		{"\r", {""}},
		{"a\r\r", {"a\r"}},
		{"", {}},
		{" \t \t", {}},
		{"single", {"single"}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.line);
		// The vector is seeded with stale entries to show that tokenize replaces its contents and
		// returns the new count.
		tokens out{"stale", "values", "from", "before", "the", "call"};
		EXPECT_EQ(sutils::tokenize(c.line, out), static_cast<int>(c.expected.size()));
		EXPECT_EQ(out, c.expected);
	}
}

// With given separators, runs of them still produce no empty tokens, a blank is ordinary text, and
// a trailing \r is dropped.
TEST(Tokenize, GivenSeparators) {
	tokens out;
	EXPECT_EQ(sutils::tokenize("GT:GQ::DP", out, ":"), 3);
	EXPECT_EQ(out, (tokens{"GT", "GQ", "DP"}));
	EXPECT_EQ(sutils::tokenize("a,b;c d\r", out, ",;"), 3);
	EXPECT_EQ(out, (tokens{"a", "b", "c d"}));
	EXPECT_EQ(sutils::tokenize("::", out, ":"), 0);
	EXPECT_TRUE(out.empty());
}

// A limit of -1 means no limit and 0 yields nothing. With a positive limit a trailing \r stays
// inside the last token, as "a b\r" with limit 5 shows.
TEST(Tokenize, CountLimit) {
	struct {
		std::string line;
		int limit;
		tokens expected;
	} cases[] = {
		{"a b c", 2, {"a", "b"}},
		{"a b c", 0, {}},
		{"a b c", -1, {"a", "b", "c"}},
		{"a b\r c", 2, {"a", "b\r"}},
		{"a b\r", 5, {"a", "b\r"}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.line + " / " + std::to_string(c.limit));
		tokens out{"stale"};
		EXPECT_EQ(sutils::tokenize(c.line, out, c.limit), static_cast<int>(c.expected.size()));
		EXPECT_EQ(out, c.expected);
	}
}

TEST(Tokenize, LongLineMatchesNaiveSplit) {
	std::string line;
	tokens expected;
	for (int i = 0; i < 5000; ++i) {
		// Every seventh token is too long for a small-string buffer, and every third separator is
		// a mixed run of tabs and a blank.
		std::string t = (i % 7 == 0) ? "a_longer_token_than_small_string_buffers_" + std::to_string(i) : std::to_string(i);
		expected.push_back(t);
		line += t + ((i % 3) ? " " : "\t\t ");
	}
	tokens out;
	EXPECT_EQ(sutils::tokenize(line, out), 5000);
	EXPECT_EQ(out, expected);
	// Re-tokenising into the same vector with fewer tokens drops the rest.
	EXPECT_EQ(sutils::tokenize("x y", out), 2);
	EXPECT_EQ(out, (tokens{"x", "y"}));
}

TEST(NumberText, Integers) {
	EXPECT_EQ(sutils::int2str(0), "0");
	EXPECT_EQ(sutils::int2str(-2147483647 - 1), "-2147483648");
	EXPECT_EQ(sutils::long2str(-9223372036854775807L), "-9223372036854775807");
	// The vector form concatenates without separators: 1, -5, 23, 0 gives "1-230".
	EXPECT_EQ(sutils::int2str(std::vector<int>{1, -5, 23, 0}), "1-230");
}

// Precision 0 or below means six decimals. 0.125 and -1.25 round to an even last digit at their
// precision.
TEST(NumberText, FixedPointPrecision) {
	struct {
		double value;
		int precision;
		const char* expected;
	} cases[] = {
		{2.0 / 3.0, 0, "0.666667"},
		{2.0 / 3.0, -1, "0.666667"},
		{2.0 / 3.0, 3, "0.667"},
		{2.0, 3, "2.000"},
		{0.5, 3, "0.500"},
		{4e-7, 0, "0.000000"},
		{-1.25, 1, "-1.2"},
		{1e20, 2, "100000000000000000000.00"},
		{0.125, 2, "0.12"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.expected);
		EXPECT_EQ(sutils::double2str(c.value, c.precision), c.expected);
	}
	// Unlike the scalar form, the vector form treats precision 0 as no decimals, and it writes a
	// blank after every value, the last one included.
	EXPECT_EQ(sutils::double2str(std::vector<double>{1.0, 0.25}, 0), "1 0 ");
	EXPECT_EQ(sutils::double2str(std::vector<double>{1.0, 0.25}, -1), "1.000000 0.250000 ");
	EXPECT_EQ(sutils::double2str(std::vector<double>{0.25}, 2), "0.25 ");
	EXPECT_EQ(sutils::double2str(std::vector<double>{}, 2), "");
}

TEST(NumberText, Flags) {
	EXPECT_EQ(sutils::bool2str({}), "");
	EXPECT_EQ(sutils::bool2str({true, false, true}), "101");
}

TEST(DateText, FormatsLocalTime) {
	// date2str formats in local time, so TZ is set to UTC before the calls.
	setenv("TZ", "UTC", 1);
	tzset();
	const time_t t = 1700000000;	// 14 November 2023, 22:13:20 UTC
	EXPECT_EQ(sutils::date2str(&t, "%d%m%Y_%Hh%Mm%Ss"), "14112023_22h13m20s");
	EXPECT_EQ(sutils::date2str(&t, "%d/%m/%Y - %H:%M:%S"), "14/11/2023 - 22:13:20");
	// A format whose result is 200 characters long yields an empty string.
	EXPECT_EQ(sutils::date2str(&t, std::string(200, 'x')), "");
}

// Control bytes of quoted file text become escapes: a NUL would otherwise
// end the message where it stands, a carriage return hide in it.
TEST(Printable, EscapesControlBytesOnly) {
	const struct {
		std::string text, shown;
	} cases[] = {
		{"s0001", "s0001"},
		{"", ""},
		{std::string("3823\0abc", 8), "3823\\x00abc"},
		{"a\tb\r\n", "a\\tb\\r\\n"},
		{"\x1b[33m\x7f", "\\x1B[33m\\x7F"},
		{"C:\\dir", "C:\\dir"},
		{"\xc3\xa9", "\xc3\xa9"},     // UTF-8 passes as it is
	};
	for (const auto& c : cases) EXPECT_EQ(sutils::printable(c.text), c.shown) << c.shown;
}

}
