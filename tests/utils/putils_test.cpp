/*
 * Checks the shared putils generator against a 32-bit restatement of its recurrence, then what is
 * built on it: weighted sampling, normalising, entropy, divergence, random identifiers and
 * per-thread streams. The shared generator is process-wide state, so most tests reseed it with
 * initRandom first. Streams reach getRandom through a stream_scope on one thread, while other
 * threads keep the shared generator.
 */
#include "common/scratch.h"
#include "utils/putils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>

#include "common/throws.h"
#include <set>
#include <thread>
#include <vector>

namespace {

// ran1 written with 32-bit integers, straight from the recurrence: an
// independent statement of the sequence that the generator must give.
class ran1Reference {
public:
	explicit ran1Reference(int32_t s) : idum(-s) {}
	double next() {
		if (idum <= 0 || iy == 0) {
			idum = (-idum < 1) ? 1 : -idum;
			// Forty steps: the first eight only warm the state, and the last 32 fill iv from index
			// 31 down to 0.
			for (int j = 39; j >= 0; --j) {
				step();
				if (j < 32) iv[j] = idum;
			}
			iy = iv[0];
		}
		step();
		// iy stays below 2147483647, so dividing by 2^26 picks a slot from 0 to 31; that slot's
		// old value is returned and it is refilled with the fresh state.
		const int j = iy / 67108864;
		iy = iv[j];
		iv[j] = idum;
		return std::min(4.656612875245797e-10 * iy, 1.0 - 1.2e-7);
	}

private:
	// One step of multiplier 16807 modulo 2147483647, split by the quotient and remainder of
	// 127773 so no product leaves 32 bits.
	void step() {
		const int32_t k = idum / 127773;
		idum = 16807 * (idum - k * 127773) - 2836 * k;
		if (idum < 0) idum += 2147483647;
	}
	int32_t idum;
	int32_t iy = 0;
	int32_t iv[32] = {};
};

std::vector<double> draws(long seed, int n) {
	putils::initRandom(seed);
	std::vector<double> v(n);
	for (auto& x : v) x = putils::getRandom();
	return v;
}

TEST(Generator, ParkMillerCheckValue) {
	// The table build advances the state 40 times, each draw once more:
	// 10,000 steps of the minimal standard from 1 end at 1043618065.
	putils::initRandom(1);
	for (int i = 0; i < 10000 - 40; ++i) putils::getRandom();
	EXPECT_EQ(putils::getSeed(), 1043618065);
}

TEST(Generator, MatchesTheRecurrenceForSeveralSeeds) {
	for (int32_t seed : {1, 2, 12345, 1700000000, 2147483646}) {
		SCOPED_TRACE(seed);
		ran1Reference ref(seed);
		const auto got = draws(seed, 5000);
		for (double x : got) ASSERT_EQ(x, ref.next());
	}
}

TEST(Generator, SeedsAreReducedIntoTheStateRange) {
	// These pairs fit a seed reduced modulo 2147483647 with a remainder of 0 taken as 1;
	// 2147483648, for example, leaves 1.
	EXPECT_EQ(draws(0, 100), draws(1, 100));
	EXPECT_EQ(draws(2147483647L, 100), draws(1, 100));
	EXPECT_EQ(draws(2147483648L, 100), draws(1, 100));
	EXPECT_EQ(draws(2147483647L + 77, 100), draws(77, 100));
	for (long seed : {LONG_MAX, LONG_MIN, -1L, 4294967296L, 1000000000000000L}) {
		SCOPED_TRACE(seed);
		for (double x : draws(seed, 2000)) {
			ASSERT_GE(x, 4.656612875245797e-10);
			ASSERT_LE(x, 1.0 - 1.2e-7);
		}
	}
}

TEST(Generator, DrawsStayInsideTheOpenInterval) {
	putils::initRandom(987654321);
	for (int i = 0; i < 200000; ++i) {
		const double x = putils::getRandom();
		ASSERT_GT(x, 0.0);
		ASSERT_LE(x, 0.99999988);
	}
	for (int n : {1, 2, 3, 1000}) {
		for (int i = 0; i < 5000; ++i) {
			const int k = putils::getRandom(n);
			ASSERT_GE(k, 0);
			ASSERT_LT(k, n);
		}
	}
}

TEST(Generator, ConcurrentDrawsAreNeitherLostNorDuplicated) {
	constexpr int threads = 8, perThread = 20000;
	std::vector<double> single = draws(4242, threads * perThread);

	putils::initRandom(4242);
	std::vector<std::vector<double>> parts(threads, std::vector<double>(perThread));
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; ++t)
		workers.emplace_back([&parts, t] {
			for (auto& x : parts[t]) x = putils::getRandom();
		});
	for (auto& w : workers) w.join();
	std::vector<double> merged;
	for (const auto& p : parts) merged.insert(merged.end(), p.begin(), p.end());

