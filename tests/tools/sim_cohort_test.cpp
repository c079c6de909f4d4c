// Invariants of the simulated cohort in memory: determinism, sites and map,
// pedigree inheritance, genotype observation, linkage and chromosome X.

#include "cohort.h"
#include "sim_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace vksim;

namespace {

// Shared settings that later tests rely on: 5 trios and 4 duos use 15 + 8 samples, leaving 37 of
// the 60 unrelated. The 6 reference samples are separate, and seed 7 keeps every run the same.
sim_options small_options() {
	sim_options o;
	o.samples = 60;
	o.sites = 400;
	o.length_bp = 2000000;
	o.trios = 5;
	o.duos = 4;
	o.ref_samples = 6;
	o.seed = 7;
	return o;
}

// Returns people.size() when the id is absent; callers index people with the result directly, so
// they rely on every parent id being present.
size_t index_of(const cohort& c, const std::string& id) {
	for (size_t i = 0; i < c.people.size(); ++i) if (c.people[i].id == id) return i;
	return c.people.size();
}

// True when `child` (one haplotype) is a recombinant of the parent's two
// haplotypes at every site; `crossovers` gets the fewest switches needed.
bool is_recombinant(const cohort& c, size_t parent, const uint8_t* child, int& crossovers) {
	// Sites where both parental haplotypes carry the child's allele are skipped, since they cannot
	// tell the source. A site that matches neither proves the haplotype was not inherited. A
	// crossover is counted only when the informative source changes, which gives the fewest
	// possible. For example, parent 001/100 and child 000: site 0 fits only haplotype 0, site 1
	// fits both, and site 2 fits only haplotype 1, so there is one crossover.
	int state = -1;  // parent haplotype copied so far; -1 not yet decided
	crossovers = 0;
	for (size_t s = 0; s < c.n_sites(); ++s) {
		const bool can0 = c.hap(parent, 0, s) == child[s], can1 = c.hap(parent, 1, s) == child[s];
		if (!can0 && !can1) return false;
		if (can0 && can1) continue;
		const int now = can0 ? 0 : 1;
		if (state >= 0 && now != state) ++crossovers;
		state = now;
	}
	return true;
}

// Copies haplotype k of person i into one vector, so is_recombinant can read it as a plain array.
std::vector<uint8_t> child_hap(const cohort& c, size_t i, int k) {
	std::vector<uint8_t> h(c.n_sites());
	for (size_t s = 0; s < c.n_sites(); ++s) h[s] = c.hap(i, k, s);
	return h;
}

}

TEST(SimCohort, SameSeedSameCohortOtherSeedOtherCohort) {
	const sim_options o = small_options();
	// Two runs with the same options must agree on every haplotype, genotype, reference haplotype
	// and site.
	const cohort a = simulate_cohort(o), b = simulate_cohort(o);
	EXPECT_EQ(a.haps, b.haps);
	EXPECT_EQ(a.genotypes, b.genotypes);
	EXPECT_EQ(a.ref_haps, b.ref_haps);
	ASSERT_EQ(a.sites.size(), b.sites.size());
	for (size_t s = 0; s < a.sites.size(); ++s) {
		EXPECT_EQ(a.sites[s].position, b.sites[s].position);
		// Compares the two alleles of a site through their concatenation, taken in order.
		EXPECT_EQ(a.sites[s].a0 + a.sites[s].a1, b.sites[s].a0 + b.sites[s].a1);
	}
	sim_options other = o;
	other.seed = 8;
	EXPECT_NE(simulate_cohort(other).haps, a.haps);
}

// Only the missing and error rates change between the two runs. The true and reference haplotypes
// must stay identical, while the observed genotypes must differ.
TEST(SimCohort, ObservationRatesLeaveTruthUnchanged) {
	sim_options o = small_options();
	const cohort clean = simulate_cohort(o);
	o.missing = 0.2;
	o.error = 0.1;
	const cohort noisy = simulate_cohort(o);
	EXPECT_EQ(clean.haps, noisy.haps);
	EXPECT_EQ(clean.ref_haps, noisy.ref_haps);
	EXPECT_NE(clean.genotypes, noisy.genotypes);
}

