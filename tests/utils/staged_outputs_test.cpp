#include "utils/staged_outputs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "common/scratch.h"
#include "utils/futils.h"
#include "utils/ofile.h"

namespace {

// Staging is a switch of the whole process: these tests run in order in
// one executable of their own and turn it on once.
TEST(StagedOutputs, OffUntilEnabledThenMovedOnlyOnCommit) {
	const std::string direct = scratch::path("direct.txt");
	EXPECT_EQ(staged_outputs::stage(direct), direct);

	staged_outputs::enable();
	const std::string file = scratch::path("out.haps.gz");
	scratch::spit(file, "earlier result");
	{
		ofile F;
		ASSERT_TRUE(F.open(file, false, true));
		F << "new result\n";
		F.close();
	}
	// Until the run succeeds the earlier result stays, and the staged file
	// keeps the ending that chose the compression.
	EXPECT_EQ(scratch::slurp(file), "earlier result");
	const std::string staged = staged_outputs::stage(file);
	EXPECT_NE(staged, file);
	EXPECT_EQ(std::filesystem::path(staged).parent_path(), std::filesystem::path(file).parent_path());
	EXPECT_EQ(staged.substr(staged.size() - 8), ".haps.gz");
	std::string failed;
	ASSERT_TRUE(staged_outputs::commit(failed));
	EXPECT_FALSE(std::filesystem::exists(staged));
	EXPECT_NE(scratch::slurp(file), "earlier result");
}

TEST(StagedOutputs, DiscardLeavesTheEarlierFilesAndNoTemporary) {
	staged_outputs::enable();
	const std::string file = scratch::path("run.sample");
	scratch::spit(file, "earlier");
	const std::string staged = staged_outputs::stage(file);
	scratch::spit(staged, "half-writ");
	staged_outputs::discard();
	EXPECT_EQ(scratch::slurp(file), "earlier");
	EXPECT_FALSE(std::filesystem::exists(staged));
	std::string failed;
	EXPECT_TRUE(staged_outputs::commit(failed));
	EXPECT_EQ(scratch::slurp(file), "earlier");
}

// A run stopped by a signal removes what it staged, leaves the earlier
// result, and ends as the signal ends a process.
TEST(StagedOutputsDeathTest, AStopSignalRemovesTheStagedFiles) {
	for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
		const std::string file = scratch::path("stopped" + std::to_string(signal) + ".haps");
		scratch::spit(file, "earlier");
		EXPECT_EXIT(
			{
				staged_outputs::discardOnSignals();
				staged_outputs::enable();
				const bool made = staged_outputs::create(file, [](const std::string& path) {
					scratch::spit(path, "half-writ");
					return true;
				});
				if (!made) std::_Exit(2);
				// From a worker, as a signal may arrive while the workers run.
				std::thread([signal] { kill(getpid(), signal); }).join();
				for (;;) pause();
			},
			testing::KilledBySignal(signal), "");
		EXPECT_EQ(scratch::slurp(file), "earlier");
		for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
			EXPECT_NE(entry.path().filename().string().rfind(".vorsken-", 0), 0u) << entry.path();
	}
}

// create opens the staged name, once per final name, and passes on the
// opener's failure.
TEST(StagedOutputs, CreateOpensTheStagedName) {
	staged_outputs::enable();
	const std::string file = scratch::path("created.haps");
	std::string opened;
	EXPECT_TRUE(staged_outputs::create(file, [&](const std::string& path) {
		opened = path;
		return true;
	}));
	EXPECT_EQ(opened, staged_outputs::stage(file));
	EXPECT_NE(opened, file);
	EXPECT_FALSE(staged_outputs::create(file, [](const std::string&) { return false; }));
	staged_outputs::discard();
}

TEST(StagedOutputs, DevicesAreWrittenDirectly) {
	staged_outputs::enable();
	EXPECT_EQ(staged_outputs::stage("/dev/null"), "/dev/null");
}

TEST(StagedOutputs, CanWriteCreatesNothing) {
	const std::string dir = scratch::path("folder");
	std::filesystem::create_directories(dir);
	EXPECT_TRUE(futils::canWrite(dir + "/new.haps"));
	EXPECT_FALSE(std::filesystem::exists(dir + "/new.haps"));
	scratch::spit(dir + "/old.haps", "kept");
	EXPECT_TRUE(futils::canWrite(dir + "/old.haps"));
	EXPECT_EQ(scratch::slurp(dir + "/old.haps"), "kept");
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
	EXPECT_FALSE(futils::canWrite(dir));
	EXPECT_FALSE(futils::canWrite(dir + "/no-such-folder/x.haps"));
}

}  // namespace