	// Sorting both drops the order across threads, so only the multiset is compared: a lost or
	// repeated draw under contention changes it.
	std::sort(single.begin(), single.end());
	std::sort(merged.begin(), merged.end());
	EXPECT_EQ(merged, single);
}

TEST(Sampling, IndexFollowsTheRunningSum) {
	const std::vector<std::vector<double>> weightSets = {
		{1, 1}, {0, 0, 5}, {3}, {0.1, 0, 0.7, 0.2}, {2, 0, 0, 1, 0}, {1e-3, 5, 1e-3},
	};
	for (const auto& w : weightSets) {
		double total = 0;
		for (double x : w) total += x;
		for (int rep = 0; rep < 500; ++rep) {
			putils::initRandom(1000 + rep);
			const double u = putils::getRandom() * total;
			// The reference walk takes the first index whose running sum exceeds u, else the last,
			// whose weight is never added. With {0.1, 0, 0.7, 0.2} and u 0.5 the sums 0.1, 0.1,
			// 0.8 give index 2.
			int expected = static_cast<int>(w.size()) - 1;
			double sum = 0;
			for (size_t i = 0; i + 1 < w.size(); ++i) {
				sum += w[i];
				if (sum > u) { expected = static_cast<int>(i); break; }
			}
			// Same seed again, so sample consumes the very draw the reference used.
			putils::initRandom(1000 + rep);
			ASSERT_EQ(putils::sample(w, total), expected);
		}
	}
	putils::initRandom(5);
	const int64_t before = putils::getSeed();
	EXPECT_EQ(putils::sample({0, 0, 5}, 5), 2);
	EXPECT_NE(putils::getSeed(), before);
}

TEST(Sampling, EmptyWeightsAreRefused) {
	EXPECT_FAILS_WITH(putils::sample({}, 0.0), "Sampling from an empty set of weights");
}

TEST(Probabilities, NormaliseEntropyDistance) {
	std::vector<double> zeros{0, 0, 0};
	putils::normalise(zeros);
	EXPECT_EQ(zeros, (std::vector<double>{0, 0, 0}));
	std::vector<double> v{1, 3};
	putils::normalise(v);
	EXPECT_EQ(v, (std::vector<double>{0.25, 0.75}));

	// Two halves give 0.5·log 0.5 twice, so the expected value implies a sum of p·log p with zero
	// terms skipped.
	EXPECT_DOUBLE_EQ(putils::entropy({0.5, 0.5, 0}), std::log(0.5));
	// Only the first term, 0.5·log(0.5/0.25), is expected, so terms with a zero on either side add
	// nothing.
	EXPECT_DOUBLE_EQ(putils::KLdistance({0.5, 0.5, 0.0}, {0.25, 0.0, 0.75}), 0.5 * std::log(2.0));
}

