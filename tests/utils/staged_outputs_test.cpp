#include "utils/staged_outputs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "common/scratch.h"
#include "utils/futils.h"
#include "utils/ofile.h"

namespace {

// The files of the run's prefix left in the folder of `file`.
int leftovers(const std::string& file) {
	int left = 0;
	for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
		left += entry.path().filename().string().rfind(".vorsken-", 0) == 0;
	return left;
}

bool writeStaged(const std::string& file, const std::string& bytes) {
	return staged_outputs::create(file, [&](const std::string& path) {
		scratch::spit(path, bytes);
		return true;
	});
}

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
	// Nor is the earlier file, kept until every move succeeded, left behind.
	EXPECT_EQ(leftovers(file), 0);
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
// result, and ends as the signal ends a process. Once the moves have begun
// the outputs are the run's: the signal no longer ends it, and the run
// ends with its own status.
TEST(StagedOutputsDeathTest, AStopSignalRemovesTheStagedFilesUntilTheMovesBegin) {
	for (const bool moved : {false, true})
		for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
			SCOPED_TRACE(std::string(moved ? "after" : "before") + " the moves, signal " + std::to_string(signal));
			const std::string file = scratch::path("stopped" + std::to_string(signal) + ".haps");
			scratch::spit(file, "earlier");
			EXPECT_EXIT(
				{
					staged_outputs::discardOnSignals();
					staged_outputs::enable();
					if (!writeStaged(file, "new")) std::_Exit(2);
					std::string failure;
					if (moved && !staged_outputs::commit(failure)) std::_Exit(3);
					// From a worker, as a signal may arrive while the workers run.
					std::thread([signal] { kill(getpid(), signal); }).join();
					if (!moved)
						for (;;) pause();
					// Time for the signal's thread to act on it, were it to.
					std::this_thread::sleep_for(std::chrono::milliseconds(300));
					std::_Exit(7);
				},
				[&](int status) { return moved ? WIFEXITED(status) && WEXITSTATUS(status) == 7 : WIFSIGNALED(status) && WTERMSIG(status) == signal; },
				"");
			EXPECT_EQ(scratch::slurp(file), moved ? "new" : "earlier");
			EXPECT_EQ(leftovers(file), 0);
		}
}

// A move that fails after others succeeded: the earlier files of those
// moved are put back, a file that had none is removed, and nothing of the
// run's prefix is left.
TEST(StagedOutputs, AFailedMovePutsTheEarlierFilesBack) {
	staged_outputs::enable();
	const std::string kept = scratch::path("kept.haps"), fresh = scratch::path("fresh.sample"), blocked = scratch::path("blocked.graph");
	const std::string linked = scratch::path("linked.haps");
	scratch::spit(kept, "earlier haplotypes");
	std::filesystem::create_symlink(kept, linked);
	ASSERT_TRUE(writeStaged(kept, "new haplotypes"));
	ASSERT_TRUE(writeStaged(linked, "new through the link"));
	ASSERT_TRUE(writeStaged(fresh, "new samples"));
	ASSERT_TRUE(writeStaged(blocked, "new graph"));
	// The destination becomes a folder after the check and the writing.
	std::filesystem::create_directory(blocked);
	std::string failure;
	EXPECT_FALSE(staged_outputs::commit(failure));
	EXPECT_EQ(failure, "Impossible to write file [" + blocked + "], check disk space and writing permissions; no output is replaced: [" + kept + "], [" +
	                       linked + "] and [" + fresh + "], moved before it, are put back as they were");
	EXPECT_EQ(scratch::slurp(kept), "earlier haplotypes");
	EXPECT_TRUE(std::filesystem::is_symlink(linked));
	EXPECT_EQ(std::filesystem::read_symlink(linked), kept);
	EXPECT_FALSE(std::filesystem::exists(fresh));
	EXPECT_TRUE(std::filesystem::is_directory(blocked));
	EXPECT_EQ(leftovers(kept), 0);
}

// A final name that the prefix would push past the folder's limit is
// staged under a name within it that keeps the ending; two such names with
// the same end stay apart.
TEST(StagedOutputs, LongNamesAreStagedWithinTheLimit) {
	staged_outputs::enable();
	const std::string first = scratch::path(std::string(230, 'a') + std::string(5, 'x') + ".haps.gz");
	const std::string second = scratch::path(std::string(230, 'b') + std::string(5, 'x') + ".haps.gz");
	const std::string folder = std::filesystem::path(first).parent_path().string();
	ASSERT_LE(std::filesystem::path(first).filename().string().size(), futils::nameLimit(folder));
	ASSERT_TRUE(writeStaged(first, "first"));
	ASSERT_TRUE(writeStaged(second, "second"));
	const std::string a = std::filesystem::path(staged_outputs::stage(first)).filename().string();
	const std::string b = std::filesystem::path(staged_outputs::stage(second)).filename().string();
	EXPECT_NE(a, b);
	for (const std::string& name : {a, b}) {
		EXPECT_LE(name.size(), futils::nameLimit(folder));
		EXPECT_EQ(name.rfind(".vorsken-", 0), 0u) << name;
		EXPECT_EQ(name.substr(name.size() - 13), "xxxxx.haps.gz");
	}
	std::string failure;
	ASSERT_TRUE(staged_outputs::commit(failure)) << failure;
	EXPECT_EQ(scratch::slurp(first), "first");
	EXPECT_EQ(scratch::slurp(second), "second");
	EXPECT_EQ(leftovers(first), 0);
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
