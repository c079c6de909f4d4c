#include "common/scratch.h"
#include "utils/lfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

struct namingCase {
	const char* given;	// relative to a scratch folder
	const char* opened;
	const char* prefix;
};

TEST(LogNaming, LogEndingIsAddedUnlessTheExtensionIsExactlyLog) {
	const std::string dir = scratch::path("names");
	std::filesystem::create_directories(dir + "/out.x");
	const namingCase cases[] = {
		{"run", "run.log", "run"},
		{"run.log", "run.log", "run"},
		{"run.LOG", "run.LOG.log", "run.LOG"},
		{"run.", "run..log", "run."},
		{"out.x/run", "out.x/run.log", "out.x/run"},
		{"out.x/run.log", "out.x/run.log", "out.x/run"},
		{"out.x/run.txt", "out.x/run.txt.log", "out.x/run.txt"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.given);
		lfile log;
		ASSERT_TRUE(log.open(dir + "/" + c.given));
		EXPECT_EQ(log.name(), dir + "/" + c.opened);
		EXPECT_EQ(log.getPrefix(), dir + "/" + c.prefix);
		EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/" + c.opened));
	}
}

TEST(LogNaming, BeforeOpenAndOnFailure) {
	lfile log;
	EXPECT_EQ(log.getPrefix(), "");
	EXPECT_EQ(log.name(), "");
	const std::string missing = scratch::path("no_such_dir") + "/run";
	EXPECT_FALSE(log.open(missing));
	EXPECT_EQ(log.name(), missing + ".log");
}

TEST(LogNaming, ExistingLogIsTruncated) {
	const std::string name = scratch::path("old.log");
	scratch::spit(name, "stale content\n");
	lfile log;
	ASSERT_TRUE(log.open(name));
	log.printL("new");
	log.close();
	EXPECT_EQ(scratch::slurp(name), "new");
}

struct channelCase {
	const char* label;
	std::function<void(lfile&)> call;
	const char* screen;
	const char* file;
};

TEST(LogChannels, EachPrintReachesItsSides) {
	const channelCase cases[] = {
		{"print", [](lfile& l) { l.print("a"); }, "a", "a"},
		{"println", [](lfile& l) { l.println("a"); }, "a\n", "a\n"},
		{"println empty", [](lfile& l) { l.println(""); }, "\n", "\n"},
		{"printL", [](lfile& l) { l.printL("a"); }, "", "a"},
		{"printlnL", [](lfile& l) { l.printlnL("a"); }, "", "a\n"},
		{"printC", [](lfile& l) { l.printC("a"); }, "a", ""},
		{"printlnC", [](lfile& l) { l.printlnC("a"); }, "a\n", ""},
		{"warning", [](lfile& l) { l.warning("w"); }, "\nWARNING: w\n", "\nWARNING: w\n"},
		{"muted console", [](lfile& l) { l.muteC(); l.println("a"); l.warning("w"); }, "\nWARNING: w\n", "a\n\nWARNING: w\n"},
		{"muted file", [](lfile& l) { l.muteL(); l.println("a"); l.warning("w"); }, "a\n\nWARNING: w\n", ""},
		{"unmuted", [](lfile& l) { l.muteL(); l.muteC(); l.unmuteL(); l.unmuteC(); l.print("a"); }, "a", "a"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		const std::string name = scratch::path("channels.log");
		lfile log;
		ASSERT_TRUE(log.open(name));
		CaptureStdout();
		c.call(log);
		EXPECT_EQ(GetCapturedStdout(), c.screen);
		log.close();
		EXPECT_EQ(scratch::slurp(name), c.file);
	}
}

TEST(LogChannels, WritesBeforeOpenLeaveNoTrace) {
	const std::string name = scratch::path("late.log");
	lfile log;
	CaptureStdout();
	log.println("banner");
	EXPECT_EQ(GetCapturedStdout(), "banner\n");
	ASSERT_TRUE(log.open(name));
	log.printL("x");
	log.close();
	EXPECT_EQ(scratch::slurp(name), "x");
}

// A held log writes nothing to its file, which an earlier run may have
// left, until it is released; then what was written while it was held
// comes first. A run that ends while the log is held leaves the file as
// it was.
TEST(LogChannels, AHeldLogTouchesItsFileOnlyWhenReleased) {
	const std::string name = scratch::path("held.log");
	scratch::spit(name, "an earlier run");
	{
		lfile log;
		CaptureStdout();
		log.hold(name);
		log.println("mode");
		log.warning("careful");
		EXPECT_EQ(scratch::slurp(name), "an earlier run");
		ASSERT_TRUE(log.release());
		log.printlnL("after");
		log.close();
		GetCapturedStdout();
	}
	EXPECT_EQ(scratch::slurp(name), "mode\n\nWARNING: careful\nafter\n");

	scratch::spit(name, "an earlier run");
	EXPECT_EXIT(
		{
			scratch::stdoutToStderr();
			lfile log;
			log.hold(name);
			log.println("mode");
			log.error("refused before the files were checked");
		},
		testing::ExitedWithCode(1), "refused before the files were checked");
	EXPECT_EQ(scratch::slurp(name), "an earlier run");
}

bool isWarningBody(const std::string& s) {
	const std::string head = "thread ", middle = " warning ";
	if (s.size() < head.size() + 1 + middle.size() + 1 || s.compare(0, head.size(), head) != 0) return false;
	const char t = s[head.size()];
	if (t < '0' || t > '7' || s.compare(head.size() + 1, middle.size(), middle) != 0) return false;
	const std::string k = s.substr(head.size() + 1 + middle.size());
	return !k.empty() && k.find_first_not_of("0123456789") == std::string::npos;
}

// Number of messages when the text is nothing but whole messages of the
// form tag + "thread T warning K" + line end; -1 otherwise.
int countBlocks(const std::string& text, const std::string& tag) {
	int count = 0;
	size_t at = 0;
	while (at < text.size()) {
		if (text.compare(at, tag.size(), tag) != 0) return -1;
		at += tag.size();
		const size_t end = text.find('\n', at);
		if (end == std::string::npos || !isWarningBody(text.substr(at, end - at))) return -1;
		at = end + 1;
		++count;
	}
	return count;
}

TEST(LogChannels, ConcurrentWarningsAreNotInterleaved) {
	const std::string name = scratch::path("warnings.log");
	lfile log;
	ASSERT_TRUE(log.open(name));
	CaptureStdout();
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; ++t)
		threads.emplace_back([&log, t] {
			for (int k = 0; k < 200; ++k) log.warning("thread " + std::to_string(t) + " warning " + std::to_string(k));
		});
	for (auto& th : threads) th.join();
	const std::string screen = GetCapturedStdout();
	log.close();
	EXPECT_EQ(countBlocks(scratch::slurp(name), "\nWARNING: "), 1600);
	EXPECT_EQ(countBlocks(screen, "\nWARNING: "), 1600);
}

