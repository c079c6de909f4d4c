// Clock-tree drawing and node table. The module lays the tree out itself,
// so these drawings depend only on the test host's ring order (children in
// the order the tree string gives them) and numbering (pre-order).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "arbory_support.h"
#include "ramulus.h"

namespace {

struct drawing_case {
	const char* label;
	const char* tree;
	double fracchange;
	std::string text;
};

class ramulus_golden : public ::testing::TestWithParam<drawing_case> {};

TEST_P(ramulus_golden, DrawingAndTable)
{
	const drawing_case& c = GetParam();
	host_tree t = build_tree(c.tree);
	ASSERT_NE(t, nullptr) << th_error();
	memory_file out;
	hrz_ramulus(out.get(), t.get());
	hrz_describe(out.get(), t.get(), c.fracchange);
	EXPECT_EQ(out.text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Trees, ramulus_golden, ::testing::Values(
	drawing_case{"two_tips", "(a=0,b=1)@-1", 1.0, lines({
		"",
		"",
		"  +-----------------------------a         ",
		"--1  ",
		"  +-----------------------------b         ",
		"",
		" root            1      ",
		"   1          a             1.00000      1.00000",
		"   1          b             1.00000      1.00000",
	})},
	drawing_case{"three_tips", "((a=P,b=?)@-1,c=0)@-2.5", 1.0, lines({
		"",
		"",
		"                                +-------------------a         ",
		"  +-----------------------------2  ",
		"--1                             +-------------------b         ",
		"  !  ",
		"  +-------------------------------------------------c         ",
		"",
		" root            1      ",
		"   1             2          1.50000      1.50000",
		"   2          a             2.50000      1.00000",
		"   2          b             2.50000      1.00000",
		"   1          c             2.50000      2.50000",
	})},
	drawing_case{"four_tips", "((a=0,b=1)@-0.5,(c=P,d=?)@-1.2)@-2", 1.0, lines({
		"",
		"",
		"                                +---------a         ",
		"  +-----------------------------2  ",
		"  !                             +---------b         ",
		"--1  ",
		"  !               +-----------------------c         ",
		"  +---------------3  ",
		"                  +-----------------------d         ",
		"",
		" root            1      ",
		"   1             2          1.50000      1.50000",
		"   2          a             2.00000      0.50000",
		"   2          b             2.00000      0.50000",
		"   1             3          0.80000      0.80000",
		"   3          c             2.00000      1.20000",
		"   3          d             2.00000      1.20000",
	})},
	drawing_case{"four_tips_three_children", "((a=0,b=1,c=P)@-0.5,d=?)@-1", 0.5, lines({
		"",
		"",
		"                 +--------------a         ",
		"                 !  ",
		"  +--------------2--------------b         ",
		"  !              !  ",
		"--1              +--------------c         ",
		"  !  ",
		"  +-----------------------------d         ",
		"",
		" root            1      ",
		"   1             2          0.25000      0.25000",
		"   2          a             0.50000      0.25000",
		"   2          b             0.50000      0.25000",
		"   2          c             0.50000      0.25000",
		"   1          d             0.50000      0.50000",
	})}),
	[](const ::testing::TestParamInfo<drawing_case>& info) { return std::string(info.param.label); });

// Columns per unit of time come from a floating division by the whole
// units between the root and its first tip (at least one).
struct scale_case {
	const char* tree;
	std::string first_row;
};

class ramulus_scale : public ::testing::TestWithParam<scale_case> {};

TEST_P(ramulus_scale, FirstBranchWidth)
{
	host_tree t = build_tree(GetParam().tree);
	ASSERT_NE(t, nullptr) << th_error();
	memory_file out;
	hrz_ramulus(out.get(), t.get());
	const std::string text = out.text();
	ASSERT_EQ(text.compare(0, 2, "\n\n"), 0);
	EXPECT_EQ(text.substr(2, text.find('\n', 2) - 2), GetParam().first_row);
}

INSTANTIATE_TEST_SUITE_P(RootTymes, ramulus_scale, ::testing::Values(
	scale_case{"(a,b)@-0.4", "  +" + std::string(23, '-') + "a         "},  // scale 1
	scale_case{"(a,b)@-1", "  +" + std::string(29, '-') + "a         "},    // scale 1/2
	scale_case{"(a,b)@-3.5", "  +" + std::string(52, '-') + "a         "},  // scale 1/4
	scale_case{"(a,b)@0.5", "  +a         "},                                // root after its tips
	scale_case{"(a,b)@-1e16", "  +" + std::string(59, '-') + "a         "})); // far, but placeable

// Times and scales that no line can hold end the program through the
// host's exxit, naming the node, before a row is drawn. Each call runs
// with an alarm: these drawings used to write '-' without end.
struct refused_drawing {
	const char* label;
	const char* tree;
	double scale; // 0: the whole drawing (hrz_ramulus), else hrz_drawline of row 1
	const char* message;
};

class ramulus_refused : public ::testing::TestWithParam<refused_drawing> {};

static void draw_or_refuse(const refused_drawing& c)
{
	alarm(10);
	host_tree t = build_tree(c.tree);
	FILE* sink = fopen("/dev/null", "w");
	if (t == nullptr || sink == nullptr)
		exit(2);
	if (c.scale == 0) {
		hrz_ramulus(sink, t.get());
	} else {
		long tipy = 1;
		hrz_coordinates(t->root, &tipy);
		hrz_drawline(sink, t.get(), 1, c.scale);
	}
	exit(0);
}

TEST_P(ramulus_refused, EndsThroughTheHost)
{
	EXPECT_EXIT(draw_or_refuse(GetParam()), ::testing::ExitedWithCode(255), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Times, ramulus_refused, ::testing::Values(
	refused_drawing{"root_far_below", "(a,b)@-1e300", 0, "Error: node 1 has time -1e\\+300; a drawing takes finite times"},
	refused_drawing{"root_minus_inf", "(a,b)@-inf", 0, "Error: node 1 has time -inf;"},
	refused_drawing{"interior_nan", "((a,b)@nan,c)@-2", 0, "Error: node 2 has time -?nan;"},
	refused_drawing{"beyond_long", "(a,b)@-1.6e17", 0, "Error: node 1 has time -1\\.6e\\+17;"},
	refused_drawing{"tip_nan", "(a@nan,b)@-1", 0, "Error: tip a has time -?nan;"},
	// Finite times, but the first tip far from the others: the scale it
	// gives leaves a branch of 2e7 columns.
	refused_drawing{"branch_too_wide", "((a@-1000000,b@-1000000)@-1000001,c)@-1000002", 0,
		"Error: the branch from node 2 to tip a would take 2e\\+07 columns; a drawing holds at most 10000"},
	refused_drawing{"huge_scale", "(a,b)@-1", 1e300, "Error: the branch from node 1 to tip a would take 6e\\+301 columns"},
	refused_drawing{"nan_scale", "(a,b)@-1", std::nan(""), "Error: a drawing scale of -?nan columns per unit cannot be drawn"}),
	[](const ::testing::TestParamInfo<refused_drawing>& info) { return std::string(info.param.label); });

TEST(ramulus_layout, MiddleChildrenPlaceTheNode)
{
	host_tree t = build_tree("(a,(b,c)@-0.5,d,(e,f,g)@-0.3)@-1");
	ASSERT_NE(t, nullptr) << th_error();
	long tipy = 1;
	hrz_coordinates(t->root, &tipy);
	EXPECT_EQ(tipy, 15);
	const node* pair = th_interior(t.get(), 2);
	const node* triple = th_interior(t.get(), 3);
	EXPECT_EQ(pair->ycoord, 4.0);
	EXPECT_EQ(pair->xcoord, 30.0);
	EXPECT_EQ(triple->ycoord, 11.0); // its second child, f
	EXPECT_EQ(triple->xcoord, 18.0);
	EXPECT_EQ(triple->ymin, 9);
	EXPECT_EQ(triple->ymax, 13);
	// Four children: half-way between the second and the third.
	EXPECT_EQ(t->root->ycoord, 5.5);
	EXPECT_EQ(t->root->ymin, 1);
	EXPECT_EQ(t->root->ymax, 13);
	EXPECT_EQ(t->root->xcoord, 60.0);
}

TEST(ramulus_labels, TwoDigitNodeNumbers)
{
	host_tree t = build_tree("(a,(b,(c,(d,(e,(f,(g,(h,(i,(j,(k,l)))))))))))");
	ASSERT_NE(t, nullptr) << th_error();
	memory_file out;
	hrz_ramulus(out.get(), t.get());
	const std::string text = out.text();
	// "%2ld" keeps a two-digit number as wide as "-9".
	EXPECT_NE(text.find("\n                                     +----9  \n"), std::string::npos) << text;
	EXPECT_NE(text.find("\n                                          +---10  \n"), std::string::npos) << text;
	EXPECT_NE(text.find("\n                                               +---11  \n"), std::string::npos) << text;
	EXPECT_NE(text.find("\n                                                    +----l         \n"), std::string::npos) << text;
}

} // namespace
