// The haplotype set's layout: haplotype positions, tables, founder flags,
// the summary lines and the frequency fill of missing alleles.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "common/adopt.h"
#include "containers/genhap_set/genhap_set.h"
#include "genhap_test_helpers.h"
#include "utils/putils.h"

using genhaptest::makeSites;
using genhaptest::unit;
using testing::ElementsAre;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Splits captured output at each newline and keeps only the non-empty pieces, so "\nA\nB\n" gives
// {"A", "B"}. A leading newline in printed output therefore adds no element.
std::vector<std::string> lines(const std::string& text) {
	std::vector<std::string> out;
	size_t start = 0;
	while (start < text.size()) {
		const size_t end = text.find('\n', start);
		// When no newline remains, the length argument npos makes substr take the rest of the text
		// as the last piece.
		const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
		if (!line.empty()) out.push_back(line);
		if (end == std::string::npos) break;
		start = end + 1;
	}
	return out;
}

// Maps each '1' to true and any other character to false, so "010" gives {false, true, false}.
std::vector<bool> bits(const std::string& s) {
	std::vector<bool> v;
	for (char c : s) v.push_back(c == '1');
	return v;
}

}  // namespace

// Unit types 2, 4 and 3 own 2, 4 and 3 haplotype slots, so the slots are numbered 0 to 8 in graph
// order. indexH lists each graph's slots, and indexG maps each slot back to its graph.
TEST(GenhapLayout, PositionsAndIndexesFollowGraphOrderAndSlots) {
	auto S = makeSites(12);
	std::vector<genotype_graph*> graphs = {unit(2, 0, "u"), unit(4, 1, "c", "f", true, "m", false), unit(3, 2, "d", "p", false)};
	genhap_set GH;
	GH.initialise(adopt(graphs), S.get());
	EXPECT_EQ(GH.sites, S.get());
	ASSERT_EQ(GH.vecH.size(), 9u);
	EXPECT_THAT(GH.indexH, ElementsAre(ElementsAre(0, 1), ElementsAre(2, 3, 4, 5), ElementsAre(6, 7, 8)));
	EXPECT_THAT(GH.indexG, ElementsAre(0, 0, 1, 1, 1, 1, 2, 2, 2));
	for (const chaplotype& h : GH.vecH) {
		// With 12 sites the alleles take 2 bytes, and a zero Hamming distance to a freshly built
		// haplotype shows every slot starts out equal to one.
		EXPECT_EQ(h.size(), 12u);
		EXPECT_EQ(h.bytes.size(), 2u);
		EXPECT_EQ(h.hamming(chaplotype(12u)), 0);
	}
	EXPECT_EQ(GH.referenceH, std::vector<bool>(9, false));
	EXPECT_EQ(GH.founderH.size(), 9u);
	EXPECT_EQ(GH.nReference, 0);
	EXPECT_EQ(GH.vecG[1].get(), graphs[1]);   // owned, not copied
}

// One table row: the unit type, the main flags of father and mother, the expected founder flag of
// each slot as a '0'/'1' string, and the expected founder count.
struct founder_case {
	int type;
	bool fmain, mmain;
	const char* flags;
	int nFounder;
};

TEST(GenhapLayout, FounderFlagsFollowUnitTypeAndMainFlags) {
	const founder_case cases[] = {
		{1, false, false, "1", 1},
		{2, false, false, "11", 2},
		{3, true, false, "111", 3},
		{3, false, true, "111", 3},      // mother is the duo's one parent
		{3, false, false, "001", 1},
		{4, true, false, "1100", 2},
		{4, false, true, "0011", 2},
		{4, true, true, "1111", 4},
		{4, false, false, "0000", 0},
	};
	auto S = makeSites(3);
	for (const founder_case& c : cases) {
		// Labels any failure with the row being checked, since all rows share one test.
		SCOPED_TRACE(testing::Message() << "type " << c.type << " fmain " << c.fmain << " mmain " << c.mmain);
		std::vector<genotype_graph*> graphs = {unit(c.type, 0, "x", "f", c.fmain, "m", c.mmain)};
		genhap_set GH;
		GH.initialise(adopt(graphs), S.get());
		EXPECT_EQ(GH.founderH, bits(c.flags));
		EXPECT_EQ(GH.nFounder, c.nFounder);
	}
}