// Without a depth setting the cohort has no read probabilities. Each depth must leave the
// haplotypes and genotypes as they were, with every typed call's three probabilities summing to 1
// and every missing call's summing to 0. A haploid male must never get a heterozygote probability.
// The share of calls reaching 0.9 must grow with depth and pass 0.97 at depth 30.
TEST(SimCohort, ReadProbabilitiesFollowTheGenotypesAndGrowSharperWithDepth) {
	sim_options o = small_options();
	o.chrX = true;  // haploid males: no heterozygote probability
	o.missing = 0.05;
	const cohort hard = simulate_cohort(o);
	EXPECT_TRUE(hard.read_probs.empty());
	double called_before = 0.0;
	for (double depth : {2.0, 8.0, 30.0}) {
		SCOPED_TRACE("depth " + std::to_string(depth));
		o.depth = depth;
		o.base_error = 0.01;
		const cohort c = simulate_cohort(o);
		EXPECT_EQ(c.haps, hard.haps);
		EXPECT_EQ(c.genotypes, hard.genotypes);
		int64_t called = 0, right = 0, typed = 0;
		for (size_t i = 0; i < c.people.size(); ++i)
			for (size_t s = 0; s < c.n_sites(); ++s) {
				const float* p = c.read_prob(i, s);
				const int g = c.genotype(i, s);
				if (g < 0) {
					EXPECT_EQ(p[0] + p[1] + p[2], 0.0f);
					continue;
				}
				++typed;
				EXPECT_NEAR(p[0] + p[1] + p[2], 1.0, 1e-5);
				if (c.haploid(c.people[i])) {
					EXPECT_EQ(p[1], 0.0f);
				}
				// Index of the largest probability, 0 to 2, compared with the genotype's count on
				// the same scale.
				const int best = static_cast<int>(std::max_element(p, p + 3) - p);
				if (p[best] >= 0.9f) {
					++called;
					right += best == g;
				}
			}
		const double rate = static_cast<double>(called) / static_cast<double>(typed);
		EXPECT_GT(rate, called_before);
		called_before = rate;
		// A call at 0.9 is wrong about 1 time in 10 at worst.
		EXPECT_GT(static_cast<double>(right), 0.95 * static_cast<double>(called));
	}
	EXPECT_GT(called_before, 0.97);
}

// Fitting 900 sites into 1000 bp forces nearly every position to be used, which tests that
// positions stay distinct and strictly increasing. At 2.0 the map must end at 2.0 × 1001 / 1e6 =
// 0.002002 cM.
TEST(SimCohort, SitesAreDistinctIncreasingBiallelicAndOnTheMap) {
	sim_options o = small_options();
	o.sites = 900;
	o.length_bp = 1000;  // dense: nearly every position taken
	o.rate = 2.0;
	const cohort c = simulate_cohort(o);
	ASSERT_EQ(c.sites.size(), 900u);
	for (size_t s = 0; s < c.sites.size(); ++s) {
		const sim_site& site = c.sites[s];
		EXPECT_GE(site.position, 1);
		EXPECT_LE(site.position, o.length_bp);
		if (s > 0) {
			EXPECT_GT(site.position, c.sites[s - 1].position);
			EXPECT_GE(site.cm, c.sites[s - 1].cm);
		}
		EXPECT_NE(site.a0, site.a1);
		// Each site's cM value must equal the map's value at its position exactly, not just
		// approximately.
		EXPECT_EQ(site.cm, c.map.centimorgan(site.position));
	}
	// The map starts at 0, covers every site and has the asked mean rate.
	EXPECT_EQ(c.map.position.front(), 0);
	EXPECT_GT(c.map.position.back(), c.sites.back().position);
	EXPECT_TRUE(std::is_sorted(c.map.cm.begin(), c.map.cm.end()));
	EXPECT_NEAR(c.map.cm.back(), 2.0 * static_cast<double>(o.length_bp + 1) / 1e6, 1e-9);
}

