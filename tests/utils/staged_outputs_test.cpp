#include "utils/staged_outputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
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

// Writes `bytes` through the descriptor that create gives.
bool writeStaged(const std::string& file, const std::string& bytes) {
	const int fd = staged_outputs::create(file);
	if (fd < 0) return false;
	const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
	return ::close(fd) == 0 && written;
}

// Staging is a switch of the whole process: these tests run in order in
// one executable of their own and turn it on once.
TEST(StagedOutputs, OffUntilEnabledThenMovedOnlyOnCommit) {
	const std::string direct = scratch::path("direct.txt");
	ASSERT_TRUE(writeStaged(direct, "direct"));
	EXPECT_EQ(staged_outputs::stagedName(direct), "");
	EXPECT_EQ(scratch::slurp(direct), "direct");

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
	const std::string staged = staged_outputs::stagedName(file);
	EXPECT_NE(staged, "");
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
	ASSERT_TRUE(writeStaged(file, "half-writ"));
	const std::string staged = staged_outputs::stagedName(file);
	EXPECT_EQ(scratch::slurp(staged), "half-writ");
	EXPECT_EQ(staged_outputs::discard(), "");
	EXPECT_EQ(scratch::slurp(file), "earlier");
	EXPECT_FALSE(std::filesystem::exists(staged));
	std::string failed;
	EXPECT_TRUE(staged_outputs::commit(failed));
	EXPECT_EQ(scratch::slurp(file), "earlier");
}

