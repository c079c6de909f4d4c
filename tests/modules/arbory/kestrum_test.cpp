// Parsimony output: state table, character-art tree, step counts and table.
// The drawings depend on the test host's `coordinates` (tips on rows 1, 3,
// 5, ...; an interior node f columns right of its farthest child, on the row
// half-way between its first and last child), not only on this module.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "arbory_support.h"
#include "kestrum.h"

namespace {

// Restores the host's word width after a test that narrows it.
class kestrum_test : public ::testing::Test {
protected:
	// `bits` is the host's global word width. Tests such as the oracle narrow it, and `TearDown`
	// puts it back.
	void SetUp() override { saved_bits_ = bits; }
	void TearDown() override
	{
		bits = saved_bits_;
		// Frees the pooled sets and clears `outfile`, so no later test writes through this test's
		// stream.
		th_free_pool(&pool_);
		outfile = nullptr;
	}

	// The state table and the drawing, as a host prints them after a search.
	std::string report(tree* t, const char* guess, bool irreversible)
	{
		// Pooled sets are sized for the tree they were made for.
		th_free_pool(&pool_);
		memory_file out;
		outfile = out.get();
		// One word per group of `bits` characters, for the ancestral sets that `hypstates` fills.
		std::vector<long> zeroanc(static_cast<size_t>(words)), oneanc(static_cast<size_t>(words));
		// The table is printed first, then the drawing with a factor of 1 and printing switched
		// on.
		hypstates(th_fullset(), irreversible, guess, t->nodep, t->root, &pool_, zeroanc.data(), oneanc.data());
		ramulus(1.0, 1, t->root);
		return out.text();
	}

