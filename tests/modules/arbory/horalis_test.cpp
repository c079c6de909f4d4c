// Clock-tree node times: checks and repairs, save and restore, the
// one-dimensional maximiser and node moves that push neighbours.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "arbory_support.h"
#include "horalis.h"

namespace {

// Node by name: a tip's name, or "#k" for interior node number k.
node* find(tree* t, const std::string& label)
{
	// A label starting with '#' gives interior node k through `th_interior`, and any other label
	// is looked up as a tip name.
	if (label[0] == '#')
		return th_interior(t, std::stol(label.substr(1)));
	return th_tip(t, label.c_str());
}

// Every ring shares one time, tips sit at 0 and every child lies at least
// MIN_BRANCH_LENGTH after its parent (up to rounding of the pushes).
std::string clock_faults(tree* t)
{
	// Empty means the clock holds. Otherwise each fault found is appended, with the node's 1-based
	// position in `nodep`.
	std::string faults;
	for (long i = 0; i < nonodes; i++) {
		node* s = t->nodep[i];
		if (s->tip) {
			if (s->tyme != 0.0)
				faults += "tip " + std::to_string(i + 1) + " off 0; ";
			continue;
		}
		// Walks the other records of node s's ring, stopping when it reaches s again. Each record
		// must share s's time, and the node across its branch must lie at least MIN_BRANCH_LENGTH
		// later, with 1e-12 of slack.
		for (node* r = s->next; r != s; r = r->next) {
			if (r->tyme != s->tyme)
				faults += "ring " + std::to_string(i + 1) + " split; ";
			if (r->back->tyme - s->tyme < MIN_BRANCH_LENGTH - 1e-12)
				faults += "branch below " + std::to_string(r->back->index) + " too short; ";
		}
	}
	return faults;
}

// A likelihood peaked at `target` for the time of the node being moved,
// checking the clock at every evaluation.
struct likelihood_probe {
	tree* t = nullptr;
	double target = 0.0;
	int calls = 0;
	int broken_clocks = 0;
	// Each pair holds a node and the time it had when the test began, which every evaluation
	// compares against.
	std::vector<std::pair<node*, double>> fixed; // nodes no move may touch
};
// A global, because `horalis_init` takes a plain function pointer, so `peaked` can reach the tree
// and the counters only through here.
likelihood_probe probe;

double peaked(node* p)
{
	probe.calls++;
	// Counts the evaluations that see a broken clock, so a move that calls the likelihood while
	// the tree is half changed is caught.
	if (!clock_faults(probe.t).empty())
		probe.broken_clocks++;
	for (const auto& [n, tyme] : probe.fixed) {
		if (n->tyme != tyme)
			probe.broken_clocks++;
	}
	// Gives -(tyme - target)^2, which reaches its maximum of 0 at the target.
	const double x = p->tyme - probe.target;
	return -x * x;
}

class horalis_test : public ::testing::Test {
protected:
	host_tree use(const char* text, double target)
	{
		// `build_tree` may return null. The caller asserts on that, and the probe is reset only
		// for a tree that was built, so no counts carry over from an earlier test.
		host_tree t = build_tree(text);
		if (t != nullptr) {
			horalis_init(t.get(), peaked);
			probe = likelihood_probe();
			probe.t = t.get();
			probe.target = target;
		}
		return t;
	}
};

TEST_F(horalis_test, ExportedConstants)
{
	EXPECT_EQ(MIN_BRANCH_LENGTH, 1e-6);
	EXPECT_EQ(MIN_ROOT_TYME, -10.0);
}

struct validity_case {
	const char* label;
	const char* tree;
	double minlength;
	bool fix;
	bool valid;
	std::vector<std::pair<const char*, double>> tymes_after;
};

class horalis_validity : public horalis_test, public ::testing::WithParamInterface<validity_case> {};

TEST_P(horalis_validity, ChecksAndRepairs)
{
	const validity_case& c = GetParam();
	host_tree t = use(c.tree, 0.0);
	ASSERT_NE(t, nullptr) << th_error();
	// Marks every record as initialized, so the test can see whether a repair cleared any of them.
	for (long i = 0; i < nonodes; i++) {
		node* s = t->nodep[i];
		s->initialized = 1;
		for (node* r = s->next; r != nullptr && r != s; r = r->next)
			r->initialized = 1;
	}
	// A marker value: it must survive whenever no time is changed.
	t->likelihood = -42.0;
	EXPECT_EQ(all_tymes_valid(t->root, c.minlength, c.fix) != 0, c.valid);
	for (const auto& [label, tyme] : c.tymes_after)
		EXPECT_DOUBLE_EQ(find(t.get(), label)->tyme, tyme) << label;
	if (c.fix) {
		EXPECT_EQ(clock_faults(t.get()), "");
	}
	if (c.valid || !c.fix) {
		// Nothing was changed, so nothing is marked for recomputation.
		EXPECT_EQ(t->likelihood, -42.0);
		EXPECT_TRUE(t->root->initialized);
	}
}

// In parent_too_close, root -1.25 lies only 0.25 before its child at -1, with minlength 0.5, so
// the root is pulled back to -1.5. In parent_after_child, root -0.5 lies after its child, so it
// moves to -1 - 1e-6.
INSTANTIATE_TEST_SUITE_P(Trees, horalis_validity, ::testing::Values(
	validity_case{"valid", "((a,b)@-1,c)@-2", 0.5, true, true,
		{{"#1", -2.0}, {"#2", -1.0}, {"a", 0.0}}},
	validity_case{"tip_fixed", "((a@0.5,b)@-1,c)@-2", 1e-6, true, false,
		{{"a", 0.0}, {"#2", -1.0}, {"#1", -2.0}}},
	validity_case{"tip_reported_only", "((a@0.5,b)@-1,c)@-2", 1e-6, false, false,
		{{"a", 0.5}}},
	validity_case{"parent_too_close", "((a,b)@-1,c)@-1.25", 0.5, true, false,
		{{"#1", -1.5}, {"#2", -1.0}}},
	validity_case{"parent_after_child", "((a,b)@-1,c)@-0.5", 1e-6, true, false,
		{{"#1", -1.0 - 1e-6}, {"#2", -1.0}}},
	validity_case{"every_subtree_repaired", "((a@0.5,b)@-1,(c,d@-0.2)@-1)@-2", 1e-6, true, false,
		{{"a", 0.0}, {"d", 0.0}, {"#1", -2.0}}},
	validity_case{"child_moved_then_parent", "((a,b)@0.3,c)@-2", 1e-6, true, false,
		{{"#2", -1e-6}, {"#1", -2.0}}}),
	[](const ::testing::TestParamInfo<validity_case>& info) { return std::string(info.param.label); });

TEST_F(horalis_test, SplitRingIsReportedAndJoined)
{
	host_tree t = use("((a,b)@-1,c)@-2", 0.0);
	ASSERT_NE(t, nullptr) << th_error();
	node* inner = find(t.get(), "#2");
	// In this bifurcating ring, next->next is the third record. Giving it -1.5 splits the ring:
	// with fix 0 the split is only reported, and with fix 1 the ring is joined back at -1.0.
	inner->next->next->tyme = -1.5;
	EXPECT_FALSE(all_tymes_valid(t->root, 1e-6, 0));
	EXPECT_EQ(inner->next->next->tyme, -1.5);
	EXPECT_FALSE(all_tymes_valid(t->root, 1e-6, 1));
	EXPECT_EQ(inner->next->next->tyme, -1.0);
	EXPECT_TRUE(all_tymes_valid(t->root, 1e-6, 0));
}

TEST_F(horalis_test, SetNodeTymesMovesTheWholeRing)
{
	// Node #2 has three children plus the link to its parent, so its ring has 4 records.
	host_tree t = use("((a,b,c)@-1,d)@-2", 0.0);
	ASSERT_NE(t, nullptr) << th_error();
	node* inner = find(t.get(), "#2");
	int records = 0;
	node* r = inner;
	do {
		r->initialized = 1;
		r = r->next;
	} while (r != inner);
	t->likelihood = -7.0;
	setnodetymes(inner, -1.25);
	r = inner;
	do {
		EXPECT_EQ(r->tyme, -1.25);
		EXPECT_FALSE(r->initialized);
		records++;
		r = r->next;
	} while (r != inner);
	EXPECT_EQ(records, 4);
	// The old value -7 must not survive the move.
	EXPECT_EQ(t->likelihood, 1.0);
}

TEST_F(horalis_test, NeighbourTymes)
{
	host_tree t = use("((a,b)@-1,c)@-2", 0.0);
	ASSERT_NE(t, nullptr) << th_error();
	// The root's earliest child is #2 at -1. A tip reports 1.0. The root's parent time is its own
	// -2 plus MIN_ROOT_TYME (-10), which gives -12.
	EXPECT_EQ(min_child_tyme(t->root), -1.0);
	EXPECT_EQ(min_child_tyme(find(t.get(), "#2")), 0.0);
	EXPECT_EQ(min_child_tyme(find(t.get(), "a")), 1.0);
	EXPECT_EQ(parent_tyme(t->root), -12.0);
	EXPECT_EQ(parent_tyme(find(t.get(), "a")), -1.0);
	EXPECT_EQ(parent_tyme(find(t.get(), "#2")), -2.0);
	// The check accepts 5.0 for #2, a time later than its tip children.
	EXPECT_TRUE(valid_tyme(find(t.get(), "#2"), 5.0));
}

TEST_F(horalis_test, RestoreTouchesOnlyChangedNodes)
{
	host_tree t = use("(((a,b)@-1,c)@-2,(d,e)@-0.5)@-3", 0.0);
	ASSERT_NE(t, nullptr) << th_error();
	// One slot per interior node, indexed from node `spp`. The saved order -3, -2, -1, -0.5 shows
	// that interior numbers follow the pre-order of the tree string.
	std::vector<double> saved(static_cast<size_t>(nonodes - spp));
	save_tymes(t.get(), saved.data());
	EXPECT_EQ(saved, (std::vector<double>{-3.0, -2.0, -1.0, -0.5}));
	setnodetymes(find(t.get(), "#3"), -1.75);
	setnodetymes(find(t.get(), "#1"), -4.0);
	// Marks all interior nodes after moving only #3 and #1, so the flags show which nodes the
	// restore touched.
	for (long i = spp; i < nonodes; i++)
		t->nodep[i]->initialized = 1;
	restore_tymes(t.get(), saved.data());
	for (long i = spp; i < nonodes; i++)
		EXPECT_EQ(t->nodep[i]->tyme, saved[static_cast<size_t>(i - spp)]);
	EXPECT_FALSE(find(t.get(), "#1")->initialized);
	EXPECT_FALSE(find(t.get(), "#3")->initialized);
	EXPECT_TRUE(find(t.get(), "#2")->initialized);
	EXPECT_TRUE(find(t.get(), "#4")->initialized);
}

// ---- maximize ----

double peak_at = 0.0;
// Counts calls, so a search that fails to converge shows up as more than 200 evaluations.
int evaluations = 0;
double parabola(double x)
{
	evaluations++;
	return -(x - peak_at) * (x - peak_at);
}

struct search_case {
	const char* label;
	double min_tyme, cur, max_tyme, peak, eps;
	double expect;  // where the search should end
	bool improves;  // an iteration beats the bracket (not so at a range end)
};

class horalis_maximize : public ::testing::TestWithParam<search_case> {};

TEST_P(horalis_maximize, FindsThePeakWithinTolerance)
{
	const search_case& c = GetParam();
	peak_at = c.peak;
	evaluations = 0;
	boolean success = 0;
	// Searches [min_tyme, max_tyme] starting from cur. `success` is cleared by the search in some
	// cases, but `flat` below shows it is never cleared for a constant function.
	const double x = maximize(c.min_tyme, c.cur, c.max_tyme, parabola, c.eps, &success);
	EXPECT_GE(x, c.min_tyme);
	EXPECT_LE(x, c.max_tyme);
	// The search stops once its bracket is narrower than 4 (|x eps| + 1e-7).
	EXPECT_NEAR(x, c.expect, 4.0 * (std::fabs(c.expect * c.eps) + 1e-7) * 1.001);
	EXPECT_LT(evaluations, 200);
	if (c.improves) {
		EXPECT_TRUE(success);
	}
}

INSTANTIATE_TEST_SUITE_P(Ranges, horalis_maximize, ::testing::Values(
	search_case{"rising_right", -10.0, -5.0, -1e-6, -2.0, 1e-4, -2.0, true},
	search_case{"rising_left", -10.0, -1.0, -1e-6, -7.25, 1e-4, -7.25, true},
	search_case{"near_start", -10.0, -3.0, -1e-6, -3.01, 1e-4, -3.01, true},
	search_case{"peak_past_upper_end", -10.0, -5.0, -1e-6, 3.0, 1e-4, -1e-6, false},
	search_case{"peak_past_lower_end", -4.0, -3.0, -1e-6, -9.0, 1e-4, -4.0, false},
	search_case{"start_at_zero", -1.0, 0.0, 1.0, 0.3, 1e-4, 0.3, true},
	search_case{"zero_eps", -10.0, -2.0, 0.0, -1.5, 0.0, -1.5, true},
	search_case{"tight_eps", -10.0, -5.0, 0.0, -0.123456, 1e-9, -0.123456, true}),
	[](const ::testing::TestParamInfo<search_case>& info) { return std::string(info.param.label); });

// A constant function, so no point beats another and the search must still stop within the range.
double flat(double)
{
	evaluations++;
	return 1.0;
}

TEST(horalis_maximize_flat, NeverClearsSuccess)
{
	boolean success = 1;
	evaluations = 0;
	const double x = maximize(-3.0, -1.0, -1e-6, flat, 1e-4, &success);
	EXPECT_TRUE(success);
	EXPECT_GE(x, -3.0);
	EXPECT_LE(x, -1e-6);
	EXPECT_LT(evaluations, 200);
}

// ---- makenewv ----

TEST_F(horalis_test, MoveReachesTheOptimum)
{
	// The target -1.5 lies between the root at -2 and the tips, so no neighbour has to be pushed.
	host_tree t = use("((a,b)@-1,c)@-2", -1.5);
	ASSERT_NE(t, nullptr) << th_error();
	probe.fixed = {{find(t.get(), "c"), 0.0}};
	node* inner = find(t.get(), "#2");
	EXPECT_TRUE(makenewv(inner));
	EXPECT_NEAR(inner->tyme, -1.5, 4 * (1.5e-4 + 1e-7));
	EXPECT_EQ(t->root->tyme, -2.0);
	EXPECT_EQ(clock_faults(t.get()), "");
	EXPECT_GT(probe.calls, 3);
	EXPECT_EQ(probe.broken_clocks, 0);
}

TEST_F(horalis_test, MoveBelowTheParentPushesAncestors)
{
	// Nodes #1 to #4 sit at -4, -3, -2 and -1. Moving #4 to -5 carries it past every ancestor, so
	// each one is pushed ahead of it.
	host_tree t = use("((((a,b)@-1,c)@-2,d)@-3,e)@-4", -5.0);
	ASSERT_NE(t, nullptr) << th_error();
	probe.fixed = {{find(t.get(), "e"), 0.0}};
	node* moved = find(t.get(), "#4");
	EXPECT_TRUE(makenewv(moved));
	EXPECT_NEAR(moved->tyme, -5.0, 4 * (5e-4 + 1e-7));
	// Each ancestor keeps exactly the shortest branch above it.
	EXPECT_NEAR(find(t.get(), "#3")->tyme, moved->tyme - MIN_BRANCH_LENGTH, 1e-12);
	EXPECT_NEAR(find(t.get(), "#2")->tyme, moved->tyme - 2 * MIN_BRANCH_LENGTH, 1e-12);
	EXPECT_NEAR(t->root->tyme, moved->tyme - 3 * MIN_BRANCH_LENGTH, 1e-12);
	EXPECT_EQ(clock_faults(t.get()), "");
	EXPECT_EQ(probe.broken_clocks, 0);
}

TEST_F(horalis_test, MoveTowardTheTipsPushesDescendants)
{
	// The root moves from -3 to -0.5, past #2 (-2) and #3 (-1), which are pushed after it. #4 at
	// -0.2 is already later and stays where it is.
	host_tree t = use("(((a,b)@-1,c)@-2,(d,e)@-0.2)@-3", -0.5);
	ASSERT_NE(t, nullptr) << th_error();
	EXPECT_TRUE(makenewv(t->root));
	EXPECT_NEAR(t->root->tyme, -0.5, 4 * (5e-5 + 1e-7));
	EXPECT_NEAR(find(t.get(), "#2")->tyme, t->root->tyme + MIN_BRANCH_LENGTH, 1e-12);
	EXPECT_NEAR(find(t.get(), "#3")->tyme, t->root->tyme + 2 * MIN_BRANCH_LENGTH, 1e-12);
	EXPECT_EQ(find(t.get(), "#4")->tyme, -0.2);
	EXPECT_EQ(clock_faults(t.get()), "");
	EXPECT_EQ(probe.broken_clocks, 0);
}

TEST_F(horalis_test, MoveAgainstTheTipsStopsAtTheLatestTime)
{
	// The target 5 lies past the tips, so the node stops at the latest time allowed, one
	// MIN_BRANCH_LENGTH before them.
	host_tree t = use("((a,b)@-1,c)@-2", 5.0);
	ASSERT_NE(t, nullptr) << th_error();
	node* inner = find(t.get(), "#2");
	makenewv(inner);
	EXPECT_NEAR(inner->tyme, -MIN_BRANCH_LENGTH, 1e-9);
	EXPECT_EQ(clock_faults(t.get()), "");
	EXPECT_EQ(probe.broken_clocks, 0);
}

TEST_F(horalis_test, NodeAfterItsLatestTimeIsBroughtBackFirst)
{
	// #3 starts at -1e-7, later than the latest allowed time of -1e-6.
	host_tree t = use("(((a,b)@-0.0000001,c)@-0.5,d)@-2", -0.25);
	ASSERT_NE(t, nullptr) << th_error();
	node* inner = find(t.get(), "#3");
	makenewv(inner);
	EXPECT_NEAR(inner->tyme, -0.25, 4 * (2.5e-5 + 1e-7));
	EXPECT_EQ(clock_faults(t.get()), "");
	EXPECT_EQ(probe.broken_clocks, 0);
}

TEST_F(horalis_test, NoRoomToMoveChangesNothing)
{
	// The range [root + MIN_ROOT_TYME, -MIN_BRANCH_LENGTH] is under 2e-6 wide.
	host_tree t = use("(a,b)@9.9999995", -1.0);
	ASSERT_NE(t, nullptr) << th_error();
	// A marker value that must survive a refused move.
	t->likelihood = -3.0;
	EXPECT_FALSE(makenewv(t->root));
	EXPECT_EQ(t->root->tyme, 9.9999995);
	EXPECT_EQ(t->likelihood, -3.0);
	EXPECT_EQ(probe.calls, 0);
}

TEST_F(horalis_test, TipsAreNotMoved)
{
	host_tree t = use("((a,b)@-1,c)@-2", -0.5);
	ASSERT_NE(t, nullptr) << th_error();
	EXPECT_FALSE(makenewv(find(t.get(), "c")));
	EXPECT_EQ(find(t.get(), "c")->tyme, 0.0);
	EXPECT_EQ(probe.calls, 0);
}

TEST_F(horalis_test, ScratchGrowsWithTheTree)
{
	// The small tree is released before the big one is built, so the big tree's move runs on
	// scratch sized for a smaller tree.
	host_tree small = use("(a,b)@-1", -0.5);
	ASSERT_NE(small, nullptr) << th_error();
	EXPECT_TRUE(makenewv(small->root));
	small.reset();
	host_tree big = use("((((a,b)@-1,(c,d)@-1)@-2,((e,f)@-1,g)@-2)@-3,(h,(i,j)@-1)@-2)@-4", -1.5);
	ASSERT_NE(big, nullptr) << th_error();
	// #8 and #9 lie in the subtree that does not contain the moved node #3, so their times must
	// not change.
	probe.fixed = {{find(big.get(), "#9"), -1.0}, {find(big.get(), "#8"), -2.0}};
	EXPECT_TRUE(makenewv(find(big.get(), "#3")));
	EXPECT_EQ(clock_faults(big.get()), "");
	EXPECT_EQ(probe.broken_clocks, 0);
}

TEST_F(horalis_test, PushPastATipIsFatal)
{
	// A tip left at a negative time: moving its parent after it would put
	// the parent after the tip.
	host_tree t = use("((a@-0.5,b)@-1,c)@-2", -0.1);
	ASSERT_NE(t, nullptr) << th_error();
	// Moving #2 toward -0.1 would take it past tip a at -0.5, so the program ends with code 255
	// and prints the message.
	EXPECT_EXIT(makenewv(find(t.get(), "#2")), ::testing::ExitedWithCode(255),
		"Error: Attempt to move node past tips\\.\nhoralis\\.cpp line 265");
}

} // namespace