// A name of the run that cannot be removed (its folder no longer takes
// changes) is named with the reason, never left behind without a word.
// Root removes anything: the child gives it up.
TEST(StagedOutputs, ANameThatCannotBeRemovedIsNamed) {
	if (::geteuid() != 0) GTEST_SKIP() << "taking another user's part takes root";
	const std::string dir = scratch::path("locked");
	std::filesystem::create_directory(dir);
	::chmod(std::filesystem::path(dir).parent_path().c_str(), 0755);
	ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
	const pid_t child = ::fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
		staged_outputs::enable();
		if (!writeStaged(dir + "/out.haps", "half")) ::_exit(3);
		const std::string staged = staged_outputs::stagedName(dir + "/out.haps");
		::chmod(dir.c_str(), 0555);
		const std::string said = staged_outputs::discard();
		::_exit(said == "; [" + staged + "] (Permission denied), a name made by the run, could not be removed" ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(::waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	::chmod(dir.c_str(), 0755);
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
	const std::string a = std::filesystem::path(staged_outputs::stagedName(first)).filename().string();
	const std::string b = std::filesystem::path(staged_outputs::stagedName(second)).filename().string();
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

// The staged file is written through the descriptor that made it: a name
// swapped for a link meanwhile (another process may write in the folder)
// is neither written through, nor opened again, nor moved into place, nor
// removed.
TEST(StagedOutputs, AStagedNameSwappedForALinkIsNeverWrittenThroughNorMoved) {
	staged_outputs::enable();
	const std::string file = scratch::path("swapped.sample"), victim = scratch::path("swap-victim.txt");
	scratch::spit(file, "earlier");
	scratch::spit(victim, "not to be written");
	const int fd = staged_outputs::create(file);
	ASSERT_GE(fd, 0);
	const std::string staged = staged_outputs::stagedName(file);
	std::filesystem::remove(staged);
	std::filesystem::create_symlink(victim, staged);
	ASSERT_EQ(::write(fd, "new", 3), 3);
	::close(fd);
	EXPECT_EQ(staged_outputs::create(file), -1);
	std::string failure;
	EXPECT_FALSE(staged_outputs::commit(failure));
	EXPECT_EQ(failure, "Impossible to write file [" + file + "]: its staged file [" + staged + "] was replaced by another file while the run went on");
	EXPECT_EQ(scratch::slurp(file), "earlier");
	EXPECT_EQ(scratch::slurp(victim), "not to be written");
	EXPECT_TRUE(std::filesystem::is_symlink(staged));
	std::filesystem::remove(staged);
	EXPECT_EQ(leftovers(file), 0);
}

// A staged file removed and a file made again at its name, with the
// maker's bytes: the new file could take the freed inode number (ext4
// gives it at once) and pass for the run's own, but the run holds its file
// open, so the number stays taken and the new file is told apart. Neither
// it nor anything else reaches the output name.
TEST(StagedOutputs, AStagedFileMadeAgainIsNotTakenForTheRuns) {
	staged_outputs::enable();
	const std::string file = scratch::path("remade.haps");
	scratch::spit(file, "earlier");
	ASSERT_TRUE(writeStaged(file, "the run's"));
	const std::string staged = staged_outputs::stagedName(file);
	struct stat made {}, remade {};
	ASSERT_EQ(::stat(staged.c_str(), &made), 0);
	std::filesystem::remove(staged);
	scratch::spit(staged, "another's");
	// Where the file system gives the freed inode number to the new file
	// (ext4 does at once), only the handle's generation tells them apart.
	ASSERT_EQ(::stat(staged.c_str(), &remade), 0);
	RecordProperty("inode_reused", made.st_ino == remade.st_ino ? "yes" : "no");
	std::string failure;
	EXPECT_FALSE(staged_outputs::commit(failure));
	EXPECT_EQ(failure, "Impossible to write file [" + file + "]: its staged file [" + staged + "] was replaced by another file while the run went on");
	EXPECT_EQ(scratch::slurp(file), "earlier");
	EXPECT_EQ(scratch::slurp(staged), "another's");
	std::filesystem::remove(staged);
}

// Opened a second time, the staged file starts again from empty.
TEST(StagedOutputs, ASecondCreateOpensTheSameStagedFileFromTheStart) {
	staged_outputs::enable();
	const std::string file = scratch::path("twice.haps");
	ASSERT_TRUE(writeStaged(file, "first, longer"));
	const std::string staged = staged_outputs::stagedName(file);
	ASSERT_TRUE(writeStaged(file, "second"));
	EXPECT_EQ(staged_outputs::stagedName(file), staged);
	std::string failure;
	ASSERT_TRUE(staged_outputs::commit(failure)) << failure;
	EXPECT_EQ(scratch::slurp(file), "second");
}

// The run's names are predictable: a link planted at one beforehand is
// neither written through nor removed, and the run takes another name, for
// its staged files and for the earlier files it keeps.
TEST(StagedOutputs, NamesThatAreTakenAreNeverWrittenThrough) {
	staged_outputs::enable();
	const std::string file = scratch::path("planted.haps"), victim = scratch::path("victim.txt");
	const std::string folder = std::filesystem::path(file).parent_path().string() + "/";
	const std::string pid = std::to_string(getpid());
	scratch::spit(victim, "not to be written");
	scratch::spit(file, "earlier");
	const std::vector<std::string> planted = {folder + ".vorsken-" + pid + "-planted.haps", folder + ".vorsken-" + pid + ".earlier-planted.haps"};
	for (const std::string& link : planted) std::filesystem::create_symlink(victim, link);
	ASSERT_TRUE(writeStaged(file, "new"));
	EXPECT_EQ(planted.end(), std::find(planted.begin(), planted.end(), staged_outputs::stagedName(file)));
	std::string failure;
	ASSERT_TRUE(staged_outputs::commit(failure)) << failure;
	EXPECT_EQ(scratch::slurp(file), "new");
	EXPECT_EQ(scratch::slurp(victim), "not to be written");
	for (const std::string& link : planted) {
		EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
		std::filesystem::remove(link);
	}
	EXPECT_EQ(leftovers(file), 0);
}

// An output name that is a link is followed: the file it names is
// written, made when the link dangles, and the link stays a link.
TEST(StagedOutputs, LinksAreFollowed) {
	staged_outputs::enable();
	const std::string folder = scratch::path("linked");
	std::filesystem::create_directories(folder + "/data");
	scratch::spit(folder + "/data/old.haps", "earlier");
	std::filesystem::create_symlink("data/old.haps", folder + "/old.haps");
	std::filesystem::create_symlink("data/new.haps", folder + "/new.haps");
	ASSERT_TRUE(writeStaged(folder + "/old.haps", "new old"));
	ASSERT_TRUE(writeStaged(folder + "/new.haps", "new new"));
	// Staged beside the file written, so that the move stays on its file system.
	EXPECT_EQ(std::filesystem::path(staged_outputs::stagedName(folder + "/new.haps")).parent_path(), folder + "/data");
	std::string failure;
	ASSERT_TRUE(staged_outputs::commit(failure)) << failure;
	for (const char* name : {"/old.haps", "/new.haps"}) EXPECT_TRUE(std::filesystem::is_symlink(folder + name)) << name;
	EXPECT_EQ(scratch::slurp(folder + "/data/old.haps"), "new old");
	EXPECT_EQ(scratch::slurp(folder + "/data/new.haps"), "new new");
	EXPECT_EQ(leftovers(folder + "/data/x"), 0);
}

// A link put at the final name after its links were followed is the
// earlier "file" the moves keep: it is kept as a link, and its kept name
// is removed once the run's file is in place, or put back when the run
// fails; what it points to is never touched.
TEST(StagedOutputs, ALinkKeptAsTheEarlierFileIsRemovedOrPutBack) {
	staged_outputs::enable();
	const std::string folder = scratch::path("kept-link");
	std::filesystem::create_directories(folder);
	scratch::spit(folder + "/victim", "victim");
	for (const bool fails : {false, true}) {
		SCOPED_TRACE(fails ? "a failed run" : "a run that succeeds");
		const std::string file = folder + "/out.vcf", blocked = folder + "/blocked.graph";
		scratch::spit(file, "earlier");
		ASSERT_TRUE(writeStaged(file, "new"));
		if (fails) {
			// A second output that becomes a folder: its move fails after
			// the first one.
			ASSERT_TRUE(writeStaged(blocked, "graph"));
			std::filesystem::create_directory(blocked);
		}
		std::filesystem::remove(file);
		std::filesystem::create_symlink("victim", file);
		std::string failure;
		EXPECT_EQ(staged_outputs::commit(failure), !fails) << failure;
		EXPECT_EQ(std::filesystem::is_symlink(file), fails);
		EXPECT_EQ(scratch::slurp(folder + "/victim"), "victim");
		if (!fails) {
			EXPECT_EQ(scratch::slurp(file), "new");
		}
		EXPECT_EQ(staged_outputs::leftBehind(), "");
		EXPECT_EQ(leftovers(file), 0);
		std::filesystem::remove(file);
		std::filesystem::remove(blocked);
	}
}

// A path so long that the staged name fits but the name that keeps the
// earlier file does not: namesNeed tells it before a run, and a commit
// that meets it anyway moves nothing, so that no earlier file is lost.
// "./" repeated makes the path long without a deep folder.
TEST(StagedOutputs, NoMoveUntilEveryEarlierFileIsKept) {
	staged_outputs::enable();
	const std::string base = scratch::path("deep") + "/";
	std::filesystem::create_directories(base);
	std::string folder = base;
	const size_t staged_prefix = (".vorsken-" + std::to_string(getpid()) + "-1-").size();
	while (folder.size() + staged_prefix + 2 <= PATH_MAX - 1) folder += "./";
	folder.resize(folder.size() - 2);
	const std::string first = base + "first.haps", deep = folder + "x";
	ASSERT_LT(deep.size(), static_cast<size_t>(PATH_MAX));
	scratch::spit(first, "earlier first");
	scratch::spit(deep, "earlier deep");
	EXPECT_EQ(staged_outputs::namesNeed(first), 0u);
	EXPECT_GT(staged_outputs::namesNeed(deep), static_cast<size_t>(PATH_MAX - 1));
	ASSERT_TRUE(writeStaged(first, "new first"));
	ASSERT_TRUE(writeStaged(deep, "new deep"));
	std::string failure;
	EXPECT_FALSE(staged_outputs::commit(failure));
	EXPECT_EQ(failure, "Impossible to replace file [" + deep +
	                       "]: its earlier file could not be kept under a second name beside it while the outputs move (File name too long); no "
	                       "output is replaced");
	EXPECT_EQ(scratch::slurp(base + "first.haps"), "earlier first");
	EXPECT_EQ(scratch::slurp(base + "x"), "earlier deep");
	EXPECT_EQ(leftovers(first), 0);
}

// What is no regular file, or is reached through an open descriptor's name
// (whose link text, "pipe:[N]" or "/x (deleted)", is no name), is written
// directly: a device, a pipe through /proc/self/fd and a link to it, a
// deleted file still open. Nothing is staged, nothing made beside them.
TEST(StagedOutputs, DevicesPipesAndOpenDescriptorsAreWrittenDirectly) {
	staged_outputs::enable();
	int ends[2];
	ASSERT_EQ(::pipe(ends), 0);
	const std::string pipe_name = "/proc/self/fd/" + std::to_string(ends[1]);
	const std::string link = scratch::path("to-pipe.graph");
	std::filesystem::create_symlink(pipe_name, link);
	const std::string gone = scratch::path("gone.graph");
	const int gone_fd = ::open(gone.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(gone_fd, 0);
	std::filesystem::remove(gone);
	for (const std::string& name : {std::string("/dev/null"), pipe_name, link, "/proc/self/fd/" + std::to_string(gone_fd)}) {
		SCOPED_TRACE(name);
		EXPECT_TRUE(writeStaged(name, "x"));
		EXPECT_EQ(staged_outputs::stagedName(name), "");
		EXPECT_EQ(staged_outputs::namesNeed(name), 0u);
	}
	char got[4] = {};
	EXPECT_EQ(::read(ends[0], got, sizeof got), 2);
	EXPECT_EQ(std::string(got, 2), "xx");
	EXPECT_EQ(::pread(gone_fd, got, sizeof got, 0), 1);
	EXPECT_FALSE(std::filesystem::exists(gone + " (deleted)"));
	EXPECT_TRUE(std::filesystem::is_symlink(link));
	for (const int fd : {ends[0], ends[1], gone_fd}) ::close(fd);
	std::string failure;
	EXPECT_TRUE(staged_outputs::commit(failure)) << failure;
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

namespace {

// A handle as the system gives it: its type, then its bytes.
std::string handle(int type, const std::vector<uint32_t>& words) {
	std::string text(reinterpret_cast<const char*>(&type), sizeof type);
	for (const uint32_t w : words) text.append(reinterpret_cast<const char*>(&w), sizeof w);
	return text;
}

}  // namespace

// A handle of the kernel's own layouts tells a file apart from a later one
// at its inode number only by the generation after that number; 0 is none
// (the kernel's generic identifier on a file system that keeps none).
// Other layouts are the file system's own.
TEST(StagedOutputs, AHandleLastsOnlyWithAGeneration) {
	const struct {
		std::string bytes;
		bool lasting;
		const char* what;
	} cases[] = {
		{handle(1, {1234, 0x5a5a}), true, "32-bit inode number and a generation"},
		{handle(1, {1234, 0}), false, "32-bit inode number, generation 0"},
		{handle(2, {1234, 0, 99, 7}), false, "with its parent, generation 0"},
		{handle(0x81, {1234, 0, 0x5a5a}), true, "64-bit inode number and a generation"},
		{handle(0x81, {1234, 0, 0}), false, "64-bit inode number, generation 0"},
		{handle(0x4d, {1, 2, 0}), true, "a file system's own layout"},
		{handle(1, {7}), true, "a file system's own layout under a generic type"},
		{std::string(), false, "no handle"},
	};
	for (const auto& c : cases) EXPECT_EQ(staged_outputs::lastingHandle(c.bytes), c.lasting) << c.what;
}

// In a child: writes "new" to each of `files` staged, moves them in, and
// reads them back; the step that failed (0: none, 1 staging, 2 the moves,
// 3 the bytes, 4 names of the run left), its message on standard error.
int stageAndMoveAll(const std::vector<std::string>& files) {
	for (const std::string& f : files)
		if (!writeStaged(f, "new")) {
			std::cerr << f << staged_outputs::whyNotCreated(errno, "") << "\n";
			return 1;
		}
	std::string failure;
	if (!staged_outputs::commit(failure)) {
		std::cerr << failure << "\n";
		return 2;
	}
	for (const std::string& f : files)
		if (scratch::slurp(f) != "new") return 3;
	return leftovers(files[0]) == 0 ? 0 : 4;
}

// The descriptors open in this process.
int openNow() {
	int open = 0;
	for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) open += !entry.path().empty();
	return open - 1;  // the iterator's own
}

// Sets the descriptor limit (soft and hard) to `limit`, and starts the run
// there: what is open now is what was open when it began. False when the
// limit cannot be set.
bool startAtLimit(rlim_t limit) {
	const struct rlimit to {limit, limit};
	if (::setrlimit(RLIMIT_NOFILE, &to) != 0) return false;
	staged_outputs::raiseDescriptorLimit();
	staged_outputs::enable();
	return true;
}

// Whether the scratch folder's file system gives a handle at all.
bool scratchHandled(const std::string& folder) {
	const int probe = ::open(folder.c_str(), O_PATH | O_DIRECTORY);
	if (probe < 0) return false;
	alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ];
	auto* h = reinterpret_cast<file_handle*>(buffer);
	h->handle_bytes = MAX_HANDLE_SZ;
	int mount = 0;
	const bool handled = ::name_to_handle_at(probe, "", h, &mount, AT_EMPTY_PATH) == 0;
	::close(probe);
	return handled;
}

// Where the file system gives no lasting handle, the run holds a descriptor
// on each staged and kept file: up to the limit, less the descriptors open
// when it began and what it keeps for its own work. Past it, holdRefusal
// refuses the run before its work, naming the count and the limit, and a
// file staged anyway is refused as the descriptor limit, never as a
// permission.
TEST(StagedOutputsDeathTest, PastTheDescriptorsTheRunIsRefusedNamingTheLimit) {
	const std::string folder = scratch::path("held") + "/";
	std::filesystem::create_directories(folder);
	std::vector<std::string> files;
	for (int k = 0; k < 40; k++) files.push_back(folder + "out" + std::to_string(k) + ".haps");
	scratch::spit(files[0], "earlier");
	const auto child = [&] {
			::setenv("VORSKEN_TEST_NO_HANDLE", "1", 1);
			// 20 to hold, beside what is open and half the limit for the
			// run's own work (64 past a limit of 128).
			const rlim_t open = static_cast<rlim_t>(openNow());
			if (!startAtLimit(2 * (20 + open) <= 128 ? 2 * (20 + open) : 20 + open + 64)) std::_Exit(2);
			const std::vector<std::string> fit(files.begin(), files.begin() + 19);
			if (!staged_outputs::holdRefusal(fit).empty()) std::_Exit(3);
			std::cerr << staged_outputs::holdRefusal(files) << "\n";
			size_t staged = 0;
			for (; staged < files.size() && writeStaged(files[staged], "new"); staged++) {}
			if (errno != EMFILE) std::_Exit(4);
			std::cerr << "staged " << staged << ": " << staged_outputs::whyNotCreated(errno, ", check writing permissions") << "\n";
			std::cerr << "left " << staged_outputs::discard() << "\n";
			std::_Exit(leftovers(files[0]) == 0 ? 0 : 5);
	};
	EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
		"The run needs more descriptors than it may open: it holds one on each of the 41 files it writes under names of its own or keeps "
		"beside its outputs while they move \\(so that no file made later at one of their names passes for it\\), and may hold 20 \\(the "
		"limit of [0-9]+, ulimit -n, less [0-9]+ open when the run began and [0-9]+ for its own work; the hard limit is [0-9]+\\), and the "
		"file system of \\[.*held/\\] gives no lasting handle that could tell them apart instead; raise the limit, or write fewer outputs "
		"in one run\n"
		"staged 20: : Too many open files \\(the run holds a descriptor on each file it writes under a name of its own or keeps beside an "
		"output, and the 20 it may hold \\(the limit of [0-9]+, ulimit -n, less [0-9]+ open when the run began and [0-9]+ for its own "
		"work\\) are taken, where the file system gives no lasting handle to tell the file apart instead; a higher limit lets the run go "
		"on\\)\nleft \n");
	EXPECT_EQ(scratch::slurp(files[0]), "earlier");
}

// Descriptors the parent left open take from the limit as the run's own
// do. 70 of them at a limit of 200 (64 kept for the run's own work) leave
// some 60 to hold: 70 outputs over earlier files (140 to hold) are refused
// before the work where no handle lasts, and where one does, the run goes
// on with it past its descriptors, every output moved.
TEST(StagedOutputsDeathTest, DescriptorsOpenWhenTheRunBeganAreNotTheRunsToHold) {
	const std::string folder = scratch::path("inherited") + "/";
	std::filesystem::create_directories(folder);
	std::vector<std::string> files;
	for (int k = 0; k < 70; k++) files.push_back(folder + "out" + std::to_string(k) + ".haps");
	const bool handled = scratchHandled(folder);
	for (const bool lasting : {false, true}) {
		SCOPED_TRACE(lasting ? "a lasting handle" : "no handle");
		if (lasting && !handled) continue;
		for (const std::string& f : files) scratch::spit(f, "earlier");
		const auto child = [&] {
				if (!lasting) ::setenv("VORSKEN_TEST_NO_HANDLE", "1", 1);
				for (int k = 0; k < 70; k++)
					if (::open("/dev/null", O_RDONLY) < 0) std::_Exit(2);
				if (!startAtLimit(200)) std::_Exit(2);
				if (const std::string refusal = staged_outputs::holdRefusal(files); !refusal.empty()) {
					std::cerr << refusal << "\n";
					std::_Exit(lasting ? 3 : 0);
				}
				if (!lasting) std::_Exit(4);
				if (const int failed = stageAndMoveAll(files)) std::_Exit(4 + failed);
				std::_Exit(0);
		};
		EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
			lasting ? "^$" : "it holds one on each of the 140 files .* may hold [0-9]+ \\(the limit of 200, ulimit -n, less 7[0-9] open when the run began and 64 for its own work");
		if (!lasting) {
			for (const std::string& f : files) EXPECT_EQ(scratch::slurp(f), "earlier");
		}
	}
	if (!handled) GTEST_SKIP() << "the scratch folder's file system gives no handle";
}

// A limit reached by descriptors other than those the run holds on its
// files is reported as what it is, not as the run's own count: a file
// staged then, and an earlier file kept at the moves, are refused with it,
// and nothing of the run is left.
TEST(StagedOutputsDeathTest, ALimitReachedOtherwiseIsReportedAsSuch) {
	const std::string folder = scratch::path("reached") + "/";
	std::filesystem::create_directories(folder);
	const std::string earlier = folder + "earlier.haps", fresh = folder + "fresh.haps";
	scratch::spit(earlier, "earlier");
	const auto child = [&] {
			::setenv("VORSKEN_TEST_NO_HANDLE", "1", 1);
			if (!startAtLimit(200)) std::_Exit(2);
			if (!writeStaged(earlier, "new")) std::_Exit(3);
			// Every descriptor but one taken: the staged file is made, and
			// none is left to hold it by.
			std::vector<int> taken;
			for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
			::close(taken.back());
			if (writeStaged(fresh, "new") || errno != EMFILE) std::_Exit(4);
			std::cerr << "[fresh]" << staged_outputs::whyNotCreated(errno, ", check writing permissions") << "\n";
			// None at all: the earlier file cannot be held at the moves.
			taken.back() = ::open("/dev/null", O_RDONLY);
			if (taken.back() < 0) std::_Exit(5);
			std::string failure;
			if (staged_outputs::commit(failure)) std::_Exit(6);
			std::cerr << failure << "\n";
			// Descriptors again, to look at the folder.
			for (const int fd : taken) ::close(fd);
			std::_Exit(leftovers(earlier) == 0 ? 0 : 7);
	};
	const std::string reached =
		"Too many open files: the limit of 200 descriptors \\(ulimit -n\\) is reached, with [0-9]+ open when the run began and 1 held "
		"on the files of the run; a higher limit lets the run go on";
	EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
		"\\[fresh\\]: " + reached + "\n"
		"Impossible to replace file \\[.*reached/earlier.haps\\]: its earlier file could not be kept under a second name beside it while "
		"the outputs move \\(" + reached + "\\); no output is replaced\n");
	EXPECT_EQ(scratch::slurp(earlier), "earlier");
	EXPECT_FALSE(std::filesystem::exists(fresh));
}

// With a lasting handle (ext4, tmpfs), the files past the descriptors are
// told apart by it, and the run goes on.
TEST(StagedOutputsDeathTest, PastTheDescriptorsALastingHandleServes) {
	const std::string folder = scratch::path("handled") + "/";
	std::filesystem::create_directories(folder);
	std::vector<std::string> files;
	for (int k = 0; k < 40; k++) files.push_back(folder + "out" + std::to_string(k) + ".haps");
	for (const std::string& f : files) scratch::spit(f, "earlier");
	if (!scratchHandled(folder)) GTEST_SKIP() << "the scratch folder's file system gives no handle";
	const auto child = [&] {
			const struct rlimit limit {40, 40};
			if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
			staged_outputs::enable();
			if (const std::string refusal = staged_outputs::holdRefusal(files); !refusal.empty()) {
				std::cerr << refusal << "\n";
				std::_Exit(3);
			}
			if (const int failed = stageAndMoveAll(files)) std::_Exit(3 + failed);
			std::_Exit(0);
	};
	EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
