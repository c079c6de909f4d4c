// The graph builder stage: job order whatever the thread count, the
// identity fields of each unit, and the records it refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/builder.h"
#include "stage_test_helpers.h"
#include "utils/lfile.h"

using namespace stagetest;

TEST(Builder, GraphsComeOutInJobOrderWhateverTheThreadCount) {
	// Mutes the log around the builds and unmutes it at the end of the test.
	LOG.muteC();
	// Compares a one-thread build of this panel with builds on 3, 8 and 20 threads, and checks
	// that the one-thread build gives one graph per job, in job order.
	auto p = makePanel(300, 6, 17);
	auto one = buildGraphs(*p, 1);
	ASSERT_EQ(one.size(), p->jobs.size());
	for (size_t k = 0; k < one.size(); k++) {
		ASSERT_NE(one[k], nullptr);
		// Graph k must be named after the panel sample that job k gives as idx_child, so any
		// reordering between jobs and graphs shows up here.
		EXPECT_EQ(one[k]->name, p->reader.IDs[p->jobs[k].at("idx_child")]) << "job " << k;
	}
	for (const int threads : {3, 8, 20}) {
		auto many = buildGraphs(*p, threads);
		// compareGraphs returns an empty string when the two lists match, so any other text is the
		// difference, and it is reported with the thread count.
		EXPECT_EQ(compareGraphs(one, many), "") << threads << " threads";
		// The caller owns the built graphs and frees each list with deleteGraphs, the
		// multi-threaded ones inside the loop.
		deleteGraphs(many);
	}
	deleteGraphs(one);
	LOG.unmuteC();
}

TEST(Builder, IdentityOfEachUnit) {
	auto p = makePanel(120, 2, 5);
	LOG.muteC();
	auto graphs = buildGraphs(*p, 2);
	LOG.unmuteC();
	// This panel yields five jobs: a trio, a mother-only duo, two unrelated samples and one
	// haploid sample, in that order.
	ASSERT_EQ(graphs.size(), 5u);
	const genotype_reader& R = p->reader;

	const genotype_graph& trio = *graphs[0];
	EXPECT_EQ(trio.slots(), 4);
	EXPECT_EQ(trio.name, "kid");
	// index is the sample's position in the panel, while its properties are taken from
	// R.Properties[2], so the two do not share a numbering.
	EXPECT_EQ(trio.index, 102);
	EXPECT_EQ(trio.properties, R.Properties[2]);
	EXPECT_EQ(trio.famID, 0);
	EXPECT_EQ(trio.fname, "dad");
	// fmain and mmain follow the job's main_father and main_mother flags, not whether the parent
	// is present.
	EXPECT_TRUE(trio.fmain);      // main_father 1
	EXPECT_EQ(trio.findex, 100);
	EXPECT_EQ(trio.fproperties, R.Properties[0]);
	EXPECT_EQ(trio.mname, "mum");
	EXPECT_FALSE(trio.mmain);     // main_mother 0
	EXPECT_EQ(trio.mindex, 101);

	// A duo through the mother: the father fields keep a new record's values.
	const genotype_graph& duo = *graphs[1];
	EXPECT_EQ(duo.slots(), 3);
	EXPECT_EQ(duo.name, "duo_kid");
	EXPECT_EQ(duo.mname, "duo_mum");
	EXPECT_TRUE(duo.mmain);
	EXPECT_EQ(duo.mindex, 103);
	EXPECT_EQ(duo.mproperties, R.Properties[3]);
	EXPECT_EQ(duo.fname, "0");
	EXPECT_FALSE(duo.fmain);
	EXPECT_EQ(duo.findex, -1);

	// The first unrelated sample has a scaffold, the second none.
	EXPECT_EQ(graphs[2]->type, unit_type::unrelated);
	EXPECT_TRUE(graphs[2]->scaffolded);
	EXPECT_EQ(graphs[3]->type, unit_type::unrelated);
	EXPECT_FALSE(graphs[3]->scaffolded);
	EXPECT_EQ(graphs[4]->type, unit_type::haploid);
	EXPECT_EQ(graphs[4]->name, "male");
	// famID counts units from 0, so the fifth graph has famID 4.
	EXPECT_EQ(graphs[4]->famID, 4);
	deleteGraphs(graphs);
}

TEST(Builder, NoRecordNoGraph) {
	// The empty line, the closing count 0/0 and the empty line.
	auto p = makePanel(60, 1, 9);
	// With no jobs there is nothing to build, but the progress lines are still printed.
	const job_list none;
	testing::internal::CaptureStdout();
	EXPECT_TRUE(build_graphs(p->reader, none, 4).empty());
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\rBuilding graphs [0/0]\n");
}

TEST(Builder, RefusesRecordsItCannotBuild) {
	auto p = makePanel(40, 3, 2);
	// n is the panel size; the messages below quote it, and a child index equal to n is the first
	// one out of range.
	const int n = static_cast<int>(p->reader.IDs.size());
	struct bad {
		const char* what;
		std::map<std::string, int> job;
		std::string message;
	};
	// record takes the type first and idx_child second; here the "type" key is removed to test a
	// record that lacks it.
	std::map<std::string, int> noType = record(2, 5, -1, -1, -1, -1);
	noType.erase("type");
	const bad cases[] = {
		{"unknown type", record(5, 5, -1, -1, -1, -1), "Builder: Unknown type of Genotype"},
		{"duo without parent", record(3, 4, -1, -1, -1, -1),
		 "Builder: job record of type 3 names sample -1 as idx_mother, outside the panel of " + std::to_string(n) + " samples"},
		{"trio without father", record(4, 2, -1, 1, -1, 1),
		 "Builder: job record of type 4 names sample -1 as idx_father, outside the panel of " + std::to_string(n) + " samples"},
		{"child past the panel", record(2, n, -1, -1, -1, -1),
		 "Builder: job record of type 2 names sample " + std::to_string(n) + " as idx_child, outside the panel of "
			 + std::to_string(n) + " samples"},
		{"record without type", noType, "Builder: job record without the key [type]"},
	};
	LOG.muteC();
	for (const bad& c : cases) {
		for (const int threads : {1, 3}) {
			SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
			// The bad record among good ones: its failure reaches the caller.
			job_list jobs = p->jobs;
			// Each bad record is placed both third and last, so it must be refused in the middle
			// of the jobs as well as at the end, on one thread or several.
			jobs.insert(jobs.begin() + 2, c.job);
			jobs.push_back(c.job);
			// The exception must be a myException carrying exactly this message, not just any
			// failure.
			EXPECT_THAT([&] { build_graphs(p->reader, jobs, threads); },
			            ::testing::ThrowsMessage<myException>(::testing::StrEq(c.message)));
		}
	}
	LOG.unmuteC();
}