// The tables as the all-pairs scans define them.
namespace {

// Expected familyG: for each graph, every graph with the same famID, itself included, in index
// order.
std::vector<std::vector<int>> familiesByScan(const genhap_set& GH) {
	std::vector<std::vector<int>> out;
	for (size_t g = 0; g < GH.vecG.size(); ++g) {
		out.emplace_back();
		for (size_t h = 0; h < GH.vecG.size(); ++h)
			if (GH.vecG[h]->famID == GH.vecG[g]->famID) out.back().push_back(static_cast<int>(h));
	}
	return out;
}

// Expected relativeH: for each graph u, scan every graph v. For each of u's father name, mother
// name and own name (skipping "0"), append v's slots where that name appears. Repeats are kept,
// and the comparison is exact vector equality, so order and duplicates must match too.
std::vector<std::vector<int>> relativesByScan(const genhap_set& GH) {
	std::vector<std::vector<int>> out;
	for (size_t g = 0; g < GH.vecG.size(); ++g) {
		out.emplace_back();
		const genotype_graph& u = *GH.vecG[g];
		for (size_t h = 0; h < GH.vecG.size(); ++h) {
			const genotype_graph& v = *GH.vecG[h];
			const std::vector<int>& ix = GH.indexH[h];
			for (const std::string& x : {u.fname, u.mname, u.name}) {
				if (x == "0") continue;
				if (v.fname == x) out.back().insert(out.back().end(), {ix[0], ix[1]});
				// A duo stores its one parent in slots 0 and 1 even when that parent is the
				// mother. Any other unit keeps the mother in slots 2 and 3.
				if (v.mname == x) {
					if (v.type == unit_type::duo) out.back().insert(out.back().end(), {ix[0], ix[1]});
					else out.back().insert(out.back().end(), {ix[2], ix[3]});
				}
				// When the name is v itself, the slots taken are 0 for a haploid, 0 and 1 for an
				// unrelated unit, 0 and 2 for a duo, and 0 and 3 otherwise.
				if (v.name == x) {
					switch (v.type) {
					case unit_type::haploid: out.back().push_back(ix[0]); break;
					case unit_type::unrelated: out.back().insert(out.back().end(), {ix[0], ix[1]}); break;
					case unit_type::duo: out.back().insert(out.back().end(), {ix[0], ix[2]}); break;
					default: out.back().insert(out.back().end(), {ix[0], ix[3]}); break;
					}
				}
			}
		}
	}
	return out;
}

}  // namespace

TEST(GenhapLayout, FamilyAndRelativeTablesMatchAllPairsScans) {
	// A pedigree where names recur as parents of several units, a parent
	// is also its own unit, and one unit names the same person twice.
	std::mt19937 rng(7);
	auto S = makeSites(5);
	std::vector<genotype_graph*> graphs;
	const int n = 300;
	for (int i = 0; i < n; ++i) {
		const int type = 1 + static_cast<int>(rng() % 4);
		const std::string name = genhaptest::numbered("i", i);
		// Fathers come from i0 to i39 and mothers from i40 to i79. These names also belong to
		// units of the pedigree, so parents are units of their own and recur across many children.
		const std::string father = genhaptest::numbered("i", rng() % 40);
		const std::string mother = genhaptest::numbered("i", 40 + rng() % 40);
		const int fam = static_cast<int>(rng() % 50);
		switch (type) {
		case 1: graphs.push_back(unit(1, fam, name)); break;
		case 2: graphs.push_back(unit(2, fam, name)); break;
		case 3: graphs.push_back(rng() % 2 ? unit(3, fam, name, father, rng() % 2) : unit(3, fam, name, "0", false, mother, rng() % 2)); break;
		// Every 17th index that draws a trio reuses the father's name as the mother, so that unit
		// names one person twice.
		default: graphs.push_back(unit(4, fam, name, father, rng() % 2, i % 17 == 0 ? father : mother, rng() % 2)); break;
		}
	}
	genhap_set GH;
	GH.initialise(adopt(graphs), S.get());
	EXPECT_EQ(GH.familyG, familiesByScan(GH));
	EXPECT_EQ(GH.relativeH, relativesByScan(GH));
}

