// Group-label lists: distinct labels of the individuals, list files
// (comments, blank lines, long lines, typed entries) and their capacities,
// and the status calls made to the host.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "grouplists.h"
#include "matrix_helpers.h"
#include "test_host.h"

using namespace matrix_test;

namespace {

// Owns the label copies a module function hands back.
struct Labels {
	// One slot for each label the module may hand back; slots it never fills stay null, and count
	// is set by the test from the module's return value.
	std::vector<char*> slots;
	int count = 0;
	explicit Labels(std::size_t room) : slots(room, nullptr) {}
	// Every slot is released with std::free, so the unfilled ones cost nothing: free of a null
	// pointer does nothing.
	~Labels()
	{
		for (char* s : slots)
			std::free(s);
	}
	// A copy would free the same strings a second time.
	Labels(const Labels&) = delete;
	Labels& operator=(const Labels&) = delete;
	// Reads only the first count slots, so the room left over beyond what the module filled is
	// never touched.
	[[nodiscard]] std::vector<std::string> strings() const
	{
		return std::vector<std::string>(slots.begin(), slots.begin() + count);
	}
};

// Records of the individuals, labels given as (label, ignore).
struct Sample {
	std::vector<std::string> labels;
	std::vector<Indiv> records;
	std::vector<Indiv*> pointers;
	// Each pair is a label and the record's ignore field, which the module calls below treat as
	// "skip this individual" when nonzero.
	explicit Sample(const std::vector<std::pair<std::string, int>>& people)
	{
		// All labels are stored before any pointer into them is taken, since a later push_back
		// could move the strings and leave the records pointing into freed buffers.
		for (const auto& p : people)
			labels.push_back(p.first);
		for (std::size_t i = 0; i < people.size(); i++)
			records.push_back(Indiv{ labels[i].data(), people[i].second });
		// Pointers are taken only once records is complete, for the same reason.
		for (auto& r : records)
			pointers.push_back(&r);
	}
	// The Indiv** form that the module calls take.
	Indiv** data() { return pointers.data(); }
	int size() const { return static_cast<int>(pointers.size()); }
};

// For example, 42 gives "p42\n", one entry per line for the capacity tests.
std::string numbered_line(int i)
{
	std::string line = "p";
	line += std::to_string(i);
	line += '\n';
	return line;
}

// The module calls take a non-const char*; the pointer stays good only while s lives and is not
// changed.
char* name(std::string& s)
{
	return s.data();
}

} // namespace

// A '#' counts as a comment only as the first non-blank character, so "pop#2" is an entry; lines
// holding only spaces and tabs are skipped; the unterminated last line still counts.
TEST(Grouplists, LoadlistSkipsCommentsAndBlankLinesAndKeepsFirstTokens)
{
	// Relative file names below land in a fresh temporary directory that is removed when the test
	// ends.
	ScratchDir dir;
	std::string path = "pops.txt";
	write_file(path, "# header line\n"
					 "\n"
					 "   \t  \n"
					 "pop1 extra\n"
					 "  #indented comment\n"
					 "pop#2\n"
					 "pop3"); // no line end at the end of the file
	Labels list(8);
	list.count = loadlist(list.slots.data(), name(path));
	EXPECT_EQ(list.strings(), (std::vector<std::string>{ "pop1", "pop#2", "pop3" }));

	// A null file name gives an empty list.
	EXPECT_EQ(loadlist(list.slots.data(), nullptr), 0);
}

// Lines beyond the old 511-character reads come in whole: no second,
// spurious entry made of a line's tail.
TEST(Grouplists, LongLinesAreReadWhole)
{
	ScratchDir dir;
	std::string path = "long.txt";
	std::string long_label(700, 'x');
	// The token starts after 520 spaces, and the next line's second token sits after 600, so both
	// lie past 511 characters.
	std::string padded = std::string(520, ' ') + "popA";
	std::string tail_token = "popB " + std::string(600, ' ') + "ignored";
	write_file(path, long_label + " second\n" + padded + "\n" + tail_token + "\n");
	Labels list(8);
	list.count = loadlist(list.slots.data(), name(path));
	EXPECT_EQ(list.strings(), (std::vector<std::string>{ long_label, "popA", "popB" }));
}

// Each type is the number that begins the second field plus the offset 10: "3" gives 13, "-4"
// gives 6, "x7" has no leading number and gives 10, and "12abc" gives 22.
TEST(Grouplists, TypedListAddsTheOffset)
{
	ScratchDir dir;
	std::string path = "typed.txt";
	write_file(path, "# name type\npop1 3\n\npop2 -4 more\npop3 x7\npop4 12abc\n");
	Labels list(8);
	std::vector<int> types(8, -1);
	list.count = loadlist_type(list.slots.data(), name(path), types.data(), 10);
	EXPECT_EQ(list.strings(), (std::vector<std::string>{ "pop1", "pop2", "pop3", "pop4" }));
	EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 4), (std::vector<int>{ 13, 6, 10, 22 }));
	// Only the entries read are written; the fifth type keeps its marker.
	EXPECT_EQ(types[4], -1);
}

