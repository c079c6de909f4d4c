// Families from the sample header's pedigree columns: column detection,
// membership, ordering, absent and shared parents, and refused pedigrees.

#include <gtest/gtest.h>

#include "common/throws.h"

#include "pedwise/pedigree.h"
#include "pedwise_test_helpers.h"

using pedtest::sample;

namespace {

// A diploid sample (type 2) with two sites whose haplotypes 01 and 10 make it heterozygous at
// both; the parents default to 0, meaning none, and the sex to 1.
sample person(const std::string& name, const std::string& dad = "0", const std::string& mum = "0", const std::string& sex = "1") {
	return sample{name, dad, mum, sex, "01", "10", 2};
}

std::vector<std::string> namesOf(const std::vector<sample>& s) {
	std::vector<std::string> ids;
	for (const sample& x : s) ids.push_back(x.name);
	return ids;
}

// Only the listed ids become members; a parent outside the list is treated as absent, as
// AbsentParentsBecomeZero shows.
std::unique_ptr<pedigree> build(pedtest::run& r, std::vector<std::string> ids) {
	return std::make_unique<pedigree>(r.filter, r.GH, r.header1, r.header2, ids);
}

// Fills the order for one family; the tests expect every sample to come after both of its parents.
std::vector<std::string> orderOf(pedigree& P, size_t family) {
	std::vector<std::string> order;
	P.orderSamples(P.families[family], order);
	return order;
}

}  // namespace

TEST(Pedigree, ColumnsFoundByExactHeaderNames) {
	// Properties are the first sample-file column and the columns from the
	// third on: header column k is property k - 1.
	struct {
		const char* header;
		std::vector<std::string> props;  // of the child
		size_t sexAt;
	} cases[] = {
		{"ID_1 ID_2 missing father mother sex plink_pheno", {"F", "0", "dad", "mum", "2", "-9"}, 4},
		{"ID_1 ID_2 missing sex mother father", {"F", "0", "2", "mum", "dad"}, 2},
		{"ID_1 ID_2 father mother sex", {"F", "dad", "mum", "2"}, 3},
		// A name given twice takes its last position.
		{"ID_1 ID_2 father missing father mother sex", {"F", "x", "0", "dad", "mum", "2"}, 5},
	};
	// In the second case ID_1 is property 0, ID_2 is skipped, missing is 1, sex 2, mother 3 and
	// father 4, matching props {F, 0, 2, mum, dad}; in the last case father at column 4 wins over
	// column 2, so property 3 is read and the x at property 1 is ignored.
	const std::string zero("0"), male("1");
	for (const auto& c : cases) {
		auto r = pedtest::makeRun(2, 1.0, {person("dad"), person("kid"), person("mum", "0", "0", "2")});
		r->header1 = c.header;
		// Every sample gets the case's properties; then dad and mum have their parent values set
		// to 0 so only kid has parents, and dad is made male so no sex warning is printed.
		for (auto& g : r->GH.vecG) {
			g->properties = c.props;
			if (g->name == "kid") continue;
			for (auto& p : g->properties)
				if (p == "dad" || p == "mum") p = zero;
			if (g->name == "dad") g->properties[c.sexAt] = male;
		}
		auto P = build(*r, {"dad", "kid", "mum"});
		const individual& kid = P->sampleinfo.at("kid");
		EXPECT_EQ(kid.dad, "dad") << c.header;
		EXPECT_EQ(kid.mum, "mum") << c.header;
		EXPECT_EQ(kid.sex, "2") << c.header;
		EXPECT_EQ(kid.famid, "F");
		// kid is second both in the run and in the id list, so its index is 1.
		EXPECT_EQ(kid.index, 1);
		ASSERT_EQ(P->families.size(), 1u) << c.header;
	}
}

TEST(Pedigree, ThreeGenerationsOrderedParentsFirst) {
	const std::vector<sample> s = {person("gf"), person("gm", "0", "0", "2"), person("ch", "gf", "gm"), person("pa", "0", "0", "2"),
	                               person("zk", "ch", "pa"), person("alone")};
	auto r = pedtest::makeRun(2, 1.0, s);
	auto P = build(*r, namesOf(s));
	ASSERT_EQ(P->families.size(), 2u);
	EXPECT_EQ(P->families[0], (std::set<std::string>{"alone"}));  // smallest id first
	// gf, gm and pa have no parents and come first in id order; ch follows its parents and zk
	// follows ch.
	EXPECT_EQ(orderOf(*P, 1), (std::vector<std::string>{"gf", "gm", "pa", "ch", "zk"}));
	EXPECT_EQ(P->sampleinfo.at("gf").kids, (std::set<std::string>{"ch"}));
	EXPECT_EQ(P->sampleinfo.at("ch").kids, (std::set<std::string>{"zk"}));
	EXPECT_TRUE(P->sampleinfo.at("zk").kids.empty());
}

TEST(Pedigree, AbsentParentsBecomeZero) {
	// The mother is named but is no sample of the run; the father is a
	// sample but not in the id list.
	const std::vector<sample> s = {person("kid", "dad", "ghost"), person("dad"), person("other")};
	auto r = pedtest::makeRun(2, 1.0, s);
	auto P = build(*r, {"kid", "other"});
	// dad is not in the id list, so only kid and other are in sampleinfo, and kid, left without
	// parents, forms a family of one.
	EXPECT_EQ(P->sampleinfo.size(), 2u);
	EXPECT_EQ(P->sampleinfo.at("kid").dad, "0");
	EXPECT_EQ(P->sampleinfo.at("kid").mum, "0");
	ASSERT_EQ(P->families.size(), 2u);
	EXPECT_EQ(P->families[0], (std::set<std::string>{"kid"}));
	EXPECT_EQ(P->families[1], (std::set<std::string>{"other"}));
}