TEST(GenhapLayout, AMotherNamedByAUnitWithoutHerSlotsAddsNothing) {
	// An unrelated unit carrying a mother's name has no slots 2 and 3.
	auto S = makeSites(4);
	// Slots: u takes 0 and 1, m takes 2 and 3, and the haploid h takes 4.
	std::vector<genotype_graph*> graphs = {unit(2, 0, "u", "0", false, "m"), unit(2, 1, "m"), unit(1, 2, "h", "m")};
	genhap_set GH;
	GH.initialise(adopt(graphs), S.get());
	// For the unit "m": its own slots, then the haploid's father slots
	// (only slot 0 exists); the unrelated unit naming m as mother adds none.
	EXPECT_THAT(GH.relativeH[1], ElementsAre(2, 3, 4));
}

// ---- summary ----

namespace {

// Runs summarise with stdout captured and returns its non-empty lines.
std::vector<std::string> summary(const genhap_set& GH) {
	CaptureStdout();
	GH.summarise();
	return lines(GetCapturedStdout());
}

}  // namespace

TEST(GenhapSummary, BuiltGraphsOfEveryTypeAndAScaffold) {
	const int n = 6;
	auto S = makeSites(n);
	const std::vector<bool> none(n, false);
	const std::vector<bool> het = bits("010110"), hom = bits("000000"), alt = bits("111111");
	auto* hap = new genotype_graph(unit_type::haploid, 0);
	hap->pushChild("h", 0, {"h"});
	ASSERT_EQ(hap->buildHap(het, none), 0);
	auto* unr = new genotype_graph(unit_type::unrelated, 1);
	unr->pushChild("u", 1, {"u"});
	unr->buildUnr(hom, het, none);
	auto* scf = new genotype_graph(unit_type::unrelated, 2);
	scf->pushChild("s", 2, {"s"});
	// The extra bit vector makes this unrelated unit scaffolded, as the assertion below checks.
	scf->buildUnr(hom, het, none, bits("110000"));
	auto* duo = new genotype_graph(unit_type::duo, 3);
	duo->pushChild("d", 3, {"d"});
	duo->pushFather("p", true, 4, {"p"});
	duo->buildDuo(hom, het, none, hom, het, none);
	auto* trio = new genotype_graph(unit_type::trio, 4);
	trio->pushChild("c", 5, {"c"});
	trio->pushFather("f", true, 6, {"f"});
	trio->pushMother("m", false, 7, {"m"});
	trio->buildTrio(hom, het, none, het, alt, none, hom, het, none);
	std::vector<genotype_graph*> graphs = {hap, unr, scf, duo, trio};

	// The expected totals are taken from the built graphs: transitions add up every probsC entry,
	// and segments add up nSegments().
	int64_t transitions = 0, segments = 0;
	for (genotype_graph* g : graphs) {
		for (uint32_t c : g->probsC) transitions += c;
		segments += g->nSegments();
	}
	ASSERT_GT(segments, 0);
	ASSERT_TRUE(scf->scaffolded);

	genhap_set GH;
	GH.initialise(adopt(graphs), S.get());
	// This appendReference call, with false flags, is expected to add two reference haplotypes.
	// The call with true flags in the next test is expected to add one.
	GH.appendReference({bits("000000")}, {bits("111111")}, {false}, false);
	EXPECT_THAT(summary(GH), ElementsAre(
		"  * 5 graphs / " + std::to_string(segments) + " segments / ~" + std::to_string(n * 5 / segments) +
			" SNPs per segment / " + std::to_string(transitions) + " transitions",
		"  * 1 haploids / 2 unrelateds / 1 duos / 1 trios",
		"  * 1 individuals are scaffolded",
		"  * " + std::to_string(1 + 2 + 2 + 3 + 2) + " founder haplotypes",
		"  * 2 reference haplotypes"));
}