// 8-4-4-4-12 lower-case hexadecimal digits, version 4, RFC 4122 variant.
bool isVersion4(const std::string& id) {
	if (id.size() != 36) return false;
	for (size_t i = 0; i < id.size(); ++i) {
		const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
		const char c = id[i];
		if (hyphen != (c == '-')) return false;
		if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
	}
	// Position 14 is the version digit, and position 19 the variant digit, which must be 8, 9, a
	// or b.
	return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST(RandomID, VersionFourFromItsOwnSource) {
	putils::initRandom(99);
	const int64_t state = putils::getSeed();
	std::set<std::string> seen;
	for (int i = 0; i < 100; ++i) {
		const std::string id = putils::getRandomID();
		EXPECT_TRUE(isVersion4(id)) << id;
		seen.insert(id);
	}
	EXPECT_EQ(seen.size(), 100u);
	// The identifiers come from their own source: the shared state after 100 of them equals the
	// state before.
	EXPECT_EQ(putils::getSeed(), state);
}

}

// A worker's stream: the same sequence as the shared generator seeded
// alike, drawn through getRandom only on the thread whose scope is alive,
// and without touching the shared generator.
TEST(Generator, StreamScopeRedirectsThisThreadsDraws) {
	const std::vector<double> want = draws(4711, 50);
	putils::initRandom(99);
	const std::vector<double> shared = draws(99, 20);
	putils::initRandom(99);
	putils::stream s{1};
	s.reseed(4711);
	std::vector<double> got(50), other(20);
	{
		putils::stream_scope scope(s);
		for (int i = 0; i < 25; i++) got[i] = putils::getRandom();
		// Another thread still draws from the shared generator.
		std::thread t([&] {
			for (double& x : other) x = putils::getRandom();
		});
		t.join();
		for (int i = 25; i < 50; i++) got[i] = putils::getRandom();
	}
	EXPECT_EQ(got, want);
	// other matches shared only because initRandom(99) was called again after computing shared;
	// the scope is live on this thread only, so the spawned thread stays on the shared generator.
	EXPECT_EQ(other, shared);
}

TEST(Generator, ScopesNestAndSplitStreamsDiffer) {
	putils::initRandom(12345);
	putils::stream a{1}, b{1};
	a.split();
	b.split();
	std::vector<double> fromA, fromB, outer;
	{
		putils::stream_scope sa(a);
		fromA.push_back(putils::getRandom());
		{
			putils::stream_scope sb(b);
			fromB.push_back(putils::getRandom());
		}
		fromA.push_back(putils::getRandom());
	}
	outer.push_back(putils::getRandom());
	// Splitting took four draws of the shared generator.
	const std::vector<double> shared = draws(12345, 5);
	EXPECT_EQ(outer[0], shared[4]);
	EXPECT_NE(fromA[0], fromB[0]);
	putils::stream again{1};
	putils::initRandom(12345);
	again.split();
	putils::stream_scope s(again);
	// A stream split first after the same reseed repeats a, so splitting depends only on the
	// shared state.
	EXPECT_EQ(putils::getRandom(), fromA[0]);
	EXPECT_EQ(putils::getRandom(), fromA[1]);
}

// A seed drawn from a given stream is the one drawSeed gives on a thread
// drawing from an equal stream, and leaves the shared generator alone.
TEST(Generator, SeedOfAStreamIsTheScopedOne) {
	const double first = draws(5, 1)[0];
	putils::stream a{1}, b{1};
	a.reseed(31337);
	b.reseed(31337);
	putils::initRandom(5);
	const uint64_t direct = putils::drawSeed(a);
	uint64_t scoped;
	{
		putils::stream_scope scope(b);
		scoped = putils::drawSeed();
	}
	EXPECT_EQ(direct, scoped);
	EXPECT_EQ(a.draw(), b.draw());
	// Neither drawSeed from a stream moved the shared generator: it still gives the first draw
	// after seeding 5.
	EXPECT_EQ(putils::getRandom(), first);
	EXPECT_NE(putils::drawSeed(a), direct);
}