TEST(Pedigree, SharedFatherJoinsTwoMothersFamilies) {
	const std::vector<sample> s = {person("m1", "0", "0", "2"), person("m2", "0", "0", "2"), person("f"),
	                               person("k1", "f", "m1"), person("k2", "f", "m2"), person("x")};
	auto r = pedtest::makeRun(2, 1.0, s);
	auto P = build(*r, namesOf(s));
	ASSERT_EQ(P->families.size(), 2u);
	// f links k1 and k2, and through them m1 and m2, into one family; x stays alone.
	EXPECT_EQ(P->families[0], (std::set<std::string>{"f", "k1", "k2", "m1", "m2"}));
	// The three parents come first in id order, then the children.
	EXPECT_EQ(orderOf(*P, 0), (std::vector<std::string>{"f", "m1", "m2", "k1", "k2"}));
	EXPECT_EQ(P->sampleinfo.at("f").kids, (std::set<std::string>{"k1", "k2"}));
}

TEST(Pedigree, WrongSexWarnsOncePerChild) {
	const std::vector<sample> s = {person("f", "0", "0", "2"), person("m", "0", "0", "2"), person("k1", "f", "m"),
	                               person("k2", "f", "m")};
	auto r = pedtest::makeRun(2, 1.0, s);
	testing::internal::CaptureStderr();
	auto P = build(*r, namesOf(s));
	const std::string err = testing::internal::GetCapturedStderr();
	// f is female yet named as father by both k1 and k2, so the warning comes once for each child;
	// m is named as mother and matches. The pedigree is still built.
	EXPECT_EQ(err,
	          "WARNING: sex of sample f does not match pedigree information.\n"
	          "WARNING: sex of sample f does not match pedigree information.\n");
	EXPECT_EQ(P->families.size(), 1u);
	EXPECT_EQ(P->sampleinfo.at("f").kids.size(), 2u);
}

TEST(Pedigree, DeepChainNeedsNoDeepRecursion) {
	// Each sample the child of the one before: a walk this deep would
	// overflow a recursive implementation's stack under the sanitizers.
	std::vector<sample> s;
	const int depth = 20000;
	for (int i = 0; i < depth; ++i) {
		// Zero-padded names keep id order equal to chain order.
		char name[16];
		std::snprintf(name, sizeof name, "s%05d", i);
		char parent[16];
		std::snprintf(parent, sizeof parent, "s%05d", i - 1);
		s.push_back(person(name, i ? parent : "0", "0", "1"));
	}
	// A single site keeps a run of 20000 samples small.
	auto r = pedtest::makeRun(1, 1.0, s);
	auto P = build(*r, namesOf(s));
	ASSERT_EQ(P->families.size(), 1u);
	const std::vector<std::string> order = orderOf(*P, 0);
	ASSERT_EQ(order.size(), static_cast<size_t>(depth));
	// The founder comes first and the last descendant last.
	EXPECT_EQ(order.front(), "s00000");
	EXPECT_EQ(order.back(), "s19999");
}

TEST(PedigreeDeath, RefusedPedigrees) {
	{
		// Two samples each other's father: someone is their own ancestor.
		const std::vector<sample> s = {person("a", "b"), person("b", "a"), person("c")};
		auto r = pedtest::makeRun(2, 1.0, s);
		EXPECT_FAILS_MATCHING(build(*r, namesOf(s)), "family of \\[a\\].*cycle");
	}
	{
		const std::vector<sample> s = {person("self", "self")};
		auto r = pedtest::makeRun(2, 1.0, s);
		// A sample that is its own father is refused the same way.
		EXPECT_FAILS_MATCHING(build(*r, namesOf(s)), "family of \\[self\\].*cycle");
	}
	{
		const std::vector<sample> s = {person("g"), person("p", "g"), person("k", "p"), person("g2", "k")};
		auto r = pedtest::makeRun(2, 1.0, s);
		// Property 2 is the father column under the PLINK header; k's father is p and p's father
		// is g, so this closes a loop of three.
		r->GH.vecG[0]->properties[2] = "k";  // g's father is its grandchild
		EXPECT_FAILS_MATCHING(build(*r, namesOf(s)), "cycle");
	}
	{
		auto r = pedtest::makeRun(2, 1.0, {person("a")});
		// Column names must match exactly, so ID_father is not taken as father.
		r->header1 = "ID_1 ID_2 missing ID_father ID_mother sex";
		EXPECT_FAILS_MATCHING(build(*r, {"a"}), "column named \\[father\\]");
	}
	{
		auto r = pedtest::makeRun(2, 1.0, {person("a")});
		r->header1 = "father ID_2 missing mother sex";  // the first column gives -1
		EXPECT_FAILS_MATCHING(build(*r, {"a"}), "column named \\[father\\]");
	}
	{
		auto r = pedtest::makeRun(2, 1.0, {person("a")});
		// Drops properties 4 and 5, so sex, which is property 4 under the PLINK header, has no
		// value.
		r->GH.vecG[0]->properties.resize(4);
		EXPECT_FAILS_MATCHING(build(*r, {"a"}), "sample \\[a\\] has no value in column \\[sex\\]");
	}
	{
		auto r = pedtest::makeRun(2, 1.0, {person("0")});
		// The id 0 stands for a missing parent and cannot name a sample.
		EXPECT_FAILS_MATCHING(build(*r, {"0"}), "reserved for missing parents");
	}
	{
		auto r = pedtest::makeRun(2, 1.0, {person("a"), sample{"t", "0", "0", "1", "01", "10", 4}});
		// A type-4 sample makes the pedigree refuse the run with this message.
		EXPECT_FAILS_MATCHING(build(*r, {"a", "t"}), "without pedigree links");
	}
}