// Graphs built by unit() carry no segments, so the graph, type and scaffold lines are left out.
TEST(GenhapSummary, IdentityOnlyGraphsWriteOnlyTheHaplotypeLines) {
	auto S = makeSites(3);
	std::vector<genotype_graph*> graphs = {unit(2, 0, "a"), unit(2, 1, "b")};
	genhap_set GH;
	GH.initialise(adopt(graphs), S.get());
	EXPECT_THAT(summary(GH), ElementsAre("  * 4 founder haplotypes"));
	GH.appendReference({bits("000")}, {bits("111")}, {true}, true);
	EXPECT_THAT(summary(GH), ElementsAre("  * 4 founder haplotypes", "  * 1 reference haplotypes"));
}

// Ten graphs of 30 segments give 300 segments. 1000 sites times 10 graphs is 10000, and 10000 /
// 300 truncates 33.3 to 33.
TEST(GenhapSummary, SitesPerSegmentIsAnIntegerDivision) {
	auto S = makeSites(1000);
	std::vector<genotype_graph*> graphs;
	for (int g = 0; g < 10; ++g) {
		graphs.push_back(unit(2, g, genhaptest::numbered("u", g)));
		graphs.back()->HapsC.assign(30, 1);
	}
	genhap_set GH;
	GH.initialise(adopt(graphs), S.get());
	EXPECT_EQ(summary(GH)[0], "  * 10 graphs / 300 segments / ~33 SNPs per segment / 0 transitions");
}

// Each graph's probsC sums to 3e9, above the 32-bit range. Three graphs give 9e9, and 2 sites × 3
// graphs / 3 segments gives ~2.
TEST(GenhapSummary, CountsBeyond32Bits) {
	auto S = makeSites(2);
	std::vector<genotype_graph*> graphs;
	for (int g = 0; g < 3; ++g) {
		graphs.push_back(unit(1, g, genhaptest::numbered("h", g)));
		graphs.back()->probsC = {2000000000u, 1000000000u};
		graphs.back()->HapsC = {1};
	}
	genhap_set GH;
	GH.initialise(adopt(graphs), S.get());
	EXPECT_EQ(summary(GH)[0], "  * 3 graphs / 3 segments / ~2 SNPs per segment / 9000000000 transitions");
}

// ---- frequency fill of missing alleles ----

namespace {

// The fill as written: site by site, each graph with a missing genotype
// there, each of its haplotypes, one draw each.
void fillByDefinition(genhap_set& GH) {
	// Graphs with no Missing list, or one shorter than the site index, count as called. Only the
	// graphs' own slots from indexH are counted or drawn, so reference haplotypes are neither.
	for (int l = 0; l < GH.sites->size(); ++l) {
		double c0 = 0, c1 = 0;
		for (size_t g = 0; g < GH.vecG.size(); ++g) {
			const auto& M = GH.vecG[g]->Missing;
			if (static_cast<size_t>(l) < M.size() && M[l]) continue;
			for (int h : GH.indexH[g]) (GH.vecH[h][l] ? c1 : c0) += 1;
		}
		// p is the share of allele 0 among called slots. If nothing is called, 0/0 gives NaN, and
		// "draw <= NaN" is false, so the slot gets allele 1.
		const double p = c0 / (c0 + c1);
		for (size_t g = 0; g < GH.vecG.size(); ++g) {
			const auto& M = GH.vecG[g]->Missing;
			if (!(static_cast<size_t>(l) < M.size() && M[l])) continue;
			for (int h : GH.indexH[g]) GH.vecH[h].set(l, !(putils::getRandom() <= p));
		}
	}
}

// Unit types cycle 1 to 4. Every fifth graph gets no Missing list, and the others mark each site
// missing with chance 1/4 from the shared generator.
void build(genhap_set& GH, snp_set* S, std::mt19937& rng, int nGraphs, int nSites) {
	std::vector<genotype_graph*> graphs;
	for (int g = 0; g < nGraphs; ++g) {
		graphs.push_back(unit(1 + g % 4, g, genhaptest::numbered("g", g)));
		// Some graphs without a Missing list (identity only).
		if (g % 5 != 4) {
			graphs.back()->Missing.resize(nSites);
			for (int l = 0; l < nSites; ++l) graphs.back()->Missing[l] = (rng() % 4 == 0);
		}
	}
	// Site 3 is missing everywhere it is listed, and the unlisted graphs
	// count there as called.
	for (genotype_graph* g : graphs)
		if (!g->Missing.empty()) g->Missing[3] = true;
	GH.initialise(adopt(graphs), S);
	// Haplotypes are randomised from the same generator, so two builds from one seed match
	// exactly.
	for (int h = 0; h < static_cast<int>(GH.vecH.size()); ++h) genhaptest::randomise(GH.vecH[h], rng);
}

}  // namespace