// Over 20 Mb the map must have more than 1000 points, and its highest rate must exceed ten times
// the median. The rate entry at the final map point is left out of the sort. The total length must
// be the option's rate × 20000001 / 1e6.
TEST(SimCohort, MapHasHotspotsAroundTheMeanRate) {
	sim_options o = small_options();
	o.length_bp = 20000000;
	const cohort c = simulate_cohort(o);
	ASSERT_GT(c.map.position.size(), 1000u);
	std::vector<double> rates(c.map.rate.begin(), c.map.rate.end() - 1);
	std::sort(rates.begin(), rates.end());
	const double median = rates[rates.size() / 2];
	EXPECT_GT(rates.back(), 10 * median) << "no hotspot";
	EXPECT_NEAR(c.map.cm.back(), o.rate * 20.000001, 1e-6);
}

// Every id must be unique. Both parents known means a trio child and one parent a duo child.
// Someone with no parents and family equal to id counts as unrelated. Fathers must be male and
// share the child's family; mothers must be female. No reference id may repeat a cohort id.
TEST(SimCohort, PedigreeLayoutAndSexes) {
	const sim_options o = small_options();
	const cohort c = simulate_cohort(o);
	ASSERT_EQ(c.people.size(), 60u);
	std::set<std::string> ids;
	int trio_children = 0, duo_children = 0, unrelated = 0;
	for (const sim_person& p : c.people) {
		EXPECT_TRUE(ids.insert(p.id).second) << p.id;
		const bool f = p.father != "0", m = p.mother != "0";
		if (f && m) ++trio_children;
		else if (f || m) ++duo_children;
		else if (p.family == p.id) ++unrelated;
		if (f) {
			EXPECT_EQ(c.people[index_of(c, p.father)].sex, 1);
			EXPECT_EQ(c.people[index_of(c, p.father)].family, p.family);
		}
		if (m) {
			EXPECT_EQ(c.people[index_of(c, p.mother)].sex, 2);
		}
	}
	EXPECT_EQ(trio_children, 5);
	EXPECT_EQ(duo_children, 4);
	EXPECT_EQ(unrelated, 60 - 15 - 8);
	ASSERT_EQ(c.reference.size(), 6u);
	for (const sim_person& r : c.reference) EXPECT_EQ(ids.count(r.id), 0u) << "reference id reused: " << r.id;
}

// Haplotype 0 is checked against the father and haplotype 1 against the mother. That is 2 meioses
// per trio child and 1 per duo child, 22 in all. At the existing comment's rate these give about
// 0.5 crossovers in total, so 6 is a loose ceiling.
TEST(SimCohort, ChildrenInheritOneRecombinedHaplotypeFromEachParent) {
	sim_options o = small_options();
	o.trios = 8;
	o.duos = 6;
	const cohort c = simulate_cohort(o);
	int children = 0, total_crossovers = 0;
	for (size_t i = 0; i < c.people.size(); ++i) {
		const sim_person& p = c.people[i];
		for (int k = 0; k < 2; ++k) {
			const std::string& parent = k == 0 ? p.father : p.mother;
			if (parent == "0") continue;
			int crossovers = 0;
			const std::vector<uint8_t> h = child_hap(c, i, k);
			EXPECT_TRUE(is_recombinant(c, index_of(c, parent), h.data(), crossovers)) << p.id << " haplotype " << k;
			total_crossovers += crossovers;
			++children;
		}
	}
	EXPECT_EQ(children, 2 * 8 + 6);
	// About 0.024 crossovers per meiosis over 2 Mb at 1.2 cM/Mb.
	EXPECT_LE(total_crossovers, 6);
}