	// Shared by `report` and by tests that call a walk directly, so `TearDown` can free whatever
	// was borrowed.
	gbit* pool_ = nullptr;

private:
	long saved_bits_ = 0;
};

const std::string table_head = lines({
	"From    To     Any Steps?    State at upper node",
	"                             ( . means same as in the node below it on tree)",
	"",
});

struct golden_case {
	const char* label;
	const char* tree;
	const char* guess;
	bool irreversible;
	std::string rows;
};

class kestrum_golden : public kestrum_test, public ::testing::WithParamInterface<golden_case> {};

TEST_P(kestrum_golden, TableAndDrawing)
{
	const golden_case& c = GetParam();
	host_tree t = build_tree(c.tree);
	ASSERT_NE(t, nullptr) << th_error();
	// `report` empties the pool before its walk, so afterwards the pool holds only sets made
	// during that walk.
	const long made_before = th_gbits_made;
	EXPECT_EQ(report(t.get(), c.guess, c.irreversible), table_head + c.rows);
	// Every scratch set borrowed during the walk is back in the host's pool.
	EXPECT_EQ(th_pool_size(pool_), th_gbits_made - made_before);
}

INSTANTIATE_TEST_SUITE_P(Trees, kestrum_golden, ::testing::Values(
	golden_case{"two_tips", "(a=01P?,b=0011)", "01??", false, lines({
		"root      1          ?     ....",
		"  1    a            yes    ....",
		"  1    b            yes    .0..",
		"",
		"",
		"",
		"  +-a         ",
		"--1  ",
		"  +-b         ",
		"",
	})},
	golden_case{"three_tips_polymorphism", "((a=01P?0,b=1101?)@-1,c=0?P10)@-2.5", "0?1?0", false, lines({
		"root      1         yes    ..P.. ",
		"  1       2         yes    ..... ",
		"  2    a            yes    ..... ",
		"  2    b            yes    1.0.? ",
		"  1    c            yes    ..... ",
		"",
		"",
		"",
		"     +-a         ",
		"  +--2  ",
		"--1  +-b         ",
		"  !  ",
		"  +--c         ",
		"",
	})},
	golden_case{"three_tips_irreversible", "((a=01P?0,b=1101?)@-1,c=0?P10)@-2.5", "0?1?0", true, lines({
		"root      1         yes    ..0.. ",
		"  1       2          ?     ..... ",
		"  2    a            yes    ..P.. ",
		"  2    b            yes    1...? ",
		"  1    c            yes    ..P.. ",
		"",
		"",
		"",
		"     +-a         ",
		"  +--2  ",
		"--1  +-b         ",
		"  !  ",
		"  +--c         ",
		"",
	})},
	golden_case{"four_tips", "((a=0,b=1)@-0.5,(c=P,d=?)@-1.2)@-2", "0", false, lines({
		"root      1         yes    P",
		"  1       2         yes    .",
		"  2    a            yes    0",
		"  2    b            yes    1",
		"  1       3         yes    .",
		"  3    c            yes    .",
		"  3    d            no     ?",
		"",
		"",
		"",
		"     +-a         ",
		"  +--2  ",
		"  !  +-b         ",
		"--1  ",
		"  !  +-c         ",
		"  +--3  ",
		"     +-d         ",
		"",
	})}),
	[](const ::testing::TestParamInfo<golden_case>& info) { return std::string(info.param.label); });

TEST_F(kestrum_test, UnknownAncestorsPrintDotsEverywhere)
{
	// With every ancestral state unknown, each row's states print as dots.
	host_tree t = build_tree("((a=01P?,b=P?10)@-1,(c=1100,d=0P?1)@-1)@-2");
	ASSERT_NE(t, nullptr) << th_error();
	const std::string text = report(t.get(), "????", false);
	ASSERT_EQ(text.compare(0, table_head.size(), table_head), 0) << text;
	std::istringstream table(text.substr(table_head.size()));
	std::string row;
	int rows = 0;
	while (std::getline(table, row) && !row.empty()) {
		// Each row is 27 columns of labels plus the 4 characters.
		ASSERT_EQ(row.size(), 31u) << row;
		EXPECT_EQ(row.substr(27), "....") << row;
		EXPECT_EQ(row.compare(0, 7, "root   ") == 0, rows == 0) << row;
		rows++;
	}
	// One root row, two interior rows and four tip rows.
	EXPECT_EQ(rows, 7);
}

TEST_F(kestrum_test, WideRowsContinueThroughHostNewline)
{
	// 45 characters are more than the 40 one line holds, so the row wraps.
	const std::string zeros(45, '0'), ones(45, '1');
	const std::string text = "(a=" + zeros + ",b=" + ones + ")";
	host_tree t = build_tree(text.c_str());
	ASSERT_NE(t, nullptr) << th_error();
	const std::string out = report(t.get(), zeros.c_str(), false);
	// 40 characters in 8 groups, then the last 5 on a line indented by 27.
	const std::string b_row = "  1    b            yes    "
		"11111 11111 11111 11111 11111 11111 11111 11111 \n"
		"                           11111 \n";
	EXPECT_NE(out.find(b_row), std::string::npos) << out;
}

// The printed table and the final state sets do not depend on how many
// characters a word holds; the sets match a per-character evaluation of the
// same rules on random trees.
TEST_F(kestrum_test, WordPackingMatchesPerCharacterOracle)
{
	struct scalar_node {
		int child[2] = {-1, -1};
		std::vector<bool> zero, one;
		std::string states;
	};
	// A fixed seed makes the 40 random trees the same on every run.
	std::mt19937 rng(20240611u);
	for (int round = 0; round < 40; round++) {
		// Between 2 and 7 tips and between 1 and 14 characters.
		const int ntips = 2 + static_cast<int>(rng() % 6);
		const int nchars = 1 + static_cast<int>(rng() % 14);
		std::vector<scalar_node> nodes;
		// Random bifurcating tree on the tips, written as the host's string.
		std::function<int(int, std::string&)> grow = [&](int tips, std::string& text) -> int {
			const int id = static_cast<int>(nodes.size());
			nodes.emplace_back();
			if (tips == 1) {
				for (int c = 0; c < nchars; c++)
					nodes[static_cast<size_t>(id)].states += "01P?"[rng() % 4];
				// Appended one by one: GCC 12 warns falsely on a chain of +.
				text += 't';
				text += std::to_string(id);
				text += '=';
				text += nodes[static_cast<size_t>(id)].states;
				return id;
			}
			// The left side gets between 1 and tips-1 tips, so both sides are non-empty and the
			// tree stays bifurcating.
			const int left = 1 + static_cast<int>(rng() % static_cast<unsigned>(tips - 1));
			text += "(";
			const int a = grow(left, text);
			text += ",";
			const int b = grow(tips - left, text);
			text += ")";
			nodes[static_cast<size_t>(id)].child[0] = a;
			nodes[static_cast<size_t>(id)].child[1] = b;
			return id;
		};
		std::string text;
		grow(ntips, text);
		std::string guess;
		for (int c = 0; c < nchars; c++)
			guess += "01?"[rng() % 3];
		const bool irreversible = rng() % 2 == 0;

		// Oracle: union upwards, then corrected downwards in pre-order.
		std::function<void(int)> fill = [&](int id) {
			scalar_node& n = nodes[static_cast<size_t>(id)];
			n.zero.assign(static_cast<size_t>(nchars), false);
			n.one.assign(static_cast<size_t>(nchars), false);
			if (n.child[0] < 0) {
				for (int c = 0; c < nchars; c++) {
					n.zero[static_cast<size_t>(c)] = n.states[static_cast<size_t>(c)] == '0' || n.states[static_cast<size_t>(c)] == 'P';
					n.one[static_cast<size_t>(c)] = n.states[static_cast<size_t>(c)] == '1' || n.states[static_cast<size_t>(c)] == 'P';
				}
				return;
			}
			fill(n.child[0]);
			fill(n.child[1]);
			for (size_t c = 0; c < static_cast<size_t>(nchars); c++) {
				n.zero[c] = nodes[static_cast<size_t>(n.child[0])].zero[c] || nodes[static_cast<size_t>(n.child[1])].zero[c];
				n.one[c] = nodes[static_cast<size_t>(n.child[0])].one[c] || nodes[static_cast<size_t>(n.child[1])].one[c];
			}
		};
		// A state is kept if the node and its parent both allow it, or if both children do. At the
		// root, the parent's sets come from the guess: only '0' counts as zero, and '?' counts as
		// one.
		std::function<void(int, int)> settle = [&](int id, int parent) {
			scalar_node& n = nodes[static_cast<size_t>(id)];
			if (n.child[0] < 0)
				return;
			const scalar_node& a = nodes[static_cast<size_t>(n.child[0])];
			const scalar_node& b = nodes[static_cast<size_t>(n.child[1])];
			for (size_t c = 0; c < static_cast<size_t>(nchars); c++) {
				const bool anc0 = guess[c] == '0';
				const bool z0 = parent < 0 ? anc0 : nodes[static_cast<size_t>(parent)].zero[c];
				const bool z1 = parent < 0 ? !anc0 : nodes[static_cast<size_t>(parent)].one[c];
				bool s0 = (n.zero[c] && z0) || (a.zero[c] && b.zero[c]);
				bool s1 = (n.one[c] && z1) || (a.one[c] && b.one[c]);
				// When both states survive, the one that differs from the ancestor is kept. With
				// ancestor 0 and s0 = s1 = true, s0 becomes false and s1 stays true.
				if (irreversible) {
					const bool t0 = s0 && !(anc0 && s1);
					s1 = s1 && !(!anc0 && s0);
					s0 = t0;
				}
				// When neither state survives, the node takes its parent's state if the parent
				// allows only one.
				const bool none = !s0 && !s1;
				n.zero[c] = s0 || (none && z0 && !z1);
				n.one[c] = s1 || (none && z1 && !z0);
			}
			settle(n.child[0], id);
			settle(n.child[1], id);
		};
		fill(0);
		settle(0, -1);

		std::string tables[2];
		// A width of 63 puts every character in one word, and a width of 3 spreads them over many.
		// Both must give the same sets and tables.
		const long widths[2] = {63, 3};
		for (int w = 0; w < 2; w++) {
			// Set before `build_tree`, which sizes the tree's sets from `bits`.
			bits = widths[w];
			host_tree t = build_tree(text.c_str());
			ASSERT_NE(t, nullptr) << th_error() << " in " << text;
			tables[w] = report(t.get(), guess.c_str(), irreversible);
			// Interior node numbers follow the pre-order of the oracle.
			std::vector<int> interior_ids;
			for (int id = 0; id < static_cast<int>(nodes.size()); id++) {
				if (nodes[static_cast<size_t>(id)].child[0] >= 0)
					interior_ids.push_back(id);
			}
			for (size_t k = 0; k < interior_ids.size(); k++) {
				const node* p = th_interior(t.get(), static_cast<long>(k) + 1);
				const scalar_node& n = nodes[static_cast<size_t>(interior_ids[k])];
				for (long c = 0; c < nchars; c++) {
					// Character c sits in word c / bits at bit c % bits + 1, so bit 0 is never
					// used. With bits = 3, character 4 is word 1, bit 2.
					const unsigned long mask = 1UL << (c % bits + 1);
					EXPECT_EQ((static_cast<unsigned long>(p->statezero[c / bits]) & mask) != 0, n.zero[static_cast<size_t>(c)])
						<< text << " guess " << guess << " node " << k + 1 << " char " << c + 1;
					EXPECT_EQ((static_cast<unsigned long>(p->stateone[c / bits]) & mask) != 0, n.one[static_cast<size_t>(c)])
						<< text << " guess " << guess << " node " << k + 1 << " char " << c + 1;
				}
			}
		}
		EXPECT_EQ(tables[0], tables[1]) << text;
	}
}

TEST_F(kestrum_test, CountAddsWeightsOnlyForStepCharacters)
{
	// 12 characters in groups of 5 give 3 words.
	bits = 5; // characters 1-5, 6-10, 11-12 in three words
	host_tree t = build_tree("(a=000000000000,b=000000000000)");
	ASSERT_NE(t, nullptr) << th_error();
	ASSERT_EQ(words, 3);
	for (long c = 0; c < chars; c++)
		weight[c] = c + 1;
	auto set_of = [](std::initializer_list<long> characters) {
		std::vector<long> set(static_cast<size_t>(words), 0);
		// Uses the same bit layout as the host: 1-based character c sits in word (c-1)/5 at bit
		// (c-1)%5 + 1.
		for (long c : characters)
			set[static_cast<size_t>((c - 1) / bits)] |= 1L << ((c - 1) % bits + 1);
		return set;
	};
	std::vector<long> stps = set_of({1, 5, 6, 12});
	std::vector<long> zeroanc = set_of({5, 7, 12});
	std::vector<long> numszero(12, 0), numsone(12, 0);
	count(stps.data(), zeroanc.data(), numszero.data(), numsone.data());
	// The counts add up over calls. Character 5 is in both sets, so it gives zero-count 2 × 5 =
	// 10. Character 1 is a step character not in `zeroanc`, so it gives one-count 2 × 1 = 2.
	// Character 7 is only in `zeroanc`, so it adds nothing.
	count(stps.data(), zeroanc.data(), numszero.data(), numsone.data());
	const std::vector<long> want_zero = {0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 24};
	const std::vector<long> want_one = {2, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(numszero, want_zero);
	EXPECT_EQ(numsone, want_one);
}

TEST_F(kestrum_test, CorrectLeavesTipsAlone)
{
	host_tree t = build_tree("(a=01,b=P?)");
	ASSERT_NE(t, nullptr) << th_error();
	node* b = th_tip(t.get(), "b");
	const long zero = b->statezero[0], one = b->stateone[0];
	std::vector<long> zeroanc(static_cast<size_t>(words), 0);
	// A tip keeps its observed sets, whatever the ancestor says.
	correct(b, th_fullset(), 1, zeroanc.data(), t->nodep);
	EXPECT_EQ(b->statezero[0], zero);
	EXPECT_EQ(b->stateone[0], one);
}

TEST_F(kestrum_test, StepTableOfTwentyThreeCharacters)
{
	host_tree t = build_tree(("(a=" + std::string(23, '0') + ",b=" + std::string(23, '1') + ")").c_str());
	ASSERT_NE(t, nullptr) << th_error();
	std::vector<long> numsteps(23);
	for (long k = 0; k < 23; k++) {
		numsteps[static_cast<size_t>(k)] = k + 1;
		// Every third character gets 100 added to its printed count. Character 4 (k = 3) prints 4
		// + 100 = 104.
		extras[k] = k % 3 == 0 ? 100 : 0;
	}
	struct heading {
		bool weights, irreversible;
		const char* line;
	};
	// The heading depends on both flags, but the numbers below it do not.
	const heading headings[] = {
		{false, true, " reversions in each character:"},
		{true, true, "weighted reversions in each character:"},
		{false, false, " polymorphisms in each character:"},
		{true, false, "weighted polymorphisms in each character:"},
	};
	for (const heading& h : headings) {
		memory_file out;
		outfile = out.get();
		writesteps(h.weights, h.irreversible, numsteps.data());
		// Characters are numbered from 1, so row 0 leaves the cell for 0 blank and character 1
		// prints 101 under column 1.
		EXPECT_EQ(out.text(), lines({
			h.line,
			"         0   1   2   3   4   5   6   7   8   9",
			"     *-----------------------------------------",
			"    0!     101   2   3 104   5   6 107   8   9",
			"   10! 110  11  12 113  14  15 116  17  18 119",
			"   20!  20  21 122  23                        ",
			"",
		}));
	}
}

// The state sets are made from two children per interior node: a tree
// that is not bifurcating ends the program through the host's exxit,
// naming the node, whichever walk meets it first. (A one-child root used
// to crash, a third child to drop out of the table without a word.)
struct non_binary_case {
	const char* label;
	const char* tree;
	const char* message;
};

class kestrum_non_binary : public kestrum_test, public ::testing::WithParamInterface<non_binary_case> {};

TEST_P(kestrum_non_binary, EveryWalkRefusesIt)
{
	const non_binary_case& c = GetParam();
	host_tree t = build_tree(c.tree);
	ASSERT_NE(t, nullptr) << th_error();
	std::vector<long> zeroanc(static_cast<size_t>(words)), oneanc(static_cast<size_t>(words));
	boolean unknown = 0;
	std::vector<long> dohyp(static_cast<size_t>(words));
	// Each walk reaches the state sets its own way. Every one must end the program with the same
	// message.
	const std::vector<std::pair<const char*, std::function<void()>>> walks = {
		{"hypstates", [&] { report(t.get(), "0", false); }},
		{"postorder", [&] { postorder(t->root); }},
		{"filltrav", [&] { filltrav(t->root); }},
		{"hyptrav", [&] {
			// `hyptrav` prints, so its output goes to /dev/null.
			outfile = fopen("/dev/null", "w");
			hyptrav(t->root, &unknown, dohyp.data(), th_fullset(), 0, "0", t->nodep, &pool_, zeroanc.data(),
				oneanc.data());
		}},
	};
	for (const auto& [name, walk] : walks) {
		SCOPED_TRACE(name);
		// `exit(0)` runs only if the walk returns, so exit code 255 shows that the walk ended the
		// program itself.
		EXPECT_EXIT((walk(), exit(0)), ::testing::ExitedWithCode(255), c.message);
	}
}

INSTANTIATE_TEST_SUITE_P(Trees, kestrum_non_binary, ::testing::Values(
	non_binary_case{"one_child_root", "((a=0,b=1))",
		"Error: node 1 has 1 child; parsimony state sets need two children at every interior node\\.\n"},
	non_binary_case{"three_child_root", "(a=0,b=1,c=P)", "Error: node 1 has 3 children;"},
	non_binary_case{"three_child_node", "((a=0,b=1,c=P),d=?)", "Error: node 2 has 3 children;"}),
	[](const ::testing::TestParamInfo<non_binary_case>& info) { return std::string(info.param.label); });

// The node sets of a single node are checked too.
TEST_F(kestrum_test, OneNodeCallsRefuseANonBinaryNode)
{
	host_tree t = build_tree("(a=0,b=1,c=P)");
	ASSERT_NE(t, nullptr) << th_error();
	std::vector<long> zeroanc(static_cast<size_t>(words));
	// Both calls get the same check as the whole-tree walks.
	EXPECT_EXIT((fillin(t->root), exit(0)), ::testing::ExitedWithCode(255), "Error: node 1 has 3 children;");
	EXPECT_EXIT((correct(t->root, th_fullset(), 0, zeroanc.data(), t->nodep), exit(0)),
		::testing::ExitedWithCode(255), "Error: node 1 has 3 children;");
}

// A factor or scale that no line can hold is refused before a row is
// drawn. Each call runs with an alarm: these drawings used to write '-'
// without end.
TEST_F(kestrum_test, DrawingsNoLineCanHoldEndThroughTheHost)
{
	host_tree t = build_tree("(a=0,b=1)");
	ASSERT_NE(t, nullptr) << th_error();
	const auto draw = [&](double f, double scale) {
		// If the drawing never ends, the alarm kills the child, so the exit code check fails
		// instead of the test hanging.
		alarm(10);
		outfile = fopen("/dev/null", "w");
		// A scale of 0 selects `ramulus` with factor f. Any other scale lays the tree out with f
		// and draws one line at that scale.
		if (scale == 0) {
			ramulus(f, 1, t->root);
		} else {
			long tipy = 1, fartemp = 0;
			coordinates(t->root, &tipy, f, &fartemp);
			drawline(1, scale, t->root);
		}
		exit(0);
	};
	// With f = 1e6 the branch to tip a would take 1.5e6 columns, over the 10000 limit.
	EXPECT_EXIT(draw(1e6, 0), ::testing::ExitedWithCode(255),
		"Error: the branch from node 1 to tip a would take 1\\.5e\\+06 columns; a drawing holds at most 10000");
	EXPECT_EXIT(draw(1e300, 0), ::testing::ExitedWithCode(255),
		"Error: node 1 is laid out at column 1e\\+300, row 2, which no line of the drawing can hold");
	EXPECT_EXIT(draw(HUGE_VAL, 0), ::testing::ExitedWithCode(255),
		"Error: node 1 is laid out at column inf, row 2, which no line of the drawing can hold");
	EXPECT_EXIT(draw(1.0, 1e300), ::testing::ExitedWithCode(255), "Error: the branch from node 1 to tip a would take");
	EXPECT_EXIT(draw(1.0, -HUGE_VAL), ::testing::ExitedWithCode(255),
		"Error: a drawing scale of -inf columns per unit cannot be drawn");
}

TEST_F(kestrum_test, NoTreePrintWritesOneLineEnd)
{
	host_tree t = build_tree("(a=0,b=1)");
	ASSERT_NE(t, nullptr) << th_error();
	memory_file out;
	outfile = out.get();
	// With printing switched off, the call writes only a line end.
	ramulus(1.0, 0, t->root);
	EXPECT_EQ(out.text(), "\n");
}

} // namespace
