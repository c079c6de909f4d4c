// Making, seeding, saving, restoring and freeing the shared generator, and
// the uniform draws that sit directly on it.

#include "bwyn_test_helpers.h"
#include "lotgen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using bwyn_test::TempFile;
using bwyn_test::TempFolder;
using testing::MatchesRegex;

namespace {

// A mix of variates, so a restored stream is checked beyond raw uniforms.
std::vector<double> drawMix(int count) {
	std::vector<double> out;
	for (int i = 0; i < count; ++i) {
		out.push_back(bwyn::RandomReal(0, 1));
		out.push_back(bwyn::snorm());
		out.push_back(bwyn::RGamma(2.5, 1));
		out.push_back(static_cast<double>(bwyn::RPoisson(4)));
		out.push_back(static_cast<double>(bwyn::RandomInteger(-1000, 1000)));
	}
	return out;
}

class Generator : public testing::Test {
protected:
	void SetUp() override { bwyn::makelotgen(true); }
	void TearDown() override { bwyn::freelotgen(); }
};

TEST_F(Generator, FastMakeIsSilentAndRepeatable) {
	testing::internal::CaptureStdout();
	EXPECT_EQ(bwyn::makelotgen(true), 0UL);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	const auto first = drawMix(20);
	bwyn::makelotgen(true);
	EXPECT_EQ(drawMix(20), first);
}

TEST_F(Generator, SlowMakeSeedsWithLargestUnsignedLong) {
	testing::internal::CaptureStdout();
	EXPECT_EQ(bwyn::makelotgen(false), ULONG_MAX);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Using specified seed 18446744073709551615\n");
}

TEST_F(Generator, GivenSeedIsAnnouncedOnlyWhenVerboseAndRepeatsTheStream) {
	testing::internal::CaptureStdout();
	EXPECT_EQ(bwyn::seedlotgen(42, true), 42UL);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Using specified seed 42\n");
	const auto first = drawMix(30);

	testing::internal::CaptureStdout();
	EXPECT_EQ(bwyn::seedlotgen(42, false), 42UL);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(drawMix(30), first);

	bwyn::seedlotgen(43, false);
	EXPECT_NE(drawMix(30), first);
}

TEST_F(Generator, SeedZeroReadsTheDevice) {
	testing::internal::CaptureStdout();
	const unsigned long seed = bwyn::seedlotgen(0, true);
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, "Got seed " + std::to_string(seed) + " from /dev/random\n");
}

TEST_F(Generator, SaveThenLoadContinuesTheSameStream) {
	TempFile state("state.rng");
	bwyn::seedlotgen(7, false);
	drawMix(5);
	ASSERT_EQ(bwyn::savelotgen(state.path()), 0);
	const auto expected = drawMix(50);

	bwyn::seedlotgen(99, false);
	drawMix(3);
	ASSERT_EQ(bwyn::loadlotgen(state.path()), 0);
	EXPECT_EQ(drawMix(50), expected);
}

// The block of GSL's default generator, mt19937: 624 words of 32 bits in
// unsigned longs, then the int position of the next word.
constexpr int kMtWords = 624;
constexpr std::size_t kMtPosition = kMtWords * sizeof(unsigned long);

std::string withPosition(std::string block, int position) {
	std::memcpy(block.data() + kMtPosition, &position, sizeof position);
	return block;
}

std::string withWord(std::string block, int word, unsigned long value) {
	std::memcpy(block.data() + static_cast<std::size_t>(word) * sizeof value, &value, sizeof value);
	return block;
}

// Only the low bits of the first word, which the twister never uses again.
std::string zeroTwister(std::string block) {
	std::fill(block.begin(), block.begin() + kMtPosition, '\0');
	return withPosition(withWord(block, 0, 0x7fffffffUL), kMtWords);
}