// Over 200 × 1000 = 200000 entries, the missing share must be within 0.004 of 0.05. The share of
// typed calls that differ from the haplotype sum must be within 0.003 of 0.02. With both rates at
// zero, every genotype must equal that sum exactly.
TEST(SimCohort, GenotypesFollowHaplotypesWithAskedMissingAndErrorRates) {
	sim_options o = small_options();
	o.samples = 200;
	o.sites = 1000;
	o.missing = 0.05;
	o.error = 0.02;
	const cohort c = simulate_cohort(o);
	int64_t missing = 0, wrong = 0, typed = 0;
	for (size_t i = 0; i < c.people.size(); ++i)
		for (size_t s = 0; s < c.n_sites(); ++s) {
			const int8_t g = c.genotype(i, s);
			ASSERT_TRUE(g >= -1 && g <= 2);
			if (g < 0) {
				++missing;
				continue;
			}
			++typed;
			if (g != c.hap(i, 0, s) + c.hap(i, 1, s)) ++wrong;
		}
	const double n = 200.0 * 1000.0;
	EXPECT_NEAR(static_cast<double>(missing) / n, 0.05, 0.004);
	EXPECT_NEAR(static_cast<double>(wrong) / static_cast<double>(typed), 0.02, 0.003);
	o.missing = o.error = 0.0;
	const cohort clean = simulate_cohort(o);
	for (size_t i = 0; i < clean.people.size(); ++i)
		for (size_t s = 0; s < clean.n_sites(); ++s)
			ASSERT_EQ(clean.genotype(i, s), clean.hap(i, 0, s) + clean.hap(i, 1, s));
}

// Linkage: alleles of nearby sites are correlated far more than those of
// distant ones; rare variants are present.
TEST(SimCohort, LinkageDecaysWithDistanceAndRareVariantsExist) {
	// 300 samples with no families give 600 haplotypes, all of them founders, spread over 1000
	// sites on 10 Mb.
	sim_options o = small_options();
	o.samples = 300;
	o.trios = o.duos = 0;
	o.sites = 1000;
	o.length_bp = 10000000;
	const cohort c = simulate_cohort(o);
	const size_t n = c.people.size() * 2, m = c.n_sites();
	// Haplotype h belongs to person h/2, copy h%2. Returns the squared correlation of two sites
	// over all haplotypes, or 0 when either site is monomorphic.
	auto r2 = [&](size_t s, size_t t) {
		double sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
		for (size_t h = 0; h < n; ++h) {
			const double x = c.hap(h / 2, static_cast<int>(h % 2), s), y = c.hap(h / 2, static_cast<int>(h % 2), t);
			sx += x; sy += y; sxy += x * y; sxx += x * x; syy += y * y;
		}
		const double N = static_cast<double>(n);
		const double cov = sxy / N - sx / N * sy / N, vx = sxx / N - sx / N * sx / N, vy = syy / N - sy / N * sy / N;
		return vx > 0 && vy > 0 ? cov * cov / (vx * vy) : 0.0;
	};
	double near = 0, far = 0;
	int count = 0, rare = 0;
	// Start sites run 0, 5, …, 495, so 100 pairs each of adjacent sites and of sites 500 apart;
	// the near mean must exceed three times the far mean.
	for (size_t s = 0; s + 500 < m; s += 5, ++count) {
		near += r2(s, s + 1);
		far += r2(s, s + 500);
	}
	EXPECT_GT(near / count, 3 * far / count) << "near " << near / count << " far " << far / count;
	// A site is rare when its minor allele frequency is below 0.05; between 51 and 599 of the 1000
	// sites must be rare.
	for (size_t s = 0; s < m; ++s) {
		int carriers = 0;
		for (size_t h = 0; h < n; ++h) carriers += c.hap(h / 2, static_cast<int>(h % 2), s);
		const double f = static_cast<double>(carriers) / static_cast<double>(n);
		if (std::min(f, 1 - f) < 0.05) ++rare;
	}
	EXPECT_GT(rare, 50);
	EXPECT_LT(rare, 600);
}