TEST(Grouplists, FullCapacityIsAccepted)
{
	ScratchDir dir;
	std::string path = "two.txt";
	// Two entries in room for two is accepted, and the comment line does not count toward the
	// limit.
	write_file(path, "a 1\n# not counted\nb 2\n");
	Labels list(2);
	list.count = loadlist_n(list.slots.data(), 2, name(path));
	EXPECT_EQ(list.strings(), (std::vector<std::string>{ "a", "b" }));

	Labels typed(2);
	int types[2];
	typed.count = loadlist_type_n(typed.slots.data(), 2, name(path), types, 0);
	EXPECT_EQ(typed.count, 2);

	std::string many = "many.txt";
	std::string text;
	for (int i = 0; i < GROUPLISTS_LOADLIST_CAPACITY; i++)
		text += numbered_line(i);
	write_file(many, text);
	Labels all(GROUPLISTS_LOADLIST_CAPACITY);
	all.count = loadlist(all.slots.data(), name(many));
	EXPECT_EQ(all.count, GROUPLISTS_LOADLIST_CAPACITY);
	// The last slot holds the last line's label, so no entry was lost at the limit.
	EXPECT_EQ(std::string(all.slots.back()) + "\n", numbered_line(GROUPLISTS_LOADLIST_CAPACITY - 1));
}

TEST(GrouplistsDeathTest, ListFileErrorsEndTheProgram)
{
	ScratchDir dir;
	std::string three = "three.txt";
	write_file(three, "a 1\n\nb 2\nc 3\n");
	char* slots[3];
	int types[3];
	EXPECT_EXIT(loadlist_n(slots, 2, name(three)), testing::ExitedWithCode(1),
		"\\(loadlist\\) list file three.txt line 4: more than 2 entries");
	EXPECT_EXIT(loadlist_type_n(slots, 2, name(three), types, 0), testing::ExitedWithCode(1),
		"\\(loadlist_type\\) list file three.txt line 4: more than 2 entries");

	std::string over = "over.txt";
	std::string text;
	for (int i = 0; i <= GROUPLISTS_LOADLIST_CAPACITY; i++)
		text += numbered_line(i);
	write_file(over, text);
	// One slot past the capacity, so even a store of the extra entry stays inside the vector.
	std::vector<char*> room(GROUPLISTS_LOADLIST_CAPACITY + 1);
	EXPECT_EXIT(loadlist(room.data(), name(over)), testing::ExitedWithCode(1), "more than 10000 entries");

	std::string shortline = "short.txt";
	// The second line lacks the type field that typed lists need.
	write_file(shortline, "pop0 1\npop1\n");
	EXPECT_EXIT(loadlist_type(slots, name(shortline), types, 10), testing::ExitedWithCode(1), "bad listname: pop1\n");
	EXPECT_EXIT(loadlist_type_n(slots, 3, name(shortline), types, 10), testing::ExitedWithCode(1),
		"\\(loadlist_type\\) list file short.txt line 2: bad listname: pop1\n");

	// A NUL hides the rest of its line from the token reader.
	std::string nul = "nul.txt";
	write_file(nul, std::string("pop0 1\n# comment\npopA") + '\0' + "popB 2\n");
	EXPECT_EXIT(loadlist(slots, name(nul)), testing::ExitedWithCode(1),
		"\\(grouplists\\) list file nul.txt line 3: a NUL byte in the line");
	EXPECT_EXIT(loadlist_type(slots, name(nul), types, 0), testing::ExitedWithCode(1), "nul.txt line 3: a NUL byte");
	EXPECT_EXIT(seteglist(nullptr, 0, name(nul)), testing::ExitedWithCode(1), "nul.txt line 3: a NUL byte");

	std::string huge = "huge.txt";
	// With offset 1 the sum passes the largest int; with offset 0 the next value is already past
	// it.
	write_file(huge, "pop0 2147483647\n");
	EXPECT_EXIT(loadlist_type(slots, name(huge), types, 1), testing::ExitedWithCode(1),
		"\\(loadlist_type\\) list file huge.txt line 1: type 2147483647 out of range");
	write_file(huge, "pop0 99999999999\n");
	EXPECT_EXIT(loadlist_type(slots, name(huge), types, 0), testing::ExitedWithCode(1), "out of range");

	std::string missing = "missing.txt";
	EXPECT_EXIT(loadlist(slots, name(missing)), testing::ExitedWithCode(1), "cannot open missing.txt");
}

