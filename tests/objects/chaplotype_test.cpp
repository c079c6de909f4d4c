#include "objects/chaplotype.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "common/chaplotype_oracle.h"
#include "common/scratch.h"
#include "utils/ifile.h"
#include "utils/ofile.h"

namespace {

constexpr int FAR = 1000000000;

chaplotype fromString(const std::string& s) {
	std::vector<bool> v;
	for (char c : s) v.push_back(c == '1');
	return chaplotype(v);
}

chaplotype fromBytes(const std::vector<uint8_t>& b) {
	chaplotype h(static_cast<unsigned>(b.size() * 8));
	h.bytes = b;
	return h;
}

using oracle::hammingByBytes;
using oracle::perfectmatchByBytes;

TEST(chaplotype, distanceLookupCountsBits) {
	for (int v = 0; v < 256; ++v) EXPECT_EQ(distance_lookup[v], std::popcount(static_cast<unsigned>(v))) << v;
}

TEST(chaplotype, constructionAndAccess) {
	chaplotype h(10);
	EXPECT_EQ(h.size(), 10u);
	ASSERT_EQ(h.bytes.size(), 2u);
	h.set(9, true);
	EXPECT_EQ(h.bytes[1], 0x02);
	EXPECT_EQ(h[9], 1);
	EXPECT_EQ(h.get(8), 0);
	h.set(9, false);
	EXPECT_EQ(h.bytes[1], 0x00);

	EXPECT_TRUE(chaplotype(0).bytes.empty());
	EXPECT_TRUE(chaplotype().bytes.empty());

	chaplotype v = fromString("1000000011");
	EXPECT_EQ(v.toString(), "1000000011");
	EXPECT_EQ(v.bytes, (std::vector<uint8_t>{0x01, 0x03}));

	// Deep copies.
	chaplotype c = v;
	c.set(0, false);
	EXPECT_EQ(v[0], 1);

	v.clear();
	EXPECT_EQ(v.size(), 0u);
	EXPECT_TRUE(v.bytes.empty());
}

TEST(chaplotype, pushBackKeepsPackingAndZeroTail) {
	chaplotype h = fromString("1111111");
	h.push_back({false, true, true});
	EXPECT_EQ(h.size(), 10u);
	ASSERT_EQ(h.bytes.size(), 2u);
	EXPECT_EQ(h.toString(), "1111111011");
	// A longer byte list than needed is cut; stale bits are overwritten.
	chaplotype g;
	g.bytes = {0xFF, 0xFF, 0xFF};
	g.push_back({true, false});
	EXPECT_EQ(g.bytes, (std::vector<uint8_t>{0x01}));
}

TEST(chaplotype, hammingCases) {
	// Bytes differing in 1, 0 and 2 bits.
	const chaplotype a = fromBytes({0x00, 0x00, 0x00});
	const chaplotype b = fromBytes({0x10, 0x00, 0x81});
	EXPECT_EQ(a.hamming(b, 0, 23, 3), 3);
	EXPECT_EQ(a.hamming(b, 0, 23, 2), FAR);
	EXPECT_EQ(a.hamming(b, 0, 23, FAR), 3);
	EXPECT_EQ(a.hamming(b, 0, 23), 3);
	EXPECT_EQ(a.hamming(b), 3);
	// Negative bound compares as a huge unsigned number.
	EXPECT_EQ(a.hamming(b, 0, 23, -1), 3);
	// Whole bytes: sites 3..12 cover bytes 0 and 1, so site 4 counts.
	EXPECT_EQ(a.hamming(b, 5, 12, FAR), 1);
	EXPECT_EQ(a.hamming(b, 8, 15, FAR), 0);
	// Empty byte range.
	EXPECT_EQ(a.hamming(b, 16, 7, 5), 0);
}

TEST(chaplotype, perfectmatchCases) {
	// identical, identical, different, identical
	const chaplotype a = fromBytes({0x12, 0x34, 0x56, 0x78});
	const chaplotype b = fromBytes({0x12, 0x34, 0x57, 0x78});
	EXPECT_EQ(a.perfectmatch(b, 0, 31, 0), 16);
	EXPECT_EQ(a.perfectmatch(b, 0, 31, 16), 16);
	EXPECT_EQ(a.perfectmatch(b, 0, 31, 17), 0);
	EXPECT_EQ(a.perfectmatch(b, 24, 31, 0), 8);
	// Runs are counted inside the range only.
	EXPECT_EQ(a.perfectmatch(b, 8, 23, 0), 8);
	const chaplotype c = fromBytes({0xFF, 0xFF, 0xFF, 0xFF});
	EXPECT_EQ(a.perfectmatch(c, 0, 31, 0), 0);
	EXPECT_EQ(a.perfectmatch(b, 16, 7, 0), 0);
}

// Random pairs with identical stretches of every length, compared with the
// byte-wise definitions over random ranges, bounds and minimum lengths.
TEST(chaplotype, wordWiseMatchesByteWiseDefinition) {
	std::mt19937 rng(20240611);
	for (int rep = 0; rep < 400; ++rep) {
		const unsigned nsites = 1 + rng() % 700;
		chaplotype a(nsites), b(nsites);
		const double pdiff = std::vector<double>{0.0005, 0.005, 0.02, 0.2, 0.5}[rep % 5];
		std::bernoulli_distribution bit(0.5), diff(pdiff);
		for (unsigned i = 0; i < nsites; ++i) {
			const bool x = bit(rng);
			a.set(static_cast<int>(i), x);
			b.set(static_cast<int>(i), diff(rng) ? !x : x);
		}
		for (int q = 0; q < 20; ++q) {
			int from = static_cast<int>(rng() % nsites), to = static_cast<int>(rng() % nsites);
			if (q % 4 != 0 && from > to) std::swap(from, to);
			const int maxd = std::vector<int>{0, 1, 3, 10, 50, FAR, -1}[rng() % 7];
			const int minlen = std::vector<int>{-3, 0, 1, 8, 9, 16, 40, 64, 65, 200, 1000}[rng() % 11];
			ASSERT_EQ(a.hamming(b, from, to, maxd), hammingByBytes(a, b, from, to, maxd)) << from << " " << to << " " << maxd;
			ASSERT_EQ(a.hamming(b, from, to), hammingByBytes(a, b, from, to, -1));
			ASSERT_EQ(a.perfectmatch(b, from, to, minlen), perfectmatchByBytes(a, b, from, to, minlen)) << from << " " << to << " " << minlen;
		}
	}
}

// The four distances of two haplotypes to two others in one pass, with
// either kernel, against four bounded comparisons: lengths around the 8-
// and 64-byte steps, empty and clamped ranges, bounds that stop early.
TEST(chaplotype, hamming2x2GivesTheFourBoundedDistances) {
	const bool wide = chaplotype::wide_kernels;
	std::mt19937 rng(31337);
	for (int rep = 0; rep < 300; ++rep) {
		const unsigned nsites = 1 + rng() % 1200;
		std::vector<chaplotype> h(4, chaplotype(nsites));
		std::bernoulli_distribution bit(0.5), diff(std::vector<double>{0.002, 0.05, 0.5}[rep % 3]);
		for (unsigned i = 0; i < nsites; ++i) {
			const bool x = bit(rng);
			for (chaplotype& c : h) c.set(static_cast<int>(i), diff(rng) ? !x : x);
		}
		for (int q = 0; q < 10; ++q) {
			int from = static_cast<int>(rng() % nsites) - (q == 0 ? 20 : 0), to = static_cast<int>(rng() % (nsites + 30));
			if (q % 5 != 0 && from > to) std::swap(from, to);
			const int maxd = std::vector<int>{0, 2, 10, 60, 300, FAR}[rng() % 6];
			const int want[4] = {h[0].hamming(h[2], from, to, maxd), h[0].hamming(h[3], from, to, maxd), h[1].hamming(h[2], from, to, maxd),
			                     h[1].hamming(h[3], from, to, maxd)};
			for (bool w : {false, true}) {
				chaplotype::wide_kernels = wide && w;
				int got[4];
				chaplotype::hamming2x2(h[0], h[1], h[2], h[3], from, to, maxd, got);
				for (int k = 0; k < 4; k++)
					ASSERT_EQ(got[k], want[k]) << "pair " << k << " sites " << nsites << " range " << from << ".." << to << " bound " << maxd
					                           << (w ? " wide" : " portable");
			}
		}
	}
	chaplotype::wide_kernels = wide;
}

// Every pattern of identical and different bytes over up to 12 bytes (one
// and a half words), with differences in the high, low and all bits.
TEST(chaplotype, perfectmatchEveryBytePattern) {
	const uint8_t flips[] = {0x80, 0x01, 0xFF, 0x7F};
	for (int n = 1; n <= 12; ++n)
		for (unsigned m = 0; m < (1u << n); ++m) {
			std::vector<uint8_t> x(n, 0x5A), y(n, 0x5A);
			for (int j = 0; j < n; ++j)
				if (!(m >> j & 1)) y[j] ^= flips[(m + j) % 4];
			const chaplotype a = fromBytes(x), b = fromBytes(y);
			for (int minlen : {0, 8, 24, 64, 72}) {
				ASSERT_EQ(a.perfectmatch(b, 0, 8 * n - 1, minlen), perfectmatchByBytes(a, b, 0, 8 * n - 1, minlen)) << n << " " << m << " " << minlen;
				ASSERT_EQ(a.perfectmatch(b, 9, 8 * n - 1, minlen), perfectmatchByBytes(a, b, 9, 8 * n - 1, minlen)) << n << " " << m << " " << minlen;
			}
		}
}

TEST(chaplotype, switcherror) {
	int ns = -1, ne = -1;
	fromString("011").switcherror(fromString("010"), fromString("101"), 0, 2, ns, ne);
	EXPECT_EQ(ns, 1);
	EXPECT_EQ(ne, 0);
	fromString("111").switcherror(fromString("000"), fromString("000"), 0, 2, ns, ne);
	EXPECT_EQ(ns, 0);
	EXPECT_EQ(ne, 3);
	fromString("011").switcherror(fromString("010"), fromString("101"), 2, 0, ns, ne);
	EXPECT_EQ(ns + ne, 0);

	// Heterozygous throughout: a starts following c, then leaves it at
	// sites 1 and 2.
	switcherror(fromString("010"), fromString("101"), fromString("000"), fromString("111"), 0, 2, ns, ne);
	EXPECT_EQ(ns, 2);
	EXPECT_EQ(ne, 0);
	switcherror(fromString("011"), fromString("100"), fromString("000"), fromString("111"), 0, 2, ns, ne);
	EXPECT_EQ(ns, 1);
	EXPECT_EQ(ne, 0);
	switcherror(fromString("11"), fromString("11"), fromString("00"), fromString("01"), 0, 1, ns, ne);
	EXPECT_EQ(ne, 2);
}

TEST(chaplotype, recordRoundTrip) {
	const std::string file = scratch::path("haps.bin");
	{
		ofile out(file, true);
		fromString("1011001110").write(out);
		chaplotype().write(out);
		out.close();
	}
	const std::string bytes = scratch::slurp(file);
	ASSERT_EQ(bytes.size(), 4u + 4u + 2u + 8u);
	EXPECT_EQ(bytes.substr(0, 8), std::string("\x0a\0\0\0\x02\0\0\0", 8));
	EXPECT_EQ(bytes.substr(10), std::string(8, '\0'));

	ifile in(file, true);
	chaplotype h, e(5);
	ASSERT_TRUE(h.read(in));
	EXPECT_EQ(h.toString(), "1011001110");
	ASSERT_TRUE(e.read(in));
	EXPECT_EQ(e.size(), 0u);
	EXPECT_TRUE(e.bytes.empty());
	chaplotype past;
	EXPECT_FALSE(past.read(in));
}

TEST(chaplotype, readRefusesBadRecords) {
	struct Case {
		const char* what;
		std::string bytes;
	} cases[] = {
		{"count cut", std::string("\x10\0\0\0\x02\0", 6)},
		{"bytes cut", std::string("\x18\0\0\0\x03\0\0\0\x01", 9)},
		{"fewer bytes than sites", std::string("\x18\0\0\0\x01\0\0\0\x01", 9)},
		// A count of 4 GB in a file of a few bytes must fail, not allocate.
		{"huge count", std::string("\0\0\0\0\xff\xff\xff\xff\x01\x02", 10)},
	};
	for (const auto& c : cases) {
		const std::string file = scratch::write("bad.bin", c.bytes);
		ifile in(file, true);
		chaplotype h;
		EXPECT_FALSE(h.read(in)) << c.what;
	}
	// Extra bytes beyond the sites are kept, as stored.
	const std::string file = scratch::write("wide.bin", std::string("\x03\0\0\0\x02\0\0\0\x05\x00", 10));
	ifile in(file, true);
	chaplotype h;
	ASSERT_TRUE(h.read(in));
	EXPECT_EQ(h.bytes.size(), 2u);
	EXPECT_EQ(h.toString(), "101");
}

}  // namespace
