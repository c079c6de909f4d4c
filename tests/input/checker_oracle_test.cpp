// The word-parallel checker against plain site-by-site versions: the
// kernels against autils' Mendel tables on every genotype combination,
// and whole checks against a literal per-site implementation on random
// panels that cross 64-bit word boundaries (report files, repaired planes
// and counts identical).

#include "input/genotype_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "genotype_fixtures.h"
#include "input/genotype_checker_kernels.h"
#include "objects/snp.h"
#include "utils/autils.h"
#include "utils/lfile.h"

namespace {

using namespace checker_kernels;
using scratch::slurp;

// Bit c of a word holds combination c: genotype bits of each member.
TEST(checkerKernels, duoAndTrioMatchAutilsOnEveryCombination) {
	// Lane c of these four words enumerates every duo: p0 takes bit 0 of c, p1 bit 1, c0 bit 2 and
	// c1 bit 3.
	uint64_t p0 = 0, p1 = 0, c0 = 0, c1 = 0;
	for (int c = 0; c < 16; ++c) {
		if (c & 1) p0 |= uint64_t{1} << c;
		if (c & 2) p1 |= uint64_t{1} << c;
		if (c & 4) c0 |= uint64_t{1} << c;
		if (c & 8) c1 |= uint64_t{1} << c;
	}
	const duo_result d = duo(classify(p0, p1), classify(c0, c1));
	for (int c = 0; c < 16; ++c) {
		// autils returns a negative value for a Mendel error and otherwise a count; the kernel's
		// error and one planes must set exactly the matching lanes.
		const int expected = autils::checkDuo(c & 1, (c >> 1) & 1, (c >> 2) & 1, (c >> 3) & 1);
		EXPECT_EQ((d.error >> c) & 1, expected < 0 ? 1u : 0u) << c;
		EXPECT_EQ((d.one >> c) & 1, expected == 1 ? 1u : 0u) << c;
	}
	// Six genotype bits per trio give 64 combinations, one full word: b[0..1] father, b[2..3]
	// mother, b[4..5] child, in checkTrio's argument order.
	uint64_t b[6] = {0, 0, 0, 0, 0, 0};
	for (int c = 0; c < 64; ++c)
		for (int k = 0; k < 6; ++k)
			if ((c >> k) & 1) b[k] |= uint64_t{1} << c;
	const trio_result t = trio(classify(b[0], b[1]), classify(b[2], b[3]), classify(b[4], b[5]));
	for (int c = 0; c < 64; ++c) {
		const int expected = autils::checkTrio(c & 1, (c >> 1) & 1, (c >> 2) & 1, (c >> 3) & 1, (c >> 4) & 1, (c >> 5) & 1);
		EXPECT_EQ((t.error >> c) & 1, expected < 0 ? 1u : 0u) << c;
		EXPECT_EQ((t.one >> c) & 1, expected == 1 ? 1u : 0u) << c;
		EXPECT_EQ((t.two >> c) & 1, expected == 2 ? 1u : 0u) << c;
	}
}

TEST(checkerKernels, siteCounterCountsEveryAddedBit) {
	std::mt19937_64 rng(3);
	const size_t sites = 200;
	site_counter counter(sites, 500);
	std::vector<int64_t> naive(sites, 0);
	for (int round = 0; round < 500; ++round)
		for (size_t w = 0; w < 4; ++w) {
			// ANDing two draws sets each bit with probability one quarter, so counts vary from
			// site to site.
			uint64_t x = rng() & rng();
			// Word 3 covers sites 192 to 255 but only 200 exist, so just its low 200-192 = 8 bits
			// are kept.
			if (w == 3) x &= (uint64_t{1} << (sites - 192)) - 1;
			counter.add(w, x);
			for (int b = 0; b < 64; ++b)
				if ((x >> b) & 1) ++naive[64 * w + static_cast<size_t>(b)];
		}
	EXPECT_EQ(counter.values(), naive);
}

// ---- literal per-site versions of the checks -------------------------

std::string num(int64_t v) { return std::to_string(v); }

// files maps each report ending to its expected text, compared with what the checker wrote; het
// holds per-sample counts compared with hetCounts.
struct oracle_files {
	std::map<std::string, std::string> files;   // ending -> content
	std::vector<int32_t> het;
};

// Counts missing calls per sample and per site, main and founder allele counts, and reference
// allele counts. When not checking likelihoods, it resets a site with no A anywhere (true) or no B
// anywhere (false).
void oracleMissing(genotype_reader& G, const reference_reader& R, bool chrX, bool likelihoods, oracle_files& out) {
	const size_t N = G.IDs.size(), L = static_cast<size_t>(G.S->size());
	std::vector<int64_t> missInd(N), missSite(L), mA(L), mB(L), fA(L), fB(L), rA(L), rB(L);
	for (size_t j = 0; j < N; ++j)
		for (size_t k = 0; k < L; ++k) {
			if (G.Missing[j][k]) {
				++missInd[j];
				++missSite[k];
				continue;
			}
			const bool founder = G.isFounder(static_cast<int>(j));
			for (int a = 0; a < 2; ++a) {
				// On chromosome X a male contributes only his first allele.
				if (a == 1 && chrX && G.Sex[j]) break;
				const bool B = a == 0 ? G.G0[j][k] : G.G1[j][k];
				++(B ? mB : mA)[k];
				if (founder) ++(B ? fB : fA)[k];
			}
		}
	for (size_t k = 0; k < L; ++k)
		for (size_t r = 0; r < R.IDs.size(); ++r) {
			++(R.H0[r][k] ? rB : rA)[k];
			// A male reference sample on X adds only H0.
			if (!(chrX && R.Sex[r])) ++(R.H1[r][k] ? rB : rA)[k];
		}
	for (size_t k = 0; k < L; ++k) {
		if (likelihoods) break;
		// Resets come after counting, so the report lines show the counts from before the reset.
		if (mA[k] + rA[k] == 0) G.resetSnp(true, static_cast<int>(k));
		else if (mB[k] + rB[k] == 0) G.resetSnp(false, static_cast<int>(k));
	}
	std::string ind = "id\tmissing\n";
	for (size_t j = 0; j < N; ++j) ind += G.IDs[j] + "\t" + num(missInd[j]) + "\n";
	std::string snp = R.IDs.empty() ? "id\tposition\tA\tB\tmissing\tcount_A_main\tcount_B_main\tcount_A_founder\tcount_B_founder\n"
									: "id\tposition\tA\tB\tmissing\tcount_A_main\tcount_B_main\tcount_A_founder\tcount_B_founder\tcount_A_ref\tcount_B_ref\tcount_A_total\tcount_B_total\n";
	for (size_t k = 0; k < L; ++k) {
		const ::snp* s = G.S->getByIndex(static_cast<int>(k));
		snp += s->id + "\t" + num(s->bp) + "\t" + s->a0 + "\t" + s->a1 + "\t" + num(missSite[k]) + "\t" + num(mA[k]) + "\t" + num(mB[k]) + "\t" + num(fA[k]) + "\t" + num(fB[k]);
		// Without a reference panel each site line ends in a tab before its newline.
		if (R.IDs.empty()) snp += "\t\n";
		else snp += "\t" + num(rA[k]) + "\t" + num(rB[k]) + "\t" + num(mA[k] + rA[k]) + "\t" + num(mB[k] + rB[k]) + "\n";
	}
	out.files[".ind.mm"] = ind;
	out.files[".snp.mm"] = snp;
}

// Blanks every male call whose two bits differ and counts it per sample and per site, then drops
// the pedigree.
void oracleHaploid(genotype_reader& G, oracle_files& out) {
	const size_t N = G.IDs.size(), L = static_cast<size_t>(G.S->size());
	std::vector<int64_t> perInd(N), perSite(L);
	int64_t males = 0;
	for (size_t j = 0; j < N; ++j) {
		if (!G.Sex[j]) continue;
		++males;
		for (size_t k = 0; k < L; ++k)
			if (G.G0[j][k] != G.G1[j][k]) {
				G.G0[j][k] = G.G1[j][k] = false;
				G.Missing[j][k] = true;
				++perInd[j];
				++perSite[k];
			}
	}
	std::string ind = "id\tmale\thaploid_hets\tn_snp\n", snp = "id\tpos\thaploid_hets\tn_males\n";
	for (size_t j = 0; j < N; ++j) ind += G.IDs[j] + "\t" + (G.Sex[j] ? "1" : "0") + "\t" + num(perInd[j]) + "\t" + num(static_cast<int64_t>(L)) + "\n";
	for (size_t k = 0; k < L; ++k) snp += G.S->getByIndex(static_cast<int>(k))->id + "\t" + num(G.S->getByIndex(static_cast<int>(k))->bp) + "\t" + num(perSite[k]) + "\t" + num(males) + "\n";
	out.files[".ind.hh"] = ind;
	out.files[".snp.hh"] = snp;
	// Each sample becomes its own family with no parents or children, so no Mendel check can
	// follow.
	for (size_t i = 0; i < N; ++i) {
		G.Fathers[i] = G.Mothers[i] = -1;
		G.famID[i] = static_cast<int>(i);
		G.Children[i].clear();
	}
}

// For each child with a parent, each present child site is checked against the trio and both duos
// when both parents are present, otherwise against the one parent. Non-negative results add to
// het. A site counts toward total once per checked child and toward mendel when any check failed.
void oracleMendel(genotype_reader& G, bool wipe, oracle_files& out) {
	const size_t N = G.IDs.size(), L = static_cast<size_t>(G.S->size());
	std::vector<int64_t> trioE(N), fE(N), mE(N), mendel(L), total(L);
	bool anyChild = false;
	auto bits = [&G](int s, size_t k) { return std::pair<int, int>{G.G0[static_cast<size_t>(s)][k], G.G1[static_cast<size_t>(s)][k]}; };
	// A parent index of -1 counts as absent at every site.
	auto present = [&G](int s, size_t k) { return s >= 0 && !G.Missing[static_cast<size_t>(s)][k]; };
	auto blank = [&G](int s, size_t k) {
		G.G0[static_cast<size_t>(s)][k] = G.G1[static_cast<size_t>(s)][k] = false;
		G.Missing[static_cast<size_t>(s)][k] = true;
	};
	for (size_t i = 0; i < N; ++i) {
		const int f = G.Fathers[i], m = G.Mothers[i], c = static_cast<int>(i);
		if (f < 0 && m < 0) continue;
		anyChild = true;
		for (size_t k = 0; k < L; ++k) {
			if (!present(c, k)) continue;
			const auto [c0, c1] = bits(c, k);
			bool error = false;
			const bool fp = present(f, k), mp = present(m, k);
			if (fp && mp) {
				const auto [f0, f1] = bits(f, k);
				const auto [m0, m1] = bits(m, k);
				const int t = autils::checkTrio(f0, f1, m0, m1, c0, c1), dv = autils::checkDuo(f0, f1, c0, c1), mv = autils::checkDuo(m0, m1, c0, c1);
				// A trio error does not stop the duo checks, so one site can add to all three
				// error columns.
				if (t < 0) ++trioE[i];
				else out.het[i] += t;
				if (dv < 0) ++fE[i];
				if (mv < 0) ++mE[i];
				error = t < 0 || dv < 0 || mv < 0;
				// Blanking happens after all checks at this site have read the bits. Children
				// handled later that share these parents then see them as missing.
				if (wipe && t < 0) blank(c, k), blank(f, k), blank(m, k);
				if (wipe && dv < 0) blank(c, k), blank(f, k);
				if (wipe && mv < 0) blank(m, k), blank(c, k);
			} else if (fp || mp) {
				const int p = fp ? f : m;
				const auto [p0, p1] = bits(p, k);
				const int v = autils::checkDuo(p0, p1, c0, c1);
				if (v < 0) ++(fp ? fE : mE)[i];
				else out.het[i] += v;
				error = v < 0;
				if (wipe && v < 0) blank(c, k), blank(p, k);
			}
			if (error) ++mendel[k];
			++total[k];
		}
	}
	// With no child at all no Mendel reports are expected, so the map lacks .ind.me and .snp.me.
	if (!anyChild) return;
	std::string ind = "id\tfather_id\tfather_mendel\tmother_id\tmother_mendel\tfather_mother_mende\tfamID\n", snp = "id\tposition\tmendel\ttotal\n";
	for (size_t i = 0; i < N; ++i) {
		const int f = G.Fathers[i], m = G.Mothers[i];
		ind += G.IDs[i] + "\t" + (f >= 0 ? G.IDs[static_cast<size_t>(f)] : "0") + "\t" + num(fE[i]) + "\t" + (m >= 0 ? G.IDs[static_cast<size_t>(m)] : "0") + "\t" + num(mE[i]) + "\t"
			+ num(trioE[i]) + "\t" + num(G.famID[i]) + "\n";
	}
	for (size_t k = 0; k < L; ++k) snp += G.S->getByIndex(static_cast<int>(k))->id + "\t" + num(G.S->getByIndex(static_cast<int>(k))->bp) + "\t" + num(mendel[k]) + "\t" + num(total[k]) + "\n";
	out.files[".ind.me"] = ind;
	out.files[".snp.me"] = snp;
}

// ---- random panels ----------------------------------------------------

// N samples over L sites with ~8% missing data, every fourth site nearly
// monomorphic, and a pedigree of trios, duos, three generations and a
// sample that is its own father.
void randomPanel(genotype_reader& G, uint32_t seed, size_t N, size_t L) {
	// The panel depends only on the seed, so the fast and slow copies start identical.
	std::mt19937 rng(seed);
	for (size_t k = 0; k < L; ++k) {
		snp* s = G.putSnp("X", static_cast<int>(100 + 10 * k), "A", "C", snp_format::bed);
		s->id = "v" + num(static_cast<int64_t>(k));
	}
	G.S->indexing();
	std::vector<std::string> fathers, mothers;
	for (size_t i = 0; i < N; ++i) {
		ASSERT_TRUE(G.putInd("i" + num(static_cast<int64_t>(i))));
		G.Sex[i] = rng() % 2;
		std::string f = "0", m = "0";
		// From sample 10 on, about one sample in three gets a father (and separately a mother)
		// drawn from i0 to i(i-6).
		if (i >= 10 && rng() % 3 == 0) f = "i" + num(rng() % (i - 5));
		if (i >= 10 && rng() % 3 == 0) m = "i" + num(rng() % (i - 5));
		if (i == 12) f = "i12";
		fathers.push_back(f);
		mothers.push_back(m);
		for (size_t k = 0; k < L; ++k) {
			const uint32_t r = rng() % 100;
			// About 8% of calls are missing. At every fourth site G0 holds B one time in 400 and
			// G1 never does.
			const bool miss = r < 8, rare = k % 4 == 0;
			const bool a = !miss && (rare ? rng() % 400 == 0 : rng() % 2), b = !miss && (rare ? false : rng() % 2);
			G.G0[i].push_back(a);
			G.G1[i].push_back(b);
			G.Missing[i].push_back(miss);
		}
	}
	// Parent names are resolved only once every sample has been added.
	G.indexingPedigrees(fathers, mothers);
}

void randomReference(reference_reader& R, uint32_t seed, size_t samples) {
	std::mt19937 rng(seed);
	for (size_t r = 0; r < samples; ++r) {
		const std::string name = std::string("r").append(num(static_cast<int64_t>(r)));
		ASSERT_TRUE(R.putInd(name, "P", "G"));
		R.Sex[r] = rng() % 2;
		// Reference haplotypes hold only A at every fourth site, which keeps those sites nearly
		// monomorphic across both panels.
		for (size_t k = 0; k < R.H0[r].size(); ++k) {
			R.H0[r][k] = k % 4 != 0 && rng() % 2;
			R.H1[r][k] = k % 4 != 0 && rng() % 2;
		}
	}
}

struct oracle_case {
	const char* name;
	bool chrX;
	size_t refSamples;
	bool wipe;
	bool likelihoods;
};

class checkerOracle : public ::testing::TestWithParam<oracle_case> {
protected:
	void SetUp() override { LOG.muteC(); }
	void TearDown() override { LOG.unmuteC(); }
};

TEST_P(checkerOracle, sameReportsPlanesAndCountsAsThePerSiteChecks) {
	const oracle_case& c = GetParam();
	for (uint32_t seed : {1u, 2u, 3u}) {
		// 165 sites fill two 64-bit words and 37 bits of a third.
		const size_t N = 90, L = 64 * 2 + 37;
		fixtures::owned_panel fast(c.chrX), slow(c.chrX);
		randomPanel(fast.G, seed, N, L);
		randomPanel(slow.G, seed, N, L);
		reference_reader fastRef(fast.filter, fast.G.S.get()), slowRef(slow.filter, slow.G.S.get());
		randomReference(fastRef, seed + 100, c.refSamples);
		randomReference(slowRef, seed + 100, c.refSamples);

		const std::string prefix = scratch::path(std::string(c.name) + num(seed));
		ASSERT_TRUE(LOG.open(prefix));
		genotype_checker checker(fast.G, fastRef, c.chrX);
		oracle_files expected;
		expected.het.assign(N, 0);
		// The repairing pass runs first on both sides, so the checks that follow count on the
		// wiped planes.
		if (c.wipe) {
			checker.wipeMendelErrors();
			oracleMendel(slow.G, true, expected);
			// The repairing pass must have found errors to wipe.
			EXPECT_NE(expected.files[".snp.me"].find("\t1\t"), std::string::npos);
		}
		if (c.likelihoods) {
			// The likelihood path runs the missing-data check without resets, then the Mendel
			// check without wiping.
			checker.checkLikelihoodData();
			oracleMissing(slow.G, slowRef, c.chrX, true, expected);
			oracleMendel(slow.G, false, expected);
		} else {
			checker.checkGenotypeData();
			// On X the haploid pass blanks calls and drops the pedigree before the missing-data
			// check, so no Mendel reports are expected.
			if (c.chrX) {
				oracleHaploid(slow.G, expected);
				oracleMissing(slow.G, slowRef, true, false, expected);
			} else {
				oracleMissing(slow.G, slowRef, false, false, expected);
				oracleMendel(slow.G, false, expected);
			}
		}
		ASSERT_FALSE(expected.files.empty());
		// The panels must exercise the Mendel checks, not pass them vacuously.
		if (!c.chrX) {
			ASSERT_EQ(expected.files.count(".snp.me"), 1u);
			if (!c.wipe) {
				// Site ids start with v and positions are at least 100, so "\t1\t" can only match
				// a mendel column of 1.
				EXPECT_NE(expected.files[".snp.me"].find("\t1\t"), std::string::npos);
			}
			// More than five samples must gain heterozygote counts from the trio and duo checks.
			EXPECT_GT(std::count_if(expected.het.begin(), expected.het.end(), [](int32_t h) { return h > 0; }), 5);
		}
		for (const auto& [ending, content] : expected.files) EXPECT_EQ(slurp(prefix + ending), content) << c.name << " seed " << seed << " " << ending;
		EXPECT_EQ(checker.hetCounts, expected.het) << seed;
		EXPECT_EQ(fast.G.G0, slow.G.G0) << seed;
		EXPECT_EQ(fast.G.G1, slow.G.G1) << seed;
		EXPECT_EQ(fast.G.Missing, slow.G.Missing) << seed;
		EXPECT_EQ(fast.G.Fathers, slow.G.Fathers) << seed;
	}
}

// The cases cover the autosome with and without a reference panel, wiping before checking, the
// likelihood path, and chromosome X with a reference panel.
const oracle_case oracleCases[] = {
	{"autosome", false, 0, false, false},
	{"autosome_reference", false, 7, false, false},
	{"wipe_then_check", false, 0, true, false},
	{"likelihoods", false, 3, false, true},
	{"chrX_reference", true, 5, false, false},
};

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(checker, checkerOracle, ::testing::ValuesIn(oracleCases), [](const auto& info) { return std::string(info.param.name); });

}  // namespace
