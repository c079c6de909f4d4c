// The readers' field splitter and number parsers against sutils::tokenize,
// strtol and strtod, whose rules they must follow exactly.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <random>

#include "utils/text_fields.h"
#include "input/vcf_genotype.h"
#include "utils/sutils.h"

namespace {

// Copies each field of the last split into an owned string, so the fields can be compared with the
// tokenizer's vector in one EXPECT_EQ. It reads whatever f split most recently, so it must run
// before f splits the next line.
std::vector<std::string> views(const text_fields& f) {
	std::vector<std::string> out;
	for (size_t i = 0; i < f.size(); ++i) out.push_back(f.str(i));
	return out;
}

// Lines from the tokenizer's own edge cases, then random lines over an
// alphabet rich in separators and carriage returns.
std::vector<std::string> sampleLines() {
	// The fixed cases cover empty and blank-only lines, mixed runs of tabs and blanks, one or more
	// trailing carriage returns, and colon lists with empty or edge subfields.
	std::vector<std::string> lines = {"", " ", "\t \t", "  a\tb  c ", "a b\r", "a b \r", "\r", "a", "a\r\r", "GT:GQ::DP", ":GT:", "x:\r", " \r \r"};
	// A fixed seed makes the random lines the same on every run, so a failing line printed by the
	// test can be reproduced.
	std::mt19937 rng(7);
	const std::string alphabet = "ab \t:\r0";
	// These four lines sit on the 64-byte block edges: exactly one block of letters, a blank as
	// the 64th byte, 64 leading blanks, and 127 letters so that the carriage return is the last
	// byte of the second block.
	lines.push_back(std::string(64, 'a'));
	lines.push_back(std::string(63, 'a') + " ");
	lines.push_back(std::string(64, ' ') + "a");
	lines.push_back(std::string(127, 'a') + "\r");
	// Lengths up to 300 cross several 64-byte blocks of the fast splitter.
	for (int n = 0; n < 4000; ++n) {
		// Odd n gives lines of 0 to 11 bytes and even n gives lines of 0 to 299 bytes, so short
		// lines inside one block are as common as long ones.
		std::string line(n % 2 ? rng() % 12 : rng() % 300, ' ');
		// Every byte is drawn from seven characters: letters, blank, tab, colon, carriage return
		// and a digit.
		for (char& c : line) c = alphabet[rng() % alphabet.size()];
		lines.push_back(line);
	}
	return lines;
}

TEST(genvcfFields, splitFollowsTokenizeExactly) {
	text_fields f;
	std::vector<std::string> tokens;
	for (const std::string& line : sampleLines()) {
		// The count must match tokenize with its default separators, and the next line then
		// compares the fields one by one. The same check repeats with ':' and with a field limit.
		EXPECT_EQ(f.split(line), sutils::tokenize(line, tokens)) << "[" << line << "]";
		EXPECT_EQ(views(f), tokens) << "[" << line << "]";
		EXPECT_EQ(f.split(line, ':'), sutils::tokenize(line, tokens, ":")) << "[" << line << "]";
		EXPECT_EQ(views(f), tokens) << "[" << line << "]";
		for (int n : {0, 1, 2, 5}) {
			// The limits include 0, so a split that keeps no leading fields is checked against
			// tokenize as well.
			EXPECT_EQ(f.splitFirst(line, static_cast<size_t>(n)), sutils::tokenize(line, tokens, n)) << "[" << line << "] " << n;
			EXPECT_EQ(views(f), tokens) << "[" << line << "] " << n;
		}
	}
}

TEST(genvcfFields, nthSubfieldIsTheTokenAtThatPosition) {
	std::vector<std::string> tokens;
	for (const std::string& line : sampleLines()) {
		const int count = sutils::tokenize(line, tokens, ":");
		// k runs from -1 to count inclusive, so an index below zero and one just past the last
		// subfield are both checked as not found.
		for (int k = -1; k <= count; ++k) {
			std::string_view out;
			const bool found = nthSubfield(line, ':', k, out);
			EXPECT_EQ(found, k >= 0 && k < count) << "[" << line << "] " << k;
			if (found) {
				EXPECT_EQ(std::string(out), tokens[static_cast<size_t>(k)]) << "[" << line << "] " << k;
			}
		}
	}
}

TEST(genvcfFields, parseInt32TakesOnlyAWholeIntegerThatFits) {
	// The limits of int32 must parse. 21 digits with leading zeros still give 42, so overflow
	// cannot be judged by length alone.
	const std::pair<const char*, int32_t> good[] = {{"0", 0}, {"123", 123}, {"-45", -45}, {"+7", 7}, {"2147483647", 2147483647},
	                                                {"-2147483648", INT32_MIN}, {"000000000000000000042", 42}};
	for (const auto& [text, value] : good) {
		// v starts at -1 so the test shows the parser writes the value on success and writes 0 on
		// failure.
		int32_t v = -1;
		ASSERT_EQ(parseInt32(text, v), parse_status::ok) << text;
		EXPECT_EQ(v, value) << text;
	}
	// Read as their leading digits or as 0, these misplaced sites silently.
	const char* notNumbers[] = {"abc", "1x", "12x", "", "-", "+", "  12", "12 ", "12345 rest", "1.5", "1e3", "0x10", "--1", "\v9", "99999999999x"};
	for (const char* text : notNumbers) {
		int32_t v = -1;
		EXPECT_EQ(parseInt32(text, v), parse_status::not_a_number) << text;
		EXPECT_EQ(v, 0) << text;
	}
	// 4294967396 is 2^32 + 100, which would read as 100 if the value were cut to 32 bits.
	const char* outOfRange[] = {"2147483648", "-2147483649", "4294967396", "99999999999999999999999", "-99999999999"};
	for (const char* text : outOfRange) {
		int32_t v = -1;
		EXPECT_EQ(parseInt32(text, v), parse_status::out_of_range) << text;
	}
}

TEST(genvcfFields, parseRealTakesOnlyAWholeNumber) {
	const char* good[] = {"0", "1", "0.25", "-0.1", "+0.5", "1e-5", "1e39", "1e400", "inf", "-inf", "nan", ".5", "5.", "1e-320"};
	for (const char* text : good) {
		double v = -1.0;
		ASSERT_EQ(parseReal(text, v), parse_status::ok) << text;
		// The expected value is strtod's own result. So 1e400 must come back as strtod's overflow
		// value and 1e-320 as its subnormal value, with the status still ok.
		const double expected = std::strtod(text, nullptr);
		// NaN never compares equal, even to itself, so it is checked with isnan instead.
		if (std::isnan(expected)) EXPECT_TRUE(std::isnan(v)) << text;
		else EXPECT_EQ(v, expected) << text;
	}
	// strtod stops before an incomplete exponent, so "1e" would read as 1 with text left over; it
	// must be refused like "0.5abc".
	const char* bad[] = {"abc", "0.5abc", "", "0x10", "1x", "+", "-", "++1", "+-1", " 1", "1 ", "1e", "."};
	for (const char* text : bad) {
		double v = -1.0;
		EXPECT_EQ(parseReal(text, v), parse_status::not_a_number) << text;
	}
}

TEST(genvcfFields, haplotypeEntriesAreZeroOrOne) {
	EXPECT_EQ(haplotypeAllele("0"), 0);
	EXPECT_EQ(haplotypeAllele("1"), 1);
	// Only the exact one-character strings are alleles, so "01", "1 " and "." all give -1.
	for (const char* text : {"x", "2", "a", "-", "", "01", "1 ", "."}) EXPECT_EQ(haplotypeAllele(text), -1) << text;
}

// Bits: 1 G0, 2 G1, 4 Missing. Only a bi-allelic genotype is one: the
// decoder once read characters 0 and 2 alone, taking 0/2 and 10/1 for 1/1.
TEST(genvcfFields, decodeGTTakesOnlyBiallelicGenotypes) {
	// "1|1" gives 1 + 2 = 3, a heterozygote sets G1 alone, a haploid "1" counts as 1/1, and any
	// missing allele gives 4 alone, whatever the other allele is.
	const std::pair<const char*, uint8_t> good[] = {{"0/0", 0}, {"0|1", 2}, {"1/0", 2}, {"1|1", 3}, {"./.", 4}, {".|1", 4}, {"0/.", 4},
	                                                {"0", 0}, {"1", 3}, {".", 4}};
	for (const auto& [gt, bits] : good) EXPECT_EQ(decodeGT(gt), bits) << gt;
	// Refused are alleles other than 0, 1 and '.', separators other than / and |, a missing second
	// allele, more than two alleles, and multi-digit alleles.
	for (const char* gt : {"0/2", "2/2", "A/B", "-1/0", "10/1", "1/1/1", "0/1/0", "0x1", "0/", "2", "", "01", "0 1", "0\\1"})
		EXPECT_EQ(decodeGT(gt), NOT_A_GENOTYPE) << gt;
}

}  // namespace
