// Making, seeding, saving, restoring and freeing the shared generator, and
// the uniform draws that sit directly on it.

#include "bwyn_test_helpers.h"
#include "lotgen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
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

// The name the temporary of `file` takes first, in a process of this pid.
std::string firstTemporary(const std::string& file) {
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

// The temporary's first name is known in advance: what stands there (a
// link to another file, a dangling link, a file) is neither written through
// nor removed, and the save takes another name. Written through, the link
// had the state written into whatever file it named.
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
		const std::string planted = firstTemporary(state);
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

TEST_F(Generator, SaveReportsFilesThatCannotBeWritten) {
	EXPECT_EQ(bwyn::savelotgen("/nonexistent-bwyn-folder/state.rng"), 1);
	// The device accepts the open and fails the write or the final flush.
	if (std::filesystem::exists("/dev/full")) {
		EXPECT_NE(bwyn::savelotgen("/dev/full"), 0);
	}
	// Links that lead round without end name no file.
	TempFolder folder;
	const std::string a = folder.path() + "/a", b = folder.path() + "/b";
	ASSERT_EQ(::symlink(b.c_str(), a.c_str()), 0);
	ASSERT_EQ(::symlink(a.c_str(), b.c_str()), 0);
	EXPECT_NE(bwyn::savelotgen(a), 0);
	EXPECT_EQ(folder.entries(), (std::vector<std::string>{"a", "b"}));
	EXPECT_TRUE(std::filesystem::is_symlink(a));
	bwyn::freelotgen();
	EXPECT_EQ(bwyn::savelotgen("/nonexistent-bwyn-folder/state.rng"), 1);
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

// What a save of the current generator writes, for comparison.
std::string stateBlock() {
	TempFile file("block.rng");
	if (bwyn::savelotgen(file.path()) != 0) return "the save failed";
	return file.read();
}

// In a folder that is sticky and writable by all, a link is followed only
// when it belongs to the caller or to the folder's owner, as the system's
// fs.protected_symlinks would have a plain open do (whatever its setting):
// another user's link there chose the file the save overwrote.
TEST_F(Generator, LinksOfOthersInSharedFoldersAreNotFollowed) {
	if (!asRoot()) GTEST_SKIP() << "making another user's link takes root";
	struct Case {
		const char* name;
		mode_t folderMode;
		uid_t folderOwner;
		uid_t linkOwner;
		bool throughOwnLink;  // the save names a link of the caller's, outside, that leads to it
		bool followed;
	};
	const std::vector<Case> cases = {
		{"another user's link, sticky folder writable by all", 01777, 0, kOther, false, false},
		{"reached through the caller's own link", 01777, 0, kOther, true, false},
		{"the caller's own link there", 01777, 0, 0, false, true},
		{"the folder owner's link there", 01777, kOther, kOther, false, true},
		{"another user's link, folder not sticky", 0777, 0, kOther, false, true},
		{"another user's link, sticky folder only its owner writes", 01755, 0, kOther, false, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder root;
		const std::string shared = root.path() + "/sk";
		const std::string victim = root.path() + "/victim";
		const std::string link = shared + "/s.rng";
		std::ofstream(victim) << "the victim's";
		ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
		linkOwnedBy("../victim", link, c.linkOwner);
		ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
		ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
		const std::string named = c.throughOwnLink ? root.path() + "/mine" : link;
		if (c.throughOwnLink) linkOwnedBy("sk/s.rng", named, 0);

		bwyn::seedlotgen(41, false);
		const std::string block = stateBlock();
		testing::internal::CaptureStderr();
		const int status = bwyn::savelotgen(named);
		const std::string error = testing::internal::GetCapturedStderr();
		EXPECT_TRUE(std::filesystem::is_symlink(link));
		EXPECT_EQ(std::filesystem::directory_iterator(shared)->path().string(), link) << "a temporary was left";
		if (c.followed) {
			EXPECT_EQ(status, 0);
			EXPECT_EQ(error, "");
			EXPECT_TRUE(readFile(victim) == block) << "the file the link names was not written";
		} else {
			EXPECT_NE(status, 0);
			EXPECT_EQ(error, "Can't save the generator to " + named + ": the link " + link +
				" belongs to another user (uid 65534) in a folder all may write to (sticky), where the links of others are not followed\n");
			EXPECT_TRUE(readFile(victim) == "the victim's") << "the file the link names was written";
		}
	}
}

// Links are followed as far as the system follows them in one name, 40,
// and no further: a chain that leads to no file within them (a loop
// included) is a failed save, not a file put in place of the link.
TEST_F(Generator, LinkChainsEndWhereTheSystemStops) {
	struct Case {
		const char* name;
		int links;  // in the chain; 0: a link to itself
		bool saved;
	};
	const std::vector<Case> cases = {
		{"a link to itself", 0, false},
		{"40 links", 40, true},
		{"41 links", 41, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder folder;
		// 0.link -> 1.link -> ... -> target.rng, each naming the next beside it.
		std::vector<std::string> names;
		for (int i = 0; i < c.links; ++i) names.push_back(std::to_string(i) + ".link");
		names.push_back("target.rng");
		if (c.links == 0) names = {"0.link", "0.link"};
		const auto at = [&](std::size_t i) { return folder.path() + "/" + names[i]; };
		const std::string target = folder.path() + "/target.rng";
		for (std::size_t i = 0; i + 1 < names.size(); ++i) ASSERT_EQ(::symlink(names[i + 1].c_str(), at(i).c_str()), 0);
		const std::vector<std::string> before = folder.entries();

		bwyn::seedlotgen(43, false);
		const std::string block = stateBlock();
		testing::internal::CaptureStderr();
		const int status = bwyn::savelotgen(at(0));
		const std::string error = testing::internal::GetCapturedStderr();
		for (std::size_t i = 0; i + 1 < names.size(); ++i) EXPECT_TRUE(std::filesystem::is_symlink(at(i))) << i;
		if (c.saved) {
			EXPECT_EQ(status, 0);
			EXPECT_TRUE(readFile(target) == block);
			continue;
		}
		EXPECT_NE(status, 0);
		EXPECT_EQ(error, "Can't save the generator to " + at(0) + ": the link " + at(0) +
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
// read. The save is refused, naming it, and the file is left as it was.
// Root may write anything, so the save runs in a child that has become
// 65534, in a folder of its own.
TEST_F(Generator, EarlierFilesTheCallerMayNotWriteAreLeftAlone) {
	if (!asRoot()) GTEST_SKIP() << "saving as another user takes root";
	struct Case {
		const char* name;
		uid_t owner;
		mode_t mode;
		bool saved;
	};
	const std::vector<Case> cases = {
		{"the caller's 0444 file", kOther, 0444, false},
		{"root's 0644 file in the caller's folder", 0, 0644, false},
		{"the caller's 0644 file", kOther, 0644, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder root;
		const std::string folder = root.path() + "/mine";
		const std::string state = folder + "/state.rng";
		ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
		ASSERT_EQ(::chown(folder.c_str(), kOther, kOther), 0);
		std::ofstream(state) << "earlier";
		ASSERT_EQ(::chown(state.c_str(), c.owner, c.owner), 0);
		ASSERT_EQ(::chmod(state.c_str(), c.mode), 0);

		bwyn::seedlotgen(53, false);
		const std::string block = stateBlock();
		const std::string report = bwyn_test::inChild([&] {
			if (::setgroups(0, nullptr) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0)
				return std::string("could not become ") + std::to_string(kOther);
			testing::internal::CaptureStderr();
			const int status = bwyn::savelotgen(state);
			return "status " + std::to_string(status) + ", " + testing::internal::GetCapturedStderr();
		});
		struct stat after {};
		ASSERT_EQ(::stat(state.c_str(), &after), 0);
		EXPECT_EQ(after.st_uid, c.owner);
		EXPECT_EQ(after.st_mode & 07777, c.mode);
		EXPECT_EQ(std::filesystem::directory_iterator(folder)->path().string(), state) << "a temporary was left";
		if (c.saved) {
			EXPECT_EQ(report, "status 0, ");
			EXPECT_TRUE(readFile(state) == block);
			continue;
		}
		EXPECT_EQ(report, "status 1, Can't save the generator to " + state + ": the earlier file " + state +
			" may not be written by this process, and is left as it is\n");
		EXPECT_TRUE(readFile(state) == "earlier") << "the earlier file was replaced";
	}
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