TEST(LogErrorDeathTest, BeforeOpenReachesTheScreenAndExitsOne) {
	EXPECT_EXIT(
		{
			scratch::stdoutToStderr();
			lfile log;
			log.muteC();
			log.error("no log yet");
		},
		testing::ExitedWithCode(1), "\nERROR: no log yet\n");
}

TEST(LogErrorDeathTest, AfterOpenTheMessageIsOnDisk) {
	const std::string name = scratch::path("fatal.log");
	EXPECT_EXIT(
		{
			scratch::stdoutToStderr();
			lfile log;
			if (!log.open(name)) std::_Exit(2);
			log.print("progress 10/20\r");
			log.error("bad thing");
		},
		testing::ExitedWithCode(1), "ERROR:.*bad thing");
	EXPECT_EQ(scratch::slurp(name), "progress 10/20\r\nERROR: bad thing\n");
}

TEST(LogErrorDeathTest, ErrorsFromManyThreadsAreReportedOnce) {
	const std::string name = scratch::path("racing.log");
	EXPECT_EXIT(
		{
			scratch::stdoutToStderr();
			if (!LOG.open(name)) std::_Exit(2);
			std::vector<std::thread> threads;
			for (int t = 0; t < 8; ++t) threads.emplace_back([t] { LOG.error("worker " + std::to_string(t) + " failed"); });
			for (auto& th : threads) th.join();
			std::_Exit(3);
		},
		testing::ExitedWithCode(1), "worker [0-7] failed");
	const std::string log = scratch::slurp(name);
	ASSERT_EQ(log.size(), std::string("\nERROR: worker 0 failed\n").size()) << log;
	EXPECT_EQ(log.substr(0, 15), "\nERROR: worker ");
	EXPECT_EQ(log.substr(16), " failed\n");
}