TEST(GenhapMissingFill, FixedSeedGivesTheDefinedDraws) {
	const int nSites = 40;
	auto S = makeSites(nSites);
	std::mt19937 rng(11);
	genhap_set A, B;
	build(A, S.get(), rng, 23, nSites);
	// Reseeding makes B the same as A before any fill.
	rng.seed(11);
	build(B, S.get(), rng, 23, nSites);
	A.appendReference({std::vector<bool>(nSites, true)}, {std::vector<bool>(nSites, false)}, {false}, false);
	// Copies the first appended reference haplotype (second from last) to check it later.
	const chaplotype ref0 = A.vecH[A.vecH.size() - 2];

	// Both fills start from the same seed. Comparing the next draw afterwards shows they used the
	// same number of draws.
	putils::initRandom(12345);
	CaptureStdout();
	A.initialise();
	EXPECT_EQ(GetCapturedStdout(), "\nInitialise missing data according to MAF\n");
	const double next = putils::getRandom();
	putils::initRandom(12345);
	fillByDefinition(B);
	EXPECT_EQ(putils::getRandom(), next);   // as many draws, no more
	// A holds two more slots than B, its reference haplotypes, so only B's slots are compared.
	for (size_t h = 0; h < B.vecH.size(); ++h) EXPECT_EQ(A.vecH[h].bytes, B.vecH[h].bytes) << "haplotype " << h;
	EXPECT_EQ(A.vecH[A.vecH.size() - 2].bytes, ref0.bytes);   // reference untouched
}

TEST(GenhapMissingFill, EverywhereMissingGivesAllele1AndFrequencyIsFollowed) {
	auto S = makeSites(2);
	std::vector<genotype_graph*> graphs;
	// Site 0: three called alleles 0 and one 1 among the called units.
	graphs.push_back(unit(2, 0, "a"));
	graphs.back()->Missing = bits("01");
	graphs.push_back(unit(2, 1, "b"));
	graphs.back()->Missing = bits("01");
	for (int g = 0; g < 200; ++g) {
		graphs.push_back(unit(2, 2 + g, genhaptest::numbered("m", g)));
		graphs.back()->Missing = bits("11");
	}
	genhap_set GH;
	GH.initialise(adopt(graphs), S.get());
	// Slot 3 is b's second slot. Setting it makes the called alleles 0, 0, 0, 1 at site 0, so p =
	// 3/4.
	GH.vecH[3].set(0, true);
	putils::initRandom(99);
	CaptureStdout();
	GH.initialise();
	GetCapturedStdout();
	int zeros = 0;
	// Slots from 4 belong to the 200 missing units, which is 400 draws. Site 1 has no called
	// allele, so each slot must get 1 there.
	for (size_t h = 4; h < GH.vecH.size(); ++h) {
		zeros += GH.vecH[h][0] ? 0 : 1;
		EXPECT_TRUE(GH.vecH[h][1]) << "haplotype " << h;
	}
	// 400 draws at p = 0.75.
	EXPECT_NEAR(zeros / 400.0, 0.75, 0.08);
	EXPECT_FALSE(GH.vecH[0][0]);   // called units keep their alleles
	EXPECT_TRUE(GH.vecH[3][0]);
}