TEST(Grouplists, DistinctLabelsInFirstSeenOrder)
{
	// Labels keep the order of first appearance, and the repeated "A" gives no second entry.
	Sample people({ { "A", 0 }, { "B", 0 }, { "A", 0 }, { "C", 0 } });
	Labels list(3);
	list.count = makeeglist(list.slots.data(), 3, people.data(), people.size());
	EXPECT_EQ(list.strings(), (std::vector<std::string>{ "A", "B", "C" }));
	// copies, not the records' own strings
	EXPECT_NE(list.slots[0], people.records[0].egroup);

	Sample some_ignored({ { "X", 1 }, { "A", 0 }, { "Y", 2 }, { "A", 0 }, { "B", 0 } });
	Labels kept(5), all(5);
	// makeeglist leaves out individuals whose ignore field is nonzero; mkeglist keeps them, so "X"
	// and "Y" appear only in the second list.
	kept.count = makeeglist(kept.slots.data(), 5, some_ignored.data(), some_ignored.size());
	all.count = mkeglist(some_ignored.data(), some_ignored.size(), all.slots.data());
	EXPECT_EQ(kept.strings(), (std::vector<std::string>{ "A", "B" }));
	EXPECT_EQ(all.strings(), (std::vector<std::string>{ "X", "A", "Y", "B" }));

	Labels exact(2);
	Sample two({ { "P", 0 }, { "Q", 1 }, { "P", 0 } });
	// The ignored "Q" still counts for mkeglist_n, filling exactly the two slots.
	exact.count = mkeglist_n(two.data(), two.size(), exact.slots.data(), 2);
	EXPECT_EQ(exact.strings(), (std::vector<std::string>{ "P", "Q" }));
}

TEST(GrouplistsDeathTest, TooManyGroupsEndTheProgram)
{
	Sample people({ { "A", 0 }, { "B", 0 }, { "A", 0 }, { "C", 0 } });
	char* slots[4];
	// the first line goes to standard output: joined to the error stream here
	EXPECT_EXIT((dup2(2, 1), makeeglist(slots, 2, people.data(), people.size())), testing::ExitedWithCode(1),
		"number of populations too large.  Increase maxpops if you wish\n"
		"\\(makeeglist\\) You really want to analyse more than 2 populations\\?\n");
	// Three distinct labels in room for two.
	EXPECT_EXIT(mkeglist_n(people.data(), people.size(), slots, 2), testing::ExitedWithCode(1),
		"\\(mkeglist\\) more than 2 groups");
}

TEST(Grouplists, StatusCallsFollowTheFile)
{
	ScratchDir dir;
	Sample people({ { "pop1", 0 }, { "pop2", 0 }, { "pop1", 1 } });
	std::string path = "status.txt";
	// One status call per entry line, with the first token as label: "x" after "pop2" is ignored,
	// and "nobody" is still reported though nobody carries it.
	write_file(path, "#skip\npop2 x\n\npop1\nnobody\n");

	testhost_reset();
	seteglist(people.data(), people.size(), name(path));
	ASSERT_EQ(testhost_status_calls(), 3);
	const char* expected[] = { "pop2", "pop1", "nobody" };
	// Number of individuals carrying each label: "pop1" counts 2 though one of its records has a
	// nonzero ignore field.
	const int matched[] = { 1, 2, 0 };
	for (int i = 0; i < 3; i++) {
		const testhost_status_call* c = testhost_status_call_at(i);
		EXPECT_STREQ(c->label, expected[i]);
		EXPECT_EQ(c->with_value, 0);
		EXPECT_EQ(c->matched, matched[i]);
	}

	testhost_reset();
	// The v form passes its value with every call and marks it present.
	seteglistv(people.data(), people.size(), name(path), 7);
	ASSERT_EQ(testhost_status_calls(), 3);
	for (int i = 0; i < 3; i++) {
		EXPECT_STREQ(testhost_status_call_at(i)->label, expected[i]);
		EXPECT_EQ(testhost_status_call_at(i)->value, 7);
		EXPECT_EQ(testhost_status_call_at(i)->with_value, 1);
	}
}

TEST(Grouplists, StatusWithoutAFile)
{
	Sample people({ { "pop1", 0 }, { "pop2", 0 } });
	testhost_reset();
	// With no file, the plain form makes no call at all.
	seteglist(people.data(), people.size(), nullptr);
	EXPECT_EQ(testhost_status_calls(), 0);

	// The v form still makes one call, with no label, matched by both individuals.
	seteglistv(people.data(), people.size(), nullptr, -3);
	ASSERT_EQ(testhost_status_calls(), 1);
	const testhost_status_call* c = testhost_status_call_at(0);
	EXPECT_EQ(c->has_label, 0);
	EXPECT_EQ(c->value, -3);
	EXPECT_EQ(c->with_value, 1);
	EXPECT_EQ(c->matched, 2);
}