// On X, males must carry two identical haplotypes and never a heterozygous genotype. Haplotype 1
// must be a recombinant of the mother. Daughters' haplotype 0 must equal the father's haplotype 0
// at every site, with no recombination. Reference males must be haploid in the same way.
TEST(SimCohort, ChromosomeXMalesAreHaploidAndSonsTakeOnlyTheMaternalX) {
	sim_options o = small_options();
	o.chrX = true;
	o.trios = 10;
	o.duos = 6;
	const cohort c = simulate_cohort(o);
	EXPECT_EQ(c.chr, "X");
	int sons = 0, daughters = 0;
	for (size_t i = 0; i < c.people.size(); ++i) {
		const sim_person& p = c.people[i];
		if (p.sex == 1)
			for (size_t s = 0; s < c.n_sites(); ++s) {
				ASSERT_EQ(c.hap(i, 0, s), c.hap(i, 1, s)) << p.id;
				ASSERT_NE(c.genotype(i, s), 1) << p.id;
			}
		if (p.mother != "0") {
			int crossovers;
			const std::vector<uint8_t> h = child_hap(c, i, 1);
			EXPECT_TRUE(is_recombinant(c, index_of(c, p.mother), h.data(), crossovers));
		}
		if (p.father != "0" && p.sex == 2) {
			const size_t f = index_of(c, p.father);
			for (size_t s = 0; s < c.n_sites(); ++s) ASSERT_EQ(c.hap(i, 0, s), c.hap(f, 0, s)) << p.id;
			++daughters;
		}
		if (p.father != "0" && p.sex == 1) ++sons;
	}
	// Only a person with a known father adds to these counts, so this asserts at least one child
	// of a father exists.
	EXPECT_GT(sons + daughters, 0);
	for (size_t r = 0; r < c.reference.size(); ++r) {
		if (c.reference[r].sex != 1) continue;
		for (size_t s = 0; s < c.n_sites(); ++s) ASSERT_EQ(c.ref_hap(r, 0, s), c.ref_hap(r, 1, s));
	}
}

// Arguments to parse, paired with a piece of text the resulting error must contain.
struct bad_options_case {
	std::vector<std::string> args;
	const char* message;
};

// Either the parser or validate() may throw; the test only needs the sim_error text to contain the
// expected message. Passing both steps is reported with the first argument.
TEST(SimOptions, RefusesSettingsThatCannotMakeACohort) {
	const bad_options_case cases[] = {
		{{"--samples", "10", "--trios", "3", "--duos", "1"}, "--trios and --duos take 3 and 2 samples"},
		{{"--sites", "101", "--length-bp", "100"}, "cannot exceed --length-bp"},
		{{"--length-bp", "3000000000"}, "--length-bp must be at most"},
		{{"--founders", "1"}, "--founders must be at least 2"},
		{{"--samples", "0"}, "--samples must be at least 1"},
		{{"--missing", "1"}, "--missing must be below 1"},
		{{"--error", "-0.1"}, "expected a non-negative number"},
		{{"--samples", "12x"}, "expected a non-negative integer, got '12x'"},
		{{"--samples"}, "needs a value"},
		{{"--bogus", "1"}, "unknown option '--bogus'"},
		{{"--formats", "vcf,xyz"}, "unknown format 'xyz'"},
		{{"--chr", "chr 1"}, "--chr must not contain blanks"},
		{{"--samples", "2000000", "--sites", "2000000"}, "more than 8 GB"},
		{{"--trios", "9223372036854775807"}, "--trios must be at most 100000000"},
		{{"--generations", "1e300"}, "--generations must be at most 1000000"},
		{{"--generations", "1000000", "--rate", "1000"}, "more than a million founder switches"},
		{{"--depth", "101"}, "--depth must be at most 100"},
		{{"--base-error", "0.5"}, "--base-error must be below 0.5"},
	};
	for (const bad_options_case& k : cases) {
		bool help;
		try {
			const sim_options o = parse_sim_options(k.args, help);
			validate(o);
			ADD_FAILURE() << "accepted: " << k.args[0];
		} catch (const sim_error& e) {
			EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
		}
	}
}

// "--samples=30" and "--samples 30" must both work, --chrX takes no value, and --gzip takes the =
// form too.
TEST(SimOptions, ReadsBothValueForms) {
	bool help;
	const sim_options o = parse_sim_options({"--samples=30", "--trios", "2", "--chrX", "--formats", "vcf,truth", "--gzip=truth", "--seed", "99"}, help);
	EXPECT_FALSE(help);
	EXPECT_EQ(o.samples, 30);
	EXPECT_EQ(o.trios, 2);
	EXPECT_TRUE(o.chrX);
	EXPECT_EQ(o.chromosome(), "X");
	EXPECT_TRUE(o.wants("vcf"));
	EXPECT_FALSE(o.wants("bed"));
	EXPECT_TRUE(o.gzipped("truth"));
	EXPECT_EQ(o.seed, 99u);
}