// Every failed load leaves a working generator seeded as makelotgen(false).
TEST_F(Generator, FailedLoadFallsBackToAFreshGenerator) {
	TempFile good("good.rng");
	ASSERT_EQ(bwyn::savelotgen(good.path()), 0);
	const std::string block = good.read();
	ASSERT_FALSE(block.empty());

	ASSERT_EQ(gsl_rng_default, gsl_rng_mt19937) << "the damaged blocks below are laid out for mt19937";
	ASSERT_EQ(block.size(), kMtPosition + 2 * sizeof(int));

	bwyn::makelotgen(false);
	const auto fallback = drawMix(10);

	struct Case {
		const char* name;
		std::string content;
		bool create;
		bool expectOne;
	};
	const std::vector<Case> cases = {
		{"missing file", "", false, true},
		{"empty file", "", true, false},
		{"short file", block.substr(0, block.size() / 2), true, false},
		{"file one byte long", block + "x", true, false},
		{"ten bytes", "0123456789", true, false},
		// Blocks of the right size that the library never writes.
		{"block of zeros", std::string(block.size(), '\0'), true, false},
		{"position INT_MIN", withPosition(block, INT_MIN), true, false},
		{"position past the words", withPosition(block, kMtWords + 1), true, false},
		{"word wider than 32 bits", withWord(block, 3, 0x100000000UL), true, false},
		{"twister bits all zero", zeroTwister(block), true, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFile file("bad.rng");
		if (c.create) std::ofstream(file.path(), std::ios::binary) << c.content;
		testing::internal::CaptureStdout();
		const int status = bwyn::loadlotgen(file.path());
		EXPECT_EQ(testing::internal::GetCapturedStdout(), "Using specified seed 18446744073709551615\n");
		EXPECT_NE(status, 0);
		if (c.expectOne) {
			EXPECT_EQ(status, 1);
		}
		// A damaged generator taken as loaded never returns a draw, or crashes.
		if (status == 0) continue;
		ASSERT_NE(bwyn::lotgen, nullptr);
		EXPECT_EQ(drawMix(10), fallback);
	}
}

// The edges of a sound block: a state just seeded stands at the end of
// its words, one just regenerated at 1.
TEST_F(Generator, SoundBlocksAtThePositionEdgesLoad) {
	TempFile state("state.rng");
	bwyn::seedlotgen(5, false);
	ASSERT_EQ(bwyn::savelotgen(state.path()), 0);
	const std::string seeded = state.read();
	ASSERT_EQ(seeded.size(), kMtPosition + 2 * sizeof(int));
	int position = 0;
	std::memcpy(&position, seeded.data() + kMtPosition, sizeof position);
	EXPECT_EQ(position, kMtWords);
	const auto expected = drawMix(20);
	ASSERT_EQ(bwyn::loadlotgen(state.path()), 0);
	EXPECT_EQ(drawMix(20), expected);

	bwyn::seedlotgen(5, false);
	bwyn::RandomReal(0, 1);
	ASSERT_EQ(bwyn::savelotgen(state.path()), 0);
	std::memcpy(&position, state.read().data() + kMtPosition, sizeof position);
	EXPECT_EQ(position, 1);
	ASSERT_EQ(bwyn::loadlotgen(state.path()), 0);
}

TEST_F(Generator, NothingToSeedOrDrawFromWithoutAGenerator) {
	bwyn::freelotgen();
	try {
		bwyn::seedlotgen(42, true);
		ADD_FAILURE() << "no exception";
	} catch (const std::string& message) {
		EXPECT_EQ(message, "No generator in seedlotgen: call makelotgen or loadlotgen first!");
	}
	EXPECT_THROW(bwyn::rnd(), std::string);
	EXPECT_THROW(bwyn::RandomInteger(1, 6), std::string);
	EXPECT_THROW(bwyn::ignuin(INT_MIN, INT_MAX), std::string);
}

std::string readFile(const std::string& name) {
	std::ifstream in(name, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

// The name beside `file` where a temporary of this process once stood,
// and where a racer would plant a link.
std::string guessedTemporary(const std::string& file) {
	const std::filesystem::path path(file);
	return (path.parent_path() / (".lotgen-" + std::to_string(::getpid()) + "-" + path.filename().string())).string();
}

// A save cut short by a file-size limit (in a child, SIGXFSZ ignored so the
// write fails instead of ending it) reports the failure and leaves the
// earlier state whole, with no temporary file beside it. A name too long
// to take the temporary's prefix is staged all the same: written in place,
// the earlier state went with the cut.
TEST_F(Generator, SaveCutShortKeepsTheEarlierState) {
	for (const std::string& base : {std::string("state.rng"), std::string(250, 'n')}) {
		SCOPED_TRACE(std::to_string(base.size()) + "-byte name");
		TempFolder folder;
		if (::pathconf(folder.path().c_str(), _PC_NAME_MAX) < static_cast<long>(base.size()))
			GTEST_SKIP() << "the temporary folder takes no name of " << base.size() << " bytes";
		const std::string state = folder.path() + "/" + base;
		bwyn::seedlotgen(7, false);
		ASSERT_EQ(bwyn::savelotgen(state), 0);
		EXPECT_EQ(folder.entries(), std::vector<std::string>{base});
		const std::string earlier = readFile(state);
		const auto expected = drawMix(10);
		bwyn::seedlotgen(8, false);

		const std::string report = bwyn_test::inChild([&] {
			std::signal(SIGXFSZ, SIG_IGN);
			const rlimit small{1000, 1000};
			if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return std::string("setrlimit failed");
			return "status " + std::string(bwyn::savelotgen(state) != 0 ? "nonzero" : "0");
		});
		EXPECT_EQ(report, "status nonzero");
		EXPECT_EQ(folder.entries(), std::vector<std::string>{base}) << "a temporary was left";
		EXPECT_TRUE(readFile(state) == earlier) << "the earlier state was overwritten";
		ASSERT_EQ(bwyn::loadlotgen(state), 0);
		EXPECT_EQ(drawMix(10), expected);
	}
}

// What stands beside the target at a name a racer can guess (a link to
// another file, a dangling link, a file) is neither written through nor
// removed. Written through, the link had the state written into whatever
// file it named.
TEST_F(Generator, SaveNeverWritesThroughWhatStandsAtItsTemporaryName) {
	struct Case {
		const char* name;
		std::function<bool(const std::string& planted, const std::string& other)> plant;
	};
	const std::vector<Case> cases = {
		{"link to a file", [](const std::string& planted, const std::string& other) {
			std::ofstream(other) << "someone else's";
			return ::symlink(other.c_str(), planted.c_str()) == 0;
		}},
		{"dangling link", [](const std::string& planted, const std::string& other) {
			return ::symlink(other.c_str(), planted.c_str()) == 0;
		}},
		{"file", [](const std::string& planted, const std::string&) {
			return static_cast<bool>(std::ofstream(planted) << "someone else's");
		}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder folder;
		const std::string state = folder.path() + "/state.rng";
		const std::string planted = guessedTemporary(state);
		const std::string other = folder.path() + "/other";
		ASSERT_TRUE(c.plant(planted, other));
		const std::vector<std::string> before = folder.entries();
		const std::string otherBefore = readFile(other);
		const std::string plantedBefore = readFile(planted);

		bwyn::seedlotgen(17, false);
		ASSERT_EQ(bwyn::savelotgen(state), 0);
		const auto expected = drawMix(10);
		// Compared whole: a state block written through is binary.
		EXPECT_TRUE(readFile(other) == otherBefore) << "written through the planted link";
		EXPECT_TRUE(readFile(planted) == plantedBefore) << "written through the planted name";
		std::vector<std::string> after = before;
		after.push_back("state.rng");
		std::sort(after.begin(), after.end());
		EXPECT_EQ(folder.entries(), after);
		EXPECT_FALSE(std::filesystem::is_symlink(state));
		ASSERT_EQ(bwyn::loadlotgen(state), 0);
		EXPECT_EQ(drawMix(10), expected);
	}
}

// A folder deep enough leaves the temporary's path no room within PATH_MAX
// for the whole name: it keeps the end of the name that fits, or, where not
// even its prefix fits, the save fails and the earlier file stays whole.
TEST_F(Generator, TemporaryPathsStayWithinPathMax) {
	struct Case {
		const char* name;
		std::string base;
		std::size_t pathLength;  // of the saved file
		bool saved;
	};
	const std::vector<Case> cases = {
		{"room for part of the name", std::string(30, 's'), PATH_MAX - 6, true},
		{"no room for the prefix", "s", PATH_MAX - 1, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder root;
		// Folders of 200-byte names down to the length the case asks for.
		std::string folder = root.path();
		const std::size_t folderLength = c.pathLength - c.base.size() - 1;
		while (folder.size() < folderLength) {
			const std::size_t left = folderLength - folder.size() - 1;
			folder += '/';
			folder.append(left > 250 ? 200 : left, 'd');
			ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << std::strerror(errno);
		}
		const std::string state = folder + "/" + c.base;
		ASSERT_EQ(state.size(), c.pathLength);
		std::ofstream(state) << "earlier";

		bwyn::seedlotgen(23, false);
		const int status = bwyn::savelotgen(state);
		const auto expected = drawMix(10);
		std::vector<std::string> left;
		for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
		EXPECT_EQ(left, std::vector<std::string>{c.base}) << "a temporary was left";
		if (!c.saved) {
			EXPECT_NE(status, 0);
			EXPECT_TRUE(readFile(state) == "earlier") << "the earlier file was overwritten";
			continue;
		}
		ASSERT_EQ(status, 0);
		ASSERT_EQ(bwyn::loadlotgen(state), 0);
		EXPECT_EQ(drawMix(10), expected);
	}
}

// A symbolic link given as the file to save to is followed: the file it
// names gets the state (made when missing), the link stays a link.
TEST_F(Generator, SaveThroughALinkKeepsTheLink) {
	struct Case {
		const char* name;
		bool targetExists;
		bool relative;
		bool chained;  // through a second link
	};
	const std::vector<Case> cases = {
		{"link to a file", true, false, false},
		{"dangling link", false, false, false},
		{"relative dangling link through another", false, true, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder folder;
		const std::string target = folder.path() + "/target.rng";
		if (c.targetExists) std::ofstream(target) << "earlier";
		const std::string middle = folder.path() + "/middle";
		const std::string link = folder.path() + "/link";
		const std::string first = c.chained ? middle : link;
		ASSERT_EQ(::symlink(c.relative ? "target.rng" : target.c_str(), first.c_str()), 0);
		if (c.chained) {
			ASSERT_EQ(::symlink(c.relative ? "middle" : middle.c_str(), link.c_str()), 0);
		}
		const std::string linkTo = std::filesystem::read_symlink(link);

		bwyn::seedlotgen(31, false);
		ASSERT_EQ(bwyn::savelotgen(link), 0);
		const auto expected = drawMix(10);
		EXPECT_TRUE(std::filesystem::is_symlink(link));
		EXPECT_EQ(std::filesystem::read_symlink(link).string(), linkTo);
		EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target)));
		ASSERT_EQ(bwyn::loadlotgen(target), 0);
		EXPECT_EQ(drawMix(10), expected);
		const std::size_t links = c.chained ? 2 : 1;
		EXPECT_EQ(folder.entries().size(), links + 1) << "a temporary was left";
	}
}

// A save over an earlier one replaces it and keeps the file's permissions.
TEST_F(Generator, SaveReplacesTheFileKeepingItsMode) {
	TempFile state("state.rng");
	ASSERT_EQ(bwyn::savelotgen(state.path()), 0);
	std::filesystem::permissions(state.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
		| std::filesystem::perms::group_read);
	bwyn::seedlotgen(9, false);
	ASSERT_EQ(bwyn::savelotgen(state.path()), 0);
	EXPECT_EQ(std::filesystem::status(state.path()).permissions(),
		std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
	const auto expected = drawMix(5);
	ASSERT_EQ(bwyn::loadlotgen(state.path()), 0);
	EXPECT_EQ(drawMix(5), expected);
}

// Every failed save says why, in one line on standard error naming the
// file: some came back with a status alone.
int failedSave(const std::string& name) {
	testing::internal::CaptureStderr();
	const int status = bwyn::savelotgen(name);
	const std::string error = testing::internal::GetCapturedStderr();
	EXPECT_THAT(error, testing::StartsWith("Can't save the generator to " + name + ": ")) << name;
	EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
	return status;
}

TEST_F(Generator, SaveReportsFilesThatCannotBeWritten) {
	EXPECT_EQ(failedSave("/nonexistent-bwyn-folder/state.rng"), 1);
	// The device accepts the open and fails the write or the final flush.
	if (std::filesystem::exists("/dev/full")) {
		EXPECT_NE(failedSave("/dev/full"), 0);
	}
	// Links that lead round without end name no file.
	TempFolder folder;
	const std::string a = folder.path() + "/a", b = folder.path() + "/b";
	ASSERT_EQ(::symlink(b.c_str(), a.c_str()), 0);
	ASSERT_EQ(::symlink(a.c_str(), b.c_str()), 0);
	EXPECT_NE(failedSave(a), 0);
	EXPECT_EQ(folder.entries(), (std::vector<std::string>{"a", "b"}));
	EXPECT_TRUE(std::filesystem::is_symlink(a));
	// A folder, and a file standing where a folder is named.
	EXPECT_NE(failedSave(folder.path()), 0);
	const std::string file = folder.path() + "/file";
	std::ofstream(file) << "a file";
	EXPECT_NE(failedSave(file + "/state.rng"), 0);
	EXPECT_NE(failedSave(""), 0);
	bwyn::freelotgen();
	EXPECT_EQ(failedSave("/nonexistent-bwyn-folder/state.rng"), 1);
}

// The owner tests below make files and links of another user (65534,
// "nobody"), which takes root; CI runs as root.
constexpr uid_t kOther = 65534;

bool asRoot() {
	return ::geteuid() == 0;
}

// A link at `at` naming `to`, owned by uid.
void linkOwnedBy(const std::string& to, const std::string& at, uid_t uid) {
	ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0) << std::strerror(errno);
	ASSERT_EQ(::lchown(at.c_str(), uid, uid), 0) << std::strerror(errno);
}

// In a forked child: takes the identity of uid (its group, and of others
// only those given).
bool become(uid_t uid, const std::vector<gid_t>& groups = {}) {
	return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

// In a forked child of root: gives up acting as the owner of any file.
bool dropFileOwnerCapability() {
	__user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
	if (::syscall(SYS_capget, &header, data) != 0) return false;
	data[CAP_TO_INDEX(CAP_FOWNER)].effective &= ~CAP_TO_MASK(CAP_FOWNER);
	return ::syscall(SYS_capset, &header, data) == 0;
}

// A save's status and what it said on standard error, taken through a
// pipe: a file would be held to the file-size limit of the save itself.
// save runs the save once standard error is taken.
std::string reported(const std::function<int()>& save) {
	int ends[2];
	if (::pipe(ends) != 0) return "no pipe";
	std::cerr.flush();
	const int kept = ::dup(STDERR_FILENO);
	if (kept < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) return "no standard error to take";
	::close(ends[1]);
	const int status = save();
	std::cerr.flush();
	::dup2(kept, STDERR_FILENO);
	::close(kept);
	std::string said;
	char buffer[4096];
	for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
	::close(ends[0]);
	return "status " + std::to_string(status) + ", " + said;
}

std::string reportedSave(const std::string& name) {
	return reported([&] { return bwyn::savelotgen(name); });
}

// In a forked child: a mount namespace of its own, whose mounts no other
// process sees and which go with its last process.
bool ownMountNamespace() {
	return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// What a save of the current generator writes, for comparison.
std::string stateBlock() {
	TempFile file("block.rng");
	if (bwyn::savelotgen(file.path()) != 0) return "the save failed";
	return file.read();
}

// In a folder that is sticky and writable by all, a link is followed only
// when it belongs to the caller or to the folder's owner, as the system's
// fs.protected_symlinks would have a plain open do (whatever its setting):
// another user's link there chose the file the save overwrote. The rule
// holds for every link of the name, as the system applies it, not only
// for the last part: another user's link to a folder (sk/dl -> elsewhere)
// had the save write into that folder.
TEST_F(Generator, LinksOfOthersInSharedFoldersAreNotFollowed) {
	if (!asRoot()) GTEST_SKIP() << "making another user's link takes root";
	struct Case {
		const char* name;
		mode_t folderMode;
		uid_t folderOwner;
		uid_t linkOwner;
		const char* link;      // in sk/, and what it names
		const char* linkText;
		const char* mineText;  // of the caller's own link "mine" beside sk/, when there is one
		const char* named;     // the name saved to, and the file a followed link has written
		const char* written;
		bool followed;
	};
	const std::vector<Case> cases = {
		{"another user's link, sticky folder writable by all", 01777, 0, kOther, "s.rng", "../victim", nullptr,
			"sk/s.rng", "victim", false},
		{"reached through the caller's own link", 01777, 0, kOther, "s.rng", "../victim", "sk/s.rng", "mine", "victim",
			false},
		{"the caller's own link there", 01777, 0, 0, "s.rng", "../victim", nullptr, "sk/s.rng", "victim", true},
		{"the folder owner's link there", 01777, kOther, kOther, "s.rng", "../victim", nullptr, "sk/s.rng", "victim", true},
		{"another user's link, folder not sticky", 0777, 0, kOther, "s.rng", "../victim", nullptr, "sk/s.rng", "victim",
			true},
		{"another user's link, sticky folder only its owner writes", 01755, 0, kOther, "s.rng", "../victim", nullptr,
			"sk/s.rng", "victim", true},
		// The link on the way, to a folder.
		{"another user's link to a folder on the way", 01777, 0, kOther, "dl", "../elsewhere", nullptr, "sk/dl/state",
			"elsewhere/state", false},
		{"that link, reached through the caller's own", 01777, 0, kOther, "dl", "../elsewhere", "sk/dl", "mine/state",
			"elsewhere/state", false},
		{"that link, in the text of the caller's own", 01777, 0, kOther, "dl", "../elsewhere", "sk/dl/state", "mine",
			"elsewhere/state", false},
		{"that link, named after a dot", 01777, 0, kOther, "dl", "../elsewhere", nullptr, "sk/./dl/state",
			"elsewhere/state", false},
		{"the caller's own link to a folder there", 01777, 0, 0, "dl", "../elsewhere", nullptr, "sk/dl/state",
			"elsewhere/state", true},
		{"the folder owner's link to a folder there", 01777, kOther, kOther, "dl", "../elsewhere", nullptr,
			"sk/dl/state", "elsewhere/state", true},
		{"another user's link to a folder, folder not sticky", 0777, 0, kOther, "dl", "../elsewhere", nullptr,
			"sk/dl/state", "elsewhere/state", true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder root;
		const std::string shared = root.path() + "/sk";
		const std::string link = shared + "/" + c.link;
		const std::string written = root.path() + "/" + c.written;
		std::ofstream(root.path() + "/victim") << "the victim's";
		ASSERT_EQ(::mkdir((root.path() + "/elsewhere").c_str(), 0777), 0);
		ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
		linkOwnedBy(c.linkText, link, c.linkOwner);
		ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
		ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
		if (c.mineText) linkOwnedBy(c.mineText, root.path() + "/mine", 0);
		const std::string named = root.path() + "/" + c.named;
		const bool writtenBefore = std::filesystem::exists(written);
		const std::string before = readFile(written);

		bwyn::seedlotgen(41, false);
		const std::string block = stateBlock();
		const std::string report = reportedSave(named);
		EXPECT_TRUE(std::filesystem::is_symlink(link));
		EXPECT_EQ(std::filesystem::directory_iterator(shared)->path().string(), link) << "a temporary was left";
		if (c.followed) {
			EXPECT_EQ(report, "status 0, ");
			EXPECT_TRUE(readFile(written) == block) << "the file the link names was not written";
			continue;
		}
		EXPECT_EQ(report, "status 1, Can't save the generator to " + named + ": the link " + link +
			" belongs to another user (uid 65534) in a folder all may write to (sticky), where the links of others are not followed\n");
		EXPECT_EQ(std::filesystem::exists(written), writtenBefore);
		EXPECT_TRUE(readFile(written) == before) << "the file the link names was written";
	}
}

// Links are followed as far as the system follows them in one name, 40,
// and no further: a chain that leads to no file within them (a loop
// included) is a failed save, not a file put in place of the link. The
// links on the way to the file's folder count with those at its end.
TEST_F(Generator, LinkChainsEndWhereTheSystemStops) {
	struct Case {
		const char* name;
		int links;  // in the chain; 0: a link to itself
		bool onTheWay;  // the chain is one link to its own folder, named `links` times before the file
		bool saved;
	};
	const std::vector<Case> cases = {
		{"a link to itself", 0, false, false},
		{"40 links", 40, false, true},
		{"41 links", 41, false, false},
		{"40 links on the way", 40, true, true},
		{"41 links on the way", 41, true, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder folder;
		// 0.link -> 1.link -> ... -> target.rng, each naming the next beside it;
		// on the way, here -> . and here/here/.../target.rng.
		std::vector<std::string> names;
		for (int i = 0; i < c.links; ++i) names.push_back(std::to_string(i) + ".link");
		names.push_back("target.rng");
		if (c.links == 0) names = {"0.link", "0.link"};
		if (c.onTheWay) names = {"here", "."};
		const auto at = [&](std::size_t i) { return folder.path() + "/" + names[i]; };
		const std::string target = folder.path() + "/target.rng";
		for (std::size_t i = 0; i + 1 < names.size(); ++i) ASSERT_EQ(::symlink(names[i + 1].c_str(), at(i).c_str()), 0);
		std::string named = at(0);
		for (int i = 1; c.onTheWay && i < c.links; ++i) named += "/here";
		if (c.onTheWay) named += "/target.rng";
		const std::vector<std::string> before = folder.entries();

		bwyn::seedlotgen(43, false);
		const std::string block = stateBlock();
		testing::internal::CaptureStderr();
		const int status = bwyn::savelotgen(named);
		const std::string error = testing::internal::GetCapturedStderr();
		for (std::size_t i = 0; i + 1 < names.size(); ++i) EXPECT_TRUE(std::filesystem::is_symlink(at(i))) << i;
		if (c.saved) {
			EXPECT_EQ(status, 0);
			EXPECT_TRUE(readFile(target) == block);
			continue;
		}
		EXPECT_NE(status, 0);
		EXPECT_EQ(error, "Can't save the generator to " + named + ": the link " + named +
			" leads to no file within the 40 links the system follows\n");
		EXPECT_EQ(folder.entries(), before);
	}
}

// A name on the proc file system (/dev/stdout, /dev/fd/N) stands for an
// open descriptor, which is written; its link text is no path: followed
// as one, a deleted file's "/x/gone (deleted)" was created beside it.
TEST_F(Generator, DescriptorNamesAreWrittenDirectly) {
	TempFolder folder;
	const std::string gone = folder.path() + "/gone";
	const std::string report = bwyn_test::inChild([&] {
		bwyn::seedlotgen(47, false);
		const std::string block = stateBlock();
		std::string result;
		// Standard output on a pipe, as in "host ... /dev/stdout | cat".
		int ends[2];
		if (::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) return std::string("no pipe");
		::close(ends[1]);
		result += "pipe " + std::to_string(bwyn::savelotgen("/dev/stdout"));
		::close(STDOUT_FILENO);
		std::string piped(block.size() + 1, '\0');
		const ssize_t got = ::read(ends[0], piped.data(), piped.size());
		piped.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
		result += piped == block ? " written" : " not written";
		// A file deleted while open.
		const int fd = ::open(gone.c_str(), O_RDWR | O_CREAT, 0600);
		if (fd < 0 || ::unlink(gone.c_str()) != 0) return std::string("no deleted file");
		result += ", deleted file " + std::to_string(bwyn::savelotgen("/dev/fd/" + std::to_string(fd)));
		std::string kept(block.size() + 1, '\0');
		const ssize_t read = ::pread(fd, kept.data(), kept.size(), 0);
		kept.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
		result += kept == block ? " written" : " not written";
		return result;
	});
	EXPECT_EQ(report, "pipe 0 written, deleted file 0 written");
	EXPECT_EQ(folder.entries(), std::vector<std::string>{}) << "a file was made from the link's text";
}

// An earlier file the caller may not write (a 0444 one, one of another
// user) is not replaced: the move would hand the caller a file it may only
// read. Nor is one it may write but not replace: in a sticky folder, only
// the file's owner, the folder's owner or a process that may act as any
// owner (CAP_FOWNER) may; the save wrote the whole state and then failed
// at the move, status 5 and no word. Both are refused before anything is
// made, naming the file and why, and the file is left as it was. Root may
// write anything, so the save runs in a child that has become the caller.
TEST_F(Generator, EarlierFilesTheCallerMayNotWriteOrReplaceAreLeftAlone) {
	if (!asRoot()) GTEST_SKIP() << "saving as another user takes root";
	constexpr uid_t kThird = 65533;
	const std::string mayNotWrite = "may not be written by this process, and is left as it is";
	const auto sticky = [](uid_t owner) {
		return "belongs to another user (uid " + std::to_string(owner) +
			") in a sticky folder, where only its owner, the folder's owner or root may replace it; it is left as it is";
	};
	struct Case {
		const char* name;
		uid_t owner;
		mode_t mode;
		mode_t folderMode;
		uid_t folderOwner;
		uid_t caller;
		bool withoutFileOwnerCapability;
		std::string refusal;  // after "the earlier file <name> "; empty: saved
	};
	const std::vector<Case> cases = {
		{"the caller's 0444 file", kOther, 0444, 0755, kOther, kOther, false, mayNotWrite},
		{"root's 0644 file in the caller's folder", 0, 0644, 0755, kOther, kOther, false, mayNotWrite},
		{"the caller's 0644 file", kOther, 0644, 0755, kOther, kOther, false, ""},
		{"root's 0666 file in root's shared sticky folder", 0, 0666, 01777, 0, kOther, false, sticky(0)},
		{"a third user's 0666 file there", kThird, 0666, 01777, 0, kOther, false, sticky(kThird)},
		{"the caller's own file there", kOther, 0644, 01777, 0, kOther, false, ""},
		{"root's 0666 file in the caller's sticky folder", 0, 0666, 01777, kOther, kOther, false, ""},
		{"root's 0666 file in a shared folder not sticky", 0, 0666, 0777, 0, kOther, false, ""},
		{"another user's file in a third's sticky folder, saved by root", kOther, 0644, 01777, kThird, 0, false, ""},
		{"the same, saved by root without CAP_FOWNER", kOther, 0644, 01777, kThird, 0, true, sticky(kOther)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder root;
		const std::string folder = root.path() + "/mine";
		const std::string state = folder + "/state.rng";
		ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
		std::ofstream(state) << "earlier";
		ASSERT_EQ(::chown(state.c_str(), c.owner, c.owner), 0);
		ASSERT_EQ(::chmod(state.c_str(), c.mode), 0);
		ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
		ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);

		bwyn::seedlotgen(53, false);
		const std::string block = stateBlock();
		const std::string report = bwyn_test::inChild([&] {
			if (c.caller != 0 && !become(c.caller)) return "could not become " + std::to_string(c.caller);
			if (c.withoutFileOwnerCapability && !dropFileOwnerCapability()) return std::string("could not drop CAP_FOWNER");
			return reportedSave(state);
		});
		struct stat after {};
		ASSERT_EQ(::stat(state.c_str(), &after), 0);
		EXPECT_EQ(after.st_mode & 07777, c.mode);
		EXPECT_EQ(std::filesystem::directory_iterator(folder)->path().string(), state) << "a temporary was left";
		EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "a temporary was left";
		if (c.refusal.empty()) {
			EXPECT_EQ(report, "status 0, ");
			EXPECT_TRUE(readFile(state) == block);
			EXPECT_EQ(after.st_uid, c.caller) << "the saved file is the caller's";
			continue;
		}
		EXPECT_EQ(report, "status 1, Can't save the generator to " + state + ": the earlier file " + state + " " +
			c.refusal + "\n");
		EXPECT_TRUE(readFile(state) == "earlier") << "the earlier file was replaced";
		EXPECT_EQ(after.st_uid, c.owner);
	}
}

// In a folder that takes no new file the state is written into the file
// itself. A file-size limit or a full file system cut that write short once
// the file had been emptied: the earlier state was lost (a 100-byte file
// under a limit of 100 bytes, status 5, no word), or the host ended by
// SIGXFSZ. The room is checked first, and a state that would not fit is
// refused with the file untouched. The save runs as another user in a
// child, in a folder of root's; the full file system is a small tmpfs
// mounted there, in a mount namespace of the child's own.
TEST_F(Generator, InPlaceSavesThatCannotFitLeaveTheFileAlone) {
	if (!asRoot()) GTEST_SKIP() << "saving as another user takes root";
	bwyn::seedlotgen(61, false);
	const std::string block = stateBlock();
	const rlim_t size = block.size();
	struct Case {
		const char* name;
		rlim_t sizeLimit;
		bool onTmpfs;  // a small one of its own
		bool full;     // and all its room taken
		std::string refusal;  // after "Can't save the generator to <name>: "; empty: saved
	};
	// The earlier file's one page of the tmpfs is all the room there is.
	const long page = ::sysconf(_SC_PAGESIZE);
	const std::string aboveLimit = "the state takes " + std::to_string(size) + " bytes, above the file-size limit of ";
	const std::vector<Case> cases = {
		{"a file-size limit of 100 bytes", 100, false, false, aboveLimit + "100 bytes; the earlier file is left as it is"},
		{"a limit one byte short of the state", size - 1, false, false,
			aboveLimit + std::to_string(size - 1) + " bytes; the earlier file is left as it is"},
		{"a limit of the state's size", size, false, false, ""},
		{"no limit", RLIM_INFINITY, false, false, ""},
		{"a full file system", RLIM_INFINITY, true, true,
			"the state takes " + std::to_string(size) + " bytes, and its file system has room for " + std::to_string(page) +
				"; the file is left as it is"},
		{"room enough on that file system", RLIM_INFINITY, true, false, ""},
	};
	std::string notRun;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder root;
		const std::string folder = root.path() + "/closed";
		const std::string state = folder + "/state.rng";
		ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
		const std::string report = bwyn_test::inChild([&] {
			if (c.onTmpfs) {
				if (!ownMountNamespace() || ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
					return std::string("no tmpfs: ") + std::strerror(errno);
			}
			// One page of an earlier file: a state of two does not fit in it.
			std::ofstream(state) << "earlier";
			if (::chown(state.c_str(), kOther, kOther) != 0) return std::string("chown failed");
			// The rest of the file system taken.
			if (c.full) {
				std::ofstream filler(folder + "/filler", std::ios::binary);
				const std::string page(4096, 'f');
				while (filler.write(page.data(), static_cast<std::streamsize>(page.size())) && filler.flush()) {}
			}
			const rlimit limit{c.sizeLimit, c.sizeLimit};
			if (!become(kOther) || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("could not become the caller");
			std::string result = reportedSave(state);
			const std::string left = readFile(state);
			return result + "; " + (left == "earlier" ? "earlier" : left == block ? "saved" : std::to_string(left.size()) + " other bytes");
		});
		if (report.starts_with("no tmpfs")) {
			notRun = report;
			continue;
		}
		if (c.refusal.empty()) {
			EXPECT_EQ(report, "status 0, ; saved");
		} else {
			EXPECT_EQ(report, "status 1, Can't save the generator to " + state + ": " + c.refusal + "\n; earlier");
		}
	}
	if (!notRun.empty()) GTEST_SKIP() << "the full file system was not made (" << notRun << ")";
}

// The private folder a save made beside `state`, or "" when there is none.
std::string privateFolderBeside(const std::string& state) {
	for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(state).parent_path()))
		if (entry.path().filename().string().starts_with(".lotgen-")) return entry.path().string();
	return {};
}

// Where a racer acts on a save: as it opens its private folder, just made
// (the name is known from then on), or as it moves its temporary over the
// target (the one rename it makes).
enum class RaceAt { OPEN, MOVE };

// Runs a save of the current generator to state in a child, with race run
// here, given the save's private folder, at the entry of that call: what
// a racer does there is done every time. The save's status and what it
// said, the private folder's name shown as "@"; "no private folder" when
// the race found none.
std::string saveRaced(const std::string& state, RaceAt at, const std::function<void(const std::string&)>& race) {
	std::string folder;
	const auto call = [&] { return reportedSave(state); };
	const auto act = [&](const std::string& name) {
		folder = at == RaceAt::OPEN ? (std::filesystem::path(state).parent_path() / name).string() : privateFolderBeside(state);
		if (!folder.empty()) race(folder);
	};
	const std::string report = at == RaceAt::OPEN
		? bwyn_test::inChildSwappedAtOpen(call, [](const std::string& name) { return name.starts_with(".lotgen-"); }, act)
		: bwyn_test::inChildSwappedAtRename(call, [](const std::string&) { return true; }, act);
	if (folder.empty()) return "no private folder: " + report;
	std::string shown;
	std::size_t from = 0;
	for (std::size_t found; (found = report.find(folder, from)) != std::string::npos; from = found + folder.size())
		shown += report.substr(from, found - from) + "@";
	return shown + report.substr(from);
}

// The temporary is written in a folder of the save's own (0700) made
// beside the target, and moved from it through the folder's descriptor:
// what is put at the folder's name while the save runs (where others may
// rename in the target's folder) changes neither the move nor the state it
// brings, and is never written in. The folder is removed only while its
// name still holds it; otherwise, and where it cannot be removed, the save
// says so, naming it.
TEST_F(Generator, WhatIsPutAtThePrivateFoldersNameChangesNothing) {
	struct Case {
		const char* name;
		std::function<void(const std::string& folder, const std::string& elsewhere)> race;
		std::string warning;  // after "...saved to <state>, but "; "@" stands for the private folder
	};
	const std::string notTheFolder =
		"its private folder @ was moved away or replaced before it could be removed; whatever stands at its name now is left alone";
	const std::vector<Case> cases = {
		{"moved away, a link to another folder at its name", [](const std::string& folder, const std::string& elsewhere) {
			EXPECT_EQ(::rename(folder.c_str(), (elsewhere + "/moved").c_str()), 0);
			EXPECT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
		}, notTheFolder},
		{"moved away, another folder at its name", [](const std::string& folder, const std::string& elsewhere) {
			EXPECT_EQ(::rename(folder.c_str(), (elsewhere + "/moved").c_str()), 0);
			EXPECT_EQ(::mkdir(folder.c_str(), 0777), 0);
		}, notTheFolder},
		{"a file put in it", [](const std::string& folder, const std::string&) {
			std::ofstream(folder + "/extra") << "put there";
		}, "its private folder @ could not be removed (Directory not empty)"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder folder;
		const std::string state = folder.path() + "/state.rng";
		const std::string elsewhere = folder.path() + "/elsewhere";
		ASSERT_EQ(::mkdir(elsewhere.c_str(), 0777), 0);
		std::ofstream(state) << "earlier";
		bwyn::seedlotgen(67, false);
		const std::string block = stateBlock();

		const std::string report = saveRaced(state, RaceAt::MOVE, [&](const std::string& made) { c.race(made, elsewhere); });
		EXPECT_EQ(report, "status 0, Warning: the generator was saved to " + state + ", but " + c.warning + "\n");
		EXPECT_FALSE(std::filesystem::is_symlink(state));
		EXPECT_TRUE(readFile(state) == block);
		// Nothing was written through the link or in the folder put there.
		std::vector<std::string> inElsewhere;
		for (const auto& entry : std::filesystem::directory_iterator(elsewhere))
			inElsewhere.push_back(entry.path().filename().string());
		EXPECT_EQ(inElsewhere, std::vector<std::string>(c.warning == notTheFolder ? 1 : 0, "moved"));
		if (c.warning == notTheFolder) {
			EXPECT_TRUE(std::filesystem::is_empty(elsewhere + "/moved")) << "the temporary was left in the moved folder";
		}
	}
}

// Between the making of the private folder and its open, a racer that
// may rename in the target's folder can put a link or a folder of its own
// at the folder's name: neither is used (a temporary written in another's
// folder could be swapped for a link before the move) nor removed, and
// the save fails before anything is written.
TEST_F(Generator, WhatTakesThePrivateFoldersNameBeforeItIsOpenedIsNotUsed) {
	struct Case {
		const char* name;
		bool link;  // else another user's folder, open to all
	};
	const std::vector<Case> cases = {{"a link to another folder", true}, {"another user's folder, open to all", false}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		if (!c.link && !asRoot()) GTEST_SKIP() << "making another user's folder takes root";
		TempFolder folder;
		const std::string state = folder.path() + "/state.rng";
		const std::string elsewhere = folder.path() + "/elsewhere";
		ASSERT_EQ(::mkdir(elsewhere.c_str(), 0777), 0);
		std::ofstream(state) << "earlier";
		std::string planted;
		const std::string report = saveRaced(state, RaceAt::OPEN, [&](const std::string& made) {
			planted = made;
			EXPECT_EQ(::rename(made.c_str(), (elsewhere + "/moved").c_str()), 0);
			if (c.link) {
				EXPECT_EQ(::symlink(elsewhere.c_str(), made.c_str()), 0);
			} else {
				EXPECT_EQ(::mkdir(made.c_str(), 0777), 0);
				EXPECT_EQ(::chmod(made.c_str(), 0777), 0);
				EXPECT_EQ(::chown(made.c_str(), kOther, kOther), 0);
			}
		});
		EXPECT_EQ(report, "status 1, Can't save the generator to " + state + ": its private folder @ was replaced before "
			"it could be opened; what stands there is left alone; the earlier file is left as it was\n");
		EXPECT_TRUE(readFile(state) == "earlier");
		EXPECT_EQ(std::filesystem::is_symlink(planted), c.link) << "what was put at the name was removed";
		EXPECT_TRUE(c.link || std::filesystem::is_empty(planted)) << "the other user's folder was written in";
		EXPECT_TRUE(std::filesystem::is_empty(elsewhere + "/moved"));
	}
}

// A save that fails once its private folder is made (a temporary taken
// away before the move, a move that fails, a write cut short by a full
// file system) removes the folder, leaves the earlier file as it was, and
// says what happened: a temporary that vanished is no earlier file taken
// away.
TEST_F(Generator, AFailedSaveLeavesNoPrivateFolder) {
	struct Case {
		const char* name;
		std::function<void(const std::string& folder, const std::string& state)> race;
		std::string why;  // after "Can't save the generator to <state>: "; "@" stands for the private folder
		bool earlierKept;
	};
	const std::vector<Case> cases = {
		{"its temporary taken away", [](const std::string& folder, const std::string&) {
			EXPECT_EQ(::unlink((folder + "/state").c_str()), 0);
		}, "its temporary @/state was taken away before it could be moved over it; the earlier file is left as it was", true},
		{"a folder put at the name", [](const std::string&, const std::string& state) {
			EXPECT_EQ(::unlink(state.c_str()), 0);
			EXPECT_EQ(::mkdir(state.c_str(), 0700), 0);
			std::ofstream(state + "/inside") << "the racer's";
		}, "the move of its temporary over it failed (Is a directory); the earlier file is left as it was", false},
	};
	bwyn::seedlotgen(79, false);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder folder;
		const std::string state = folder.path() + "/state.rng";
		std::ofstream(state) << "earlier";
		const std::string report = saveRaced(state, RaceAt::MOVE, [&](const std::string& made) { c.race(made, state); });
		EXPECT_EQ(report, "status 5, Can't save the generator to " + state + ": " + c.why + "\n");
		EXPECT_EQ(folder.entries(), std::vector<std::string>{"state.rng"}) << "the private folder was left";
		if (c.earlierKept) {
			EXPECT_TRUE(readFile(state) == "earlier");
		}
	}

	// A full file system: a small tmpfs of the child's own, its room taken.
	if (!asRoot()) GTEST_SKIP() << "mounting a small file system takes root";
	TempFolder root;
	const std::string mounted = root.path() + "/small";
	const std::string state = mounted + "/state.rng";
	ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
	const std::string report = bwyn_test::inChild([&] {
		if (!ownMountNamespace() || ::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
			return std::string("no tmpfs: ") + std::strerror(errno);
		std::ofstream(state) << "earlier";
		{
			std::ofstream filler(mounted + "/filler", std::ios::binary);
			const std::string page(4096, 'f');
			while (filler.write(page.data(), static_cast<std::streamsize>(page.size())) && filler.flush()) {}
		}
		std::string result = reportedSave(state) + "; left:";
		for (const auto& entry : std::filesystem::directory_iterator(mounted)) result += " " + entry.path().filename().string();
		return result + (readFile(state) == "earlier" ? "; earlier" : "; the earlier file changed");
	});
	if (report.starts_with("no tmpfs")) GTEST_SKIP() << report;
	EXPECT_THAT(report, MatchesRegex("status 5, Can't save the generator to " + state + ": the write of its temporary " +
		mounted + "/\\.lotgen-[A-Za-z0-9]+/state failed \\(No space left on device\\); the earlier file is left as it was\n"
		"; left: [a-z.]+ [a-z.]+; earlier"));
	EXPECT_THAT(report, testing::HasSubstr("filler"));
	EXPECT_THAT(report, testing::HasSubstr("state.rng"));
}

// In a forked child: runs the command `words`, what it prints going
// nowhere when quiet; 127 when it cannot be run.
[[noreturn]] void runCommand(std::vector<std::string> words, bool quiet) {
	if (quiet) {
		const int nowhere = ::open("/dev/null", O_WRONLY);
		if (nowhere < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0 || ::dup2(nowhere, STDERR_FILENO) < 0) ::_exit(126);
	}
	std::vector<char*> argv;
	for (std::string& word : words) argv.push_back(word.data());
	argv.push_back(nullptr);
	::execvp(argv[0], argv.data());
	::_exit(127);
}

// The exit status of the command `words`, run quietly to its end; -1 when
// it ended otherwise.
int commandStatus(const std::vector<std::string>& words) {
	const pid_t child = ::fork();
	if (child == 0) runCommand(words, true);
	int status = 0;
	if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A FUSE mount at `at` in the mount namespace of the process that makes it
// (a forked child's own), served by the command `words` in the foreground,
// which ends with that process: a test cut short leaves no mount, which
// goes with the namespace. quiet: the server's log (a debug flag keeps some
// in the foreground) goes nowhere. Unmounted with the object.
class FuseMount {
public:
	FuseMount(const std::vector<std::string>& words, std::string at, bool quiet = false) : at(std::move(at)) {
		struct stat above {};
		if (::stat((this->at + "/..").c_str(), &above) != 0) {
			failed = "no folder above the mount point";
			return;
		}
		const pid_t maker = ::getpid();
		server = ::fork();
		if (server < 0) {
			failed = std::string("fork: ") + std::strerror(errno);
			return;
		}
		if (server == 0) {
			if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != maker) ::_exit(126);
			runCommand(words, quiet);
		}
		// Mounted once the mount point stands on another device than the
		// folder above it.
		for (struct stat now {};; ::usleep(10000)) {
			int status = 0;
			if (::waitpid(server, &status, WNOHANG) == server) {
				failed = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? words[0] + " could not be run"
					: words[0] + " ended before it mounted (status " + std::to_string(status) + ")";
				server = -1;
				return;
			}
			if (::stat(this->at.c_str(), &now) == 0 && now.st_dev != above.st_dev) return;
		}
	}
	~FuseMount() {
		if (server < 0) return;
		if (::umount2(at.c_str(), 0) != 0) ::umount2(at.c_str(), MNT_DETACH);
		::kill(server, SIGTERM);
		while (::waitpid(server, nullptr, 0) < 0 && errno == EINTR) {}
	}
	FuseMount(const FuseMount&) = delete;
	FuseMount& operator=(const FuseMount&) = delete;

	// Why it was not mounted; empty once mounted.
	const std::string& failure() const { return failed; }

private:
	std::string at;
	pid_t server = -1;
	std::string failed;
};

// A bindfs mount of `source` at `at`, with the given options.
class BindfsMount : public FuseMount {
public:
	BindfsMount(const std::vector<std::string>& options, const std::string& source, const std::string& at) :
		FuseMount(words(options, source, at), at) {}

private:
	static std::vector<std::string> words(const std::vector<std::string>& options, const std::string& source,
		const std::string& at) {
		std::vector<std::string> all = {"bindfs", "-f"};
		all.insert(all.end(), options.begin(), options.end());
		all.insert(all.end(), {source, at});
		return all;
	}
};

// A loop device over the file `image`, which the kernel lets go once the
// last process holding it (this object, the server of a mount on it)
// closes it.
class LoopDevice {
public:
	explicit LoopDevice(const std::string& image) {
		const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
		const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
		if (file < 0 || control < 0) failed = std::string("no loop device: ") + std::strerror(errno);
		// Another process may take the free device first.
		for (int attempt = 0; failed.empty() && device < 0 && attempt < 20; ++attempt) {
			const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
			name = "/dev/loop" + std::to_string(number);
			if (number < 0 || (device = ::open(name.c_str(), O_RDWR | O_CLOEXEC)) < 0) {
				failed = "no free loop device: " + std::string(std::strerror(errno));
				break;
			}
			loop_config config {};
			config.fd = static_cast<__u32>(file);
			config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
			if (::ioctl(device, LOOP_CONFIGURE, &config) == 0) break;
			const int error = errno;
			::close(std::exchange(device, -1));
			if (error != EBUSY) failed = name + " was not set up: " + std::strerror(error);
		}
		if (device < 0 && failed.empty()) failed = "no free loop device";
		if (file >= 0) ::close(file);
		if (control >= 0) ::close(control);
	}
	~LoopDevice() {
		if (device >= 0) ::close(device);
	}
	LoopDevice(const LoopDevice&) = delete;
	LoopDevice& operator=(const LoopDevice&) = delete;

	const std::string& path() const { return name; }
	// Why there is none; empty once set up.
	const std::string& failure() const { return failed; }

private:
	std::string name;
	int device = -1;
	std::string failed;
};

// The names in a folder, each after a space, sorted; " (none)" when it
// cannot be read.
std::string namesIn(const std::string& folder) {
	std::error_code error;
	std::filesystem::directory_iterator listing(folder, error);
	if (error) return " (none)";
	std::vector<std::string> names;
	for (const auto& entry : listing) names.push_back(entry.path().filename().string());
	std::sort(names.begin(), names.end());
	std::string listed;
	for (const std::string& name : names) listed += " " + name;
	return listed;
}

std::string octal(mode_t mode) {
	char text[8];
	std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
	return text;
}

// Where the file system keeps no owner or mode of its own, or the umask
// takes the owner's bits, the folder a save makes is not as asked: a mount
// that forces an owner (a USB stick's uid=, bindfs's --force-user) or a
// mode (dmask=022) shows the forced ones, one that gives new files another
// owner (root squashed to nobody) shows that owner, one that gives new
// folders more bits than asked (bindfs's --create-with-perms, a share's
// forced directory mode) shows those, and under umask 0177 the folder's
// owner may not search it. Judged by its owner and mode, the folder was
// taken for another's ("replaced before it could be opened") and left
// there, a folder each save, or no temporary could be made in it. Such
// saves now work, or fail saying why where the folder cannot be made
// searchable (a mount that ignores chmod, under such a umask); no private
// folder is left. Where the file system refuses changes of mode, the
// earlier file's mode was set on the new one even where it had it, and
// the refusal was reported as a failed write; only a mode that differs
// is set now, and its refusal is named as such. The saves run in a child
// as the case's caller, the mounts in a mount namespace of the child's
// own.
TEST_F(Generator, SavesWorkWhateverOwnerAndModeTheFileSystemShows) {
	if (!asRoot()) GTEST_SKIP() << "mounting, and saving as another user, take root";
	struct Case {
		const char* name;
		std::vector<std::string> bindfs;  // options of a bindfs mount of the folder saved in; none: no mount
		mode_t folderMode;                // of the folder saved in, the caller's (the mount's source)
		uid_t caller;
		mode_t umask;
		bool earlier;         // a file of the caller's there, mode 0644
		std::string refusal;  // after "Can't save the generator to <name>: "; "@" stands for the private folder; empty: saved
		mode_t savedMode;     // as the caller sees it
		int status = 1;       // of a refused save
	};
	const std::vector<std::string> forcedOwner = {"--force-user=65534", "--force-group=65534"};
	const std::vector<Case> cases = {
		{"a mount that forces an owner, saved by root", forcedOwner, 0755, 0, 022, false, "", 0644},
		{"the same, over an earlier file", forcedOwner, 0755, 0, 022, true, "", 0644},
		{"a mount that forces the caller as owner and a mode, as a USB stick's dmask=022",
			{"--force-user=65534", "--force-group=65534", "--perms=0755", "--chmod-ignore"}, 0755, kOther, 022, true, "", 0755},
		{"a mount that shows all as root's and open to all, saved by another",
			{"--force-user=0", "--force-group=0", "--perms=0777", "--chmod-ignore"}, 0755, kOther, 022, false, "", 0777},
		{"a mount that gives new files another owner, in a sticky folder",
			{"--create-for-user=65534", "--create-for-group=65534"}, 01777, 0, 022, false, "", 0644},
		{"umask 0177", {}, 0755, kOther, 0177, false, "", 0600},
		{"umask 0377", {}, 0755, kOther, 0377, false, "", 0400},
		{"umask 0777", {}, 0755, kOther, 0777, false, "", 0000},
		{"umask 0177, over an earlier file", {}, 0755, kOther, 0177, true, "", 0644},
		{"umask 0177 on a mount that ignores chmod", {"--chmod-ignore"}, 0755, kOther, 0177, false,
			"its private folder @ cannot be opened (Permission denied)", 0},
		{"a mount that gives new folders and files more bits than asked", {"--create-with-perms=0775"}, 0755, kOther, 022,
			false, "", 0775},
		{"the same, saved by root over an earlier file", {"--create-with-perms=0775"}, 0755, 0, 022, true, "", 0644},
		{"a mount that refuses every change of mode, over an earlier file of a new file's mode", {"--chmod-deny"}, 0755,
			kOther, 022, true, "", 0644},
		{"the same under umask 077, where a new file's mode differs", {"--chmod-deny"}, 0755, kOther, 077, true,
			"the earlier file's mode 0644 cannot be given to its temporary @/state (Operation not permitted)", 0, 5},
	};
	const bool fuse = ::access("/dev/fuse", R_OK | W_OK) == 0;
	bwyn::seedlotgen(97, false);
	const std::string block = stateBlock();
	std::string notRun;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		if (!c.bindfs.empty() && !fuse) {
			notRun = "no /dev/fuse for the bindfs mounts";
			continue;
		}
		TempFolder root;
		const std::string source = root.path() + "/source";
		const std::string folder = c.bindfs.empty() ? source : root.path() + "/mounted";
		const std::string state = folder + "/state.rng";
		ASSERT_EQ(::mkdir(source.c_str(), 0700), 0);
		ASSERT_EQ(::mkdir(folder.c_str(), 0755), c.bindfs.empty() ? -1 : 0);
		ASSERT_EQ(::chown(source.c_str(), c.caller, c.caller), 0);
		ASSERT_EQ(::chmod(source.c_str(), c.folderMode), 0);
		if (c.earlier) {
			std::ofstream(source + "/state.rng") << "earlier";
			ASSERT_EQ(::chown((source + "/state.rng").c_str(), c.caller, c.caller), 0);
			ASSERT_EQ(::chmod((source + "/state.rng").c_str(), 0644), 0);
		}
		const std::string report = bwyn_test::inChild([&] {
			std::unique_ptr<BindfsMount> mount;
			if (!c.bindfs.empty()) {
				if (!ownMountNamespace()) return std::string("no mount namespace: ") + std::strerror(errno);
				mount = std::make_unique<BindfsMount>(c.bindfs, source, folder);
				if (!mount->failure().empty()) return mount->failure();
			}
			const std::string said = bwyn_test::inChild([&] {
				if (c.caller != 0 && !become(c.caller)) return std::string("could not become the caller");
				::umask(c.umask);
				std::string result = reportedSave(state);
				struct stat saved {};
				if (::stat(state.c_str(), &saved) == 0) result += "; mode " + octal(saved.st_mode & 07777);
				return result;
			});
			const std::string left = readFile(source + "/state.rng");
			return said + "; left:" + namesIn(source) + "; " + (left == block ? "saved" : left == "earlier" ? "earlier" : "other");
		});
		// The private folder, named in a refusal, stands as "@".
		std::string shown = report;
		if (const std::size_t at = shown.find(folder + "/.lotgen-"); at != std::string::npos)
			shown.replace(at, folder.size() + 1 + std::string(".lotgen-").size() + 12, "@");
		if (c.refusal.empty()) {
			EXPECT_EQ(shown, "status 0, ; mode " + octal(c.savedMode) + "; left: state.rng; saved");
			continue;
		}
		EXPECT_EQ(shown, "status " + std::to_string(c.status) + ", Can't save the generator to " + state + ": " + c.refusal +
			(c.earlier ? "; the earlier file is left as it was\n; mode 0644; left: state.rng; earlier" : "\n; left:; other"));
	}
	if (!notRun.empty()) GTEST_SKIP() << "the mounts were not made (" << notRun << ")";
}

// A shared folder of a group with the setgid bit (chmod 2775) gives every
// file made in it the folder's group, and so did a save. Set to mode 0700,
// the save's private folder lost the bit it had from there: the state got
// the caller's own group (root's save in a 2777 root:users folder a
// root:root file), and once one member had saved, another member's save
// over it was refused ("the earlier file ... may not be written by this
// process"). Members of a group of no name save in turn, on the disk of
// the temporary folder and on a tmpfs, and the last state loads.
TEST_F(Generator, SavesInASetgidFolderGiveTheStateTheFoldersGroup) {
	if (!asRoot()) GTEST_SKIP() << "saving as members of a group takes root";
	constexpr gid_t kLab = 61900;
	constexpr uid_t kFirst = 61901, kSecond = 61902;
	struct Save {
		uid_t caller;  // a member of the group, or root
		mode_t umask;
		mode_t savedMode;
	};
	struct Case {
		const char* name;
		bool onTmpfs;
		mode_t folderMode;
		std::vector<Save> saves;
	};
	const std::vector<Case> cases = {
		{"two members in turn, on the disk", false, 02775, {{kFirst, 002, 0664}, {kSecond, 002, 0664}}},
		{"two members in turn, on a tmpfs", true, 02775, {{kFirst, 002, 0664}, {kSecond, 002, 0664}}},
		{"root in a folder open to all", false, 02777, {{0, 022, 0644}}},
		{"a member under umask 0177, on a tmpfs", true, 02775, {{kFirst, 0177, 0600}}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder root;
		const std::string folder = root.path() + "/lab";
		const std::string state = folder + "/state.rng";
		ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
		std::string expected;
		std::string last;
		for (std::size_t i = 0; i < c.saves.size(); ++i) {
			bwyn::seedlotgen(103 + i, false);
			last = stateBlock();
			expected += "status 0, ; " + std::to_string(c.saves[i].caller) + ":" + std::to_string(kLab) + " " +
				octal(c.saves[i].savedMode) + "; ";
		}
		const std::string report = bwyn_test::inChild([&] {
			if (c.onTmpfs && (!ownMountNamespace() || ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0))
				return std::string("no tmpfs: ") + std::strerror(errno);
			if (::chown(folder.c_str(), 0, kLab) != 0 || ::chmod(folder.c_str(), c.folderMode) != 0)
				return std::string("the folder was not given to the group");
			std::string result;
			for (std::size_t i = 0; i < c.saves.size(); ++i) {
				result += bwyn_test::inChild([&] {
					if (c.saves[i].caller != 0 && !become(c.saves[i].caller, {kLab}))
						return std::string("could not become the caller");
					::umask(c.saves[i].umask);
					bwyn::seedlotgen(103 + i, false);
					std::string said = reportedSave(state);
					struct stat saved {};
					if (::stat(state.c_str(), &saved) == 0)
						said += "; " + std::to_string(saved.st_uid) + ":" + std::to_string(saved.st_gid) + " " +
							octal(saved.st_mode & 07777);
					return said;
				}) + "; ";
			}
			const std::string left = readFile(state);
			return result + "left:" + namesIn(folder) + "; " + (left == last ? "the last state" : "another") +
				"; loaded " + std::to_string(bwyn::loadlotgen(state));
		});
		EXPECT_EQ(report, expected + "left: state.rng; the last state; loaded 0");
	}
}

// A memory stick's exFAT mounted with umask=0 shows every file as root's,
// mode 0777, and lets no one but root change a mode, even to the one it
// has. A user's second save, over its first, set the earlier file's mode
// on the new file and failed as a write ("...: the write of its temporary
// ... failed (Operation not permitted)", status 5). A user and root save
// in turn on such a file system, an image mounted through a loop device
// by the FUSE driver in a mount namespace of the test's own, and the last
// state loads.
TEST_F(Generator, SavesOverEarlierOnesWorkOnExfatShowingOneMode) {
	if (!asRoot()) GTEST_SKIP() << "mounting, and saving as another user, take root";
	if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse for the exFAT mount";
	if (::access("/dev/loop-control", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/loop-control for the exFAT image";
	TempFolder root;
	const std::string image = root.path() + "/stick.img";
	const std::string mounted = root.path() + "/stick";
	const std::string state = mounted + "/state.rng";
	ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
	std::ofstream(image).close();
	ASSERT_EQ(::truncate(image.c_str(), 16 << 20), 0);
	ASSERT_EQ(commandStatus({"mkfs.exfat", image}), 0) << "mkfs.exfat (exfatprogs) made no file system";
	const std::vector<uid_t> callers = {kOther, kOther, 0, kOther};
	std::string last;
	for (std::size_t i = 0; i < callers.size(); ++i) {
		bwyn::seedlotgen(107 + i, false);
		last = stateBlock();
	}
	const std::string report = bwyn_test::inChild([&] {
		if (!ownMountNamespace()) return std::string("no mount namespace: ") + std::strerror(errno);
		const LoopDevice loop(image);
		if (!loop.failure().empty()) return loop.failure();
		const FuseMount mount({"mount.exfat-fuse", "-d", "-o", "umask=0", loop.path(), mounted}, mounted, true);
		if (!mount.failure().empty()) return mount.failure();
		std::string result;
		for (std::size_t i = 0; i < callers.size(); ++i) {
			result += bwyn_test::inChild([&] {
				if (callers[i] != 0 && !become(callers[i])) return std::string("could not become the caller");
				bwyn::seedlotgen(107 + i, false);
				return reportedSave(state);
			}) + "; ";
		}
		struct stat saved {};
		if (::stat(state.c_str(), &saved) == 0)
			result += std::to_string(saved.st_uid) + " " + octal(saved.st_mode & 07777) + "; ";
		return result + "left:" + namesIn(mounted) + "; " + (readFile(state) == last ? "the last state" : "another") +
			"; loaded " + std::to_string(bwyn::loadlotgen(state));
	});
	EXPECT_EQ(report, "status 0, ; status 0, ; status 0, ; status 0, ; 0 0777; left: state.rng; the last state; loaded 0");
}

// On a mount that forces an owner, what is put at the private folder's
// name between its making and its opening shows the owner of the folder
// made. A folder open to others, which the save does not make there (a
// umask takes bits, and this mount adds none), is still not taken for it
// where the mount keeps modes, and neither it nor a link is used or
// removed. Taken for the folder made, a racer's folder was written in and
// then removed.
TEST_F(Generator, OnAMountThatForcesAnOwnerWhatTakesThePrivateFoldersNameIsNotUsed) {
	if (!asRoot()) GTEST_SKIP() << "mounting takes root";
	if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse for the bindfs mount";
	struct Case {
		const char* name;
		bool link;  // else a folder open to others
	};
	const std::vector<Case> cases = {{"a folder open to others", false}, {"a link to another folder", true}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder root;
		const std::string source = root.path() + "/source";
		const std::string mounted = root.path() + "/mounted";
		const std::string state = mounted + "/state.rng";
		ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
		ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
		std::ofstream(source + "/state.rng") << "earlier";
		const std::string report = bwyn_test::inChild([&] {
			if (!ownMountNamespace()) return std::string("no mount namespace: ") + std::strerror(errno);
			const BindfsMount mount({"--force-user=65534", "--force-group=65534"}, source, mounted);
			if (!mount.failure().empty()) return mount.failure();
			const std::string elsewhere = mounted + "/elsewhere";
			std::string planted;
			const std::string said = saveRaced(state, RaceAt::OPEN, [&](const std::string& made) {
				planted = made;
				::rename(made.c_str(), (mounted + "/moved").c_str());
				if (c.link) {
					::symlink(elsewhere.c_str(), made.c_str());
				} else {
					::mkdir(made.c_str(), 0755);
					::chmod(made.c_str(), 0755);
				}
			});
			struct stat at {};
			const bool stands = ::lstat(planted.c_str(), &at) == 0 && (c.link ? S_ISLNK(at.st_mode) : S_ISDIR(at.st_mode));
			struct stat mode {};
			const std::string kept = c.link || ::stat(planted.c_str(), &mode) != 0 ? "" : ", mode " + octal(mode.st_mode & 07777);
			return said + "; " + (stands ? "left" : "gone") + kept + (c.link ? "" : ", holding:" + namesIn(planted)) +
				"; the folder made, moved, holding:" + namesIn(mounted + "/moved") + "; " +
				(readFile(state) == "earlier" ? "earlier" : "the earlier file replaced");
		});
		EXPECT_EQ(report, "status 1, Can't save the generator to " + state + ": its private folder @ was replaced before "
			"it could be opened; what stands there is left alone; the earlier file is left as it was\n; left" +
			(c.link ? "" : ", mode 0755, holding:") + "; the folder made, moved, holding:; earlier");
	}
}

// At the descriptor limit the private folder, once made, could not be
// opened: the save took it for another's ("replaced before it could be
// opened") and left it. It now fails saying why and leaves nothing, and
// with descriptors enough it saves. The name saved is a bare one in the
// working folder, the one folder the save then holds open, so that the
// first descriptor it lacks is its private folder's.
TEST_F(Generator, AtTheDescriptorLimitASaveSaysWhyAndLeavesNothing) {
	TempFolder folder;
	const std::string state = folder.path() + "/state.rng";
	bwyn::seedlotgen(101, false);
	const std::string block = stateBlock();
	const std::string noDescriptor = "status 1, Can't save the generator to state.rng: its private folder "
		"\\.lotgen-[A-Za-z0-9]+ cannot be opened \\(Too many open files\\); the earlier file is left as it was\n";
	std::vector<bool> saved;  // with 1, 2, ... descriptors free
	for (int free = 1; free <= 6; ++free) {
		SCOPED_TRACE(std::to_string(free) + " free");
		std::ofstream(state) << "earlier";
		const std::string report = bwyn_test::inChild([&] {
			if (::chdir(folder.path().c_str()) != 0) return std::string("no working folder");
			return reported([&] {
				// The free-th number not open is the last below the limit.
				rlim_t limit = 0;
				for (int left = free; left > 0; ++limit)
					if (::fcntl(static_cast<int>(limit), F_GETFD) < 0) --left;
				rlimit was {};
				if (::getrlimit(RLIMIT_NOFILE, &was) != 0) return -1;
				const rlimit few{limit, was.rlim_max};
				if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return -1;
				const int status = bwyn::savelotgen("state.rng");
				return ::setrlimit(RLIMIT_NOFILE, &was) == 0 ? status : -1;
			});
		});
		saved.push_back(report == "status 0, ");
		if (!saved.back()) {
			EXPECT_THAT(report, MatchesRegex(noDescriptor));
		}
		EXPECT_EQ(folder.entries(), std::vector<std::string>{"state.rng"}) << "something was left";
		EXPECT_TRUE(readFile(state) == (saved.back() ? block : "earlier"));
	}
	EXPECT_FALSE(saved.front()) << "one descriptor free: the private folder cannot be opened";
	EXPECT_TRUE(saved.back());
	EXPECT_TRUE(std::is_sorted(saved.begin(), saved.end())) << "a save with more descriptors free failed";
}

// Two processes saving one name at once, again and again: every save
// moves a whole state of its own over the name, and the name holds one of
// them. The save that looked after its move took a second save's file for
// a racer's and swapped it back out: status 1 in about a third of 600
// saves, as many hidden temporaries left beside the name, and once a
// hundred of a process's temporary names were taken, every later save of
// it failed.
TEST_F(Generator, TwoProcessesSavingOneNameAtOnceBothSucceed) {
	constexpr int kSaves = 200;
	TempFolder folder;
	const std::string state = folder.path() + "/state.rng";
	const std::vector<unsigned long> seeds = {71, 72};
	std::vector<std::string> blocks;
	std::vector<std::function<std::string()>> savers;
	for (const unsigned long seed : seeds) {
		bwyn::seedlotgen(seed, false);
		blocks.push_back(stateBlock());
		savers.emplace_back([&state, seed] {
			bwyn::seedlotgen(seed, false);
			int failed = 0;
			for (int i = 0; i < kSaves; ++i) failed += bwyn::savelotgen(state) != 0;
			return std::to_string(failed) + " failed";
		});
	}
	EXPECT_EQ(bwyn_test::inChildren(savers, 60), std::vector<std::string>(2, "0 failed"));
	EXPECT_EQ(folder.entries(), std::vector<std::string>{"state.rng"}) << "something hidden was left";
	const std::string saved = readFile(state);
	EXPECT_TRUE(saved == blocks[0] || saved == blocks[1]) << "the name holds neither state whole";
	ASSERT_EQ(bwyn::loadlotgen(state), 0);
}

// The same, made to happen every time: a second save that ends while the
// first is between its write and its move is not undone, and the first
// moves its own state over it.
TEST_F(Generator, ASecondSaveThatEndsBeforeTheMoveIsNotTakenBack) {
	TempFolder folder;
	const std::string state = folder.path() + "/state.rng";
	std::ofstream(state) << "earlier";
	bwyn::seedlotgen(73, false);
	const std::string first = stateBlock();
	int second = -1;
	const std::string report = saveRaced(state, RaceAt::MOVE, [&](const std::string&) {
		bwyn::seedlotgen(74, false);
		second = bwyn::savelotgen(state);
	});
	EXPECT_EQ(report, "status 0, ");
	EXPECT_EQ(second, 0);
	EXPECT_TRUE(readFile(state) == first);
	EXPECT_EQ(folder.entries(), std::vector<std::string>{"state.rng"}) << "something hidden was left";
}

// A name that reaches one of the process's own descriptors (/dev/fd/N,
// /dev/stdout, /proc/self/fd/N, a thread's fd folder) is written through a
// duplicate of it: at its offset, at the end when it appends, nothing
// truncated. Opened again by the name, it lost what the file held (3>> f)
// or overwrote a file open for reading (3< old.state); one open for
// reading only is now refused, the file untouched.
TEST_F(Generator, OwnDescriptorsAreWrittenThroughWithoutTruncating) {
	const std::string earlier = "earlier bytes\n";
	struct Case {
		const char* name;
		int flags;
		off_t at;  // where the descriptor stands before the save
		std::function<std::string(int fd)> named;
		std::string refusal;  // after "Can't save the generator to <name>: "; "@" stands for the number
		rlim_t sizeLimit = RLIM_INFINITY;
	};
	const auto number = [](const std::string& folder) {
		return [folder](int fd) { return folder + std::to_string(fd); };
	};
	// Named in the child, by its own process number.
	const auto inThreadFolder = [](int fd) {
		const std::string pid = std::to_string(::getpid());
		return "/proc/" + pid + "/task/" + pid + "/fd/" + std::to_string(fd);
	};
	std::vector<Case> cases = {
		{"/dev/fd/N, appending", O_WRONLY | O_APPEND, 0, number("/dev/fd/"), ""},
		{"/proc/self/fd/N, appending", O_WRONLY | O_APPEND, 0, number("/proc/self/fd/"), ""},
		{"/proc/thread-self/fd/N, appending", O_WRONLY | O_APPEND, 0, number("/proc/thread-self/fd/"), ""},
		{"a thread's fd folder, appending", O_WRONLY | O_APPEND, 0, inThreadFolder, ""},
		{"/dev/fd/N, read and written, at byte 3", O_RDWR, 3, number("/dev/fd/"), ""},
		{"/dev/stdout, appending", O_WRONLY | O_APPEND, 0, [](int) { return std::string("/dev/stdout"); }, ""},
		{"/dev/fd/N, read only", O_RDONLY, 0, number("/dev/fd/"), "it names descriptor @, which is open for reading only; nothing is written"},
		{"/proc/self/fd/N, read only", O_RDONLY, 0, number("/proc/self/fd/"), "it names descriptor @, which is open for reading only; nothing is written"},
		{"a number not open", O_WRONLY, 0, [](int) { return std::string("/proc/self/fd/999"); },
			"it names descriptor @, which this process has not opened"},
	};
	bwyn::seedlotgen(83, false);
	const std::string block = stateBlock();
	// Written from the end of the earlier bytes, the state must fit below
	// the limit there: past it, the host was ended by SIGXFSZ part way.
	const rlim_t fits = earlier.size() + block.size();
	cases.push_back({"appending just below the file-size limit", O_WRONLY | O_APPEND, 0, number("/dev/fd/"), "", fits});
	cases.push_back({"appending past the file-size limit", O_WRONLY | O_APPEND, 0, number("/dev/fd/"),
		"the state takes " + std::to_string(block.size()) + " bytes, which from offset " + std::to_string(earlier.size()) +
			" pass the file-size limit of " + std::to_string(fits - 1) + " bytes; the file is left as it is", fits - 1});
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder folder;
		const std::string file = folder.path() + "/file";
		std::ofstream(file) << earlier;
		const std::string report = bwyn_test::inChild([&] {
			int fd = ::open(file.c_str(), c.flags | O_CLOEXEC);
			if (fd < 0 || ::lseek(fd, c.at, SEEK_SET) != c.at) return std::string("no descriptor");
			const rlimit limit{c.sizeLimit, c.sizeLimit};
			if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
			if (c.named(fd) == "/dev/stdout") {
				std::fflush(stdout);
				if (::dup2(fd, STDOUT_FILENO) < 0) return std::string("no standard output");
				::close(fd);
				fd = STDOUT_FILENO;
			}
			const std::string name = c.named(fd);
			std::string result = name + ": " + reportedSave(name);
			return result + "offset " + std::to_string(::lseek(fd, 0, SEEK_CUR));
		});
		const std::string name = report.substr(0, report.find(": "));
		const std::string after = readFile(file);
		if (!c.refusal.empty()) {
			std::string why = c.refusal;
			if (const std::size_t at = why.find('@'); at != std::string::npos)
				why.replace(at, 1, name.substr(name.find_last_of('/') + 1));
			EXPECT_EQ(report, name + ": status 1, Can't save the generator to " + name + ": " + why + "\noffset " +
				std::to_string(c.at));
			EXPECT_EQ(after, earlier);
			continue;
		}
		const bool appends = (c.flags & O_APPEND) != 0;
		const std::size_t from = appends ? earlier.size() : static_cast<std::size_t>(c.at);
		EXPECT_EQ(report, name + ": status 0, offset " + std::to_string(from + block.size()));
		EXPECT_TRUE(after.substr(0, from) == earlier.substr(0, from)) << "the bytes before the offset changed";
		EXPECT_TRUE(after.substr(from) == block) << "the state is not what a plain save writes";
	}

	// The numbers next free are those the save holds its folders open
	// under while it follows the name: none of them is the caller's.
	const std::string report = bwyn_test::inChild([] {
		std::string result;
		for (int next = 0; next < 6; ++next) {
			testing::internal::CaptureStderr();
			// The next-th number not open.
			int fd = -1;
			for (int free = 0; free <= next;)
				if (::fcntl(++fd, F_GETFD) < 0) ++free;
			const int status = bwyn::savelotgen("/proc/self/fd/" + std::to_string(fd));
			const std::string said = testing::internal::GetCapturedStderr();
			if (status != 1 || !said.ends_with(": it names descriptor " + std::to_string(fd) + ", which this process has not opened\n"))
				result += std::to_string(fd) + ": status " + std::to_string(status) + (status == 0 ? "; " : ", " + said);
		}
		return result;
	});
	EXPECT_EQ(report, "");
}

TEST_F(Generator, FreeTwiceIsHarmless) {
	bwyn::freelotgen();
	EXPECT_EQ(bwyn::lotgen, nullptr);
	bwyn::freelotgen();
	EXPECT_EQ(bwyn::lotgen, nullptr);
}

TEST_F(Generator, IntegerRangesIncludingTheWholeOfInt) {
	EXPECT_EQ(bwyn::RandomInteger(3, 3), 3);
	EXPECT_EQ(bwyn::ignuin(-7, -7), -7L);
	EXPECT_EQ(bwyn::RandomReal(2, 2), 2.0);

	std::set<int> seen;
	for (int i = 0; i < 500; ++i) seen.insert(bwyn::RandomInteger(-2, 2));
	EXPECT_EQ(seen, (std::set<int>{-2, -1, 0, 1, 2}));

	// high - low + 1 does not fit an int here; GSL alone would abort.
	bool negative = false, positive = false;
	for (int i = 0; i < 200; ++i) {
		const long v = bwyn::ignuin(INT_MIN, INT_MAX);
		negative |= v < 0;
		positive |= v > 0;
		EXPECT_GE(v, INT_MIN);
		EXPECT_LE(v, INT_MAX);
	}
	EXPECT_TRUE(negative && positive);
}

TEST_F(Generator, ReversedIntegerRangeThrows) {
	EXPECT_THROW(bwyn::RandomInteger(5, 4), std::string);
	EXPECT_THROW(bwyn::ignuin(INT_MAX, INT_MIN), std::string);
}

// A generator of 24-bit range cannot give 2^25 + 1 values in one draw.
TEST_F(Generator, RangesWiderThanTheGeneratorAreStillUniform) {
	bwyn::freelotgen();
	bwyn::lotgen = gsl_rng_alloc(gsl_rng_ranlux);
	gsl_rng_set(bwyn::lotgen, 11);
	const int high = 1 << 25;
	const int draws = 20000;
	double sum = 0;
	int above = 0;
	for (int i = 0; i < draws; ++i) {
		const int v = bwyn::RandomInteger(0, high);
		ASSERT_GE(v, 0);
		ASSERT_LE(v, high);
		sum += v;
		above += v > (1 << 24);
	}
	const double mean = sum / draws;
	const double sd = high / std::sqrt(12.0 * draws);
	EXPECT_NEAR(mean, high / 2.0, 5 * sd);
	EXPECT_NEAR(above, draws / 2, 5 * std::sqrt(draws / 4.0));
}

TEST_F(Generator, RndSkipsZero) {
	bwyn_test::installScriptedGenerator({0.0, 0.0, 0.25});
	EXPECT_EQ(bwyn::rnd(), 0.25);
	for (int i = 0; i < 10000; ++i) {
		const double u = bwyn::rnd();
		ASSERT_GT(u, 0.0);
		ASSERT_LT(u, 1.0);
	}
}

}  // namespace