// A log that the disk refuses throws on the thread that wrote, as a failed
// output does: the run ends at the top, and the fault stays recorded. A
// write during the unwinding of another failure records it without
// throwing; later writes are dropped.
TEST(LogFailedWrite, ThrowsOnTheWritingThreadAndIsRecorded) {
	const std::string name = scratch::path("full.log");
	std::filesystem::create_symlink("/dev/full", name);
	const std::string message = "Impossible to write file [" + name + "], check disk space and writing permissions";
	lfile log;
	log.muteC();
	ASSERT_TRUE(log.open(name));
	EXPECT_EQ(log.fault(), "");
	try {
		log.println("progress");
		ADD_FAILURE() << "a failed write did not throw";
	} catch (const myException& e) {
		EXPECT_EQ(std::string(e.what()), message);
	}
	EXPECT_EQ(log.fault(), message);
	EXPECT_NO_THROW(log.println("dropped"));
	EXPECT_NO_THROW(log.warning("dropped too"));
	EXPECT_NO_THROW(log.close());

	lfile unwinding;
	unwinding.muteC();
	ASSERT_TRUE(unwinding.open(name));
	struct writesWhenDestroyed {
		lfile& log;
		~writesWhenDestroyed() { log.printlnL("while unwinding"); }
	};
	EXPECT_THROW(
		{
			writesWhenDestroyed guard{unwinding};
			throw myException("another failure");
		},
		myException);
	EXPECT_EQ(unwinding.fault(), message);
}

// The screen is held to the log's rule: a write its device refuses throws
// once on the writing thread and stays recorded; later writes are dropped.
TEST(LogFailedWriteDeathTest, TheScreenOnAFullDevice) {
	EXPECT_EXIT(
		{
			const int full = open("/dev/full", O_WRONLY);
			if (full < 0 || dup2(full, 1) < 0) std::_Exit(2);
			const std::string message = "Impossible to write the screen output to standard output, check disk space and writing permissions";
			lfile log;
			std::string thrown;
			try {
				log.println("progress");
			} catch (const myException& e) {
				thrown = e.what();
			}
			bool quiet = true;
			try {
				log.printlnC("dropped");
				log.warning("dropped too");
			} catch (const myException&) {
				quiet = false;
			}
			std::cerr << "thrown [" << thrown << "] recorded [" << log.fault() << "] quiet " << quiet << std::endl;
			std::_Exit(thrown == message && log.fault() == message && quiet ? 0 : 1);
		},
		testing::ExitedWithCode(0), "quiet 1");
}

// Several workers meeting the failed log together: each that wrote throws
// or finds the writes dropped, and the fault is recorded once.
TEST(LogFailedWrite, ManyThreadsRecordOneFault) {
	const std::string name = scratch::path("full_threads.log");
	std::filesystem::create_symlink("/dev/full", name);
	lfile log;
	log.muteC();
	ASSERT_TRUE(log.open(name));
	std::vector<std::thread> workers;
	std::atomic<int> thrown = 0;
	for (int t = 0; t < 8; ++t)
		workers.emplace_back([&] {
			try {
				log.warning("from a worker");
			} catch (const myException&) {
				thrown++;
			}
		});
	for (std::thread& w : workers) w.join();
	EXPECT_GE(thrown.load(), 1);
	EXPECT_NE(log.fault(), "");
}

// Written to a file, the screen stream has no colour codes, and the error
// also reaches standard error, so that a run whose output goes to a file
// still says why it stopped.
TEST(LogErrorDeathTest, ErrorReachesStandardErrorWhenTheScreenIsAFile) {
	const std::string screen = scratch::path("screen.out");
	EXPECT_EXIT(
		{
			if (std::freopen(screen.c_str(), "w", stdout) == nullptr) std::_Exit(2);
			lfile log;
			log.error("stopped here");
		},
		testing::ExitedWithCode(1), "ERROR: stopped here");
	EXPECT_EQ(scratch::slurp(screen), "\nERROR: stopped here\n");
}

}

// A refused command line (before any log) reaches both streams; colour
// codes of the banner and the help text stay off a screen that is a file.
TEST(LogErrorDeathTest, AlertReachesBothStreamsAndColoursOnlyATerminal) {
	const std::string screen = scratch::path("alert.out");
	EXPECT_EXIT(
		{
			if (std::freopen(screen.c_str(), "w", stdout) == nullptr) std::_Exit(2);
			lfile::alert("Phaser mode : refused");
			std::fputs(lfile::forScreen("\033[33mBasic options\033[0m: \033[1;32mok\033[0m \033[x\n").c_str(), stdout);
			std::fflush(stdout);
			std::_Exit(1);
		},
		testing::ExitedWithCode(1), "Phaser mode : refused");
	EXPECT_EQ(scratch::slurp(screen), "Phaser mode : refused\nBasic options: ok \033[x\n");
}
