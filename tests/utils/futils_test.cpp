#include "common/scratch.h"
#include "utils/futils.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(FileName, ExtensionIsTheTextAfterTheLastDot) {
	struct {
		const char* name;
		const char* ext;
	} cases[] = {
		{"file", ""},
		{"file.", ""},
		{"a.tar.gz", "gz"},
		{"reads.GZ", "GZ"},
		{"run.1/data", "1/data"},
		{"", ""},
	};
	for (const auto& c : cases) EXPECT_EQ(futils::extensionFile(c.name), c.ext) << c.name;
}

TEST(FileTests, IsFileAcceptsReadableFilesAndDevicesNotDirectories) {
	const std::string regular = scratch::path("input.txt");
	scratch::spit(regular, "x\n");
	const std::string dir = scratch::path("folder");
	std::filesystem::create_directory(dir);
	EXPECT_TRUE(futils::isFile(regular));
	EXPECT_TRUE(futils::isFile("/dev/null"));
	EXPECT_FALSE(futils::isFile(dir));
	EXPECT_FALSE(futils::isFile(scratch::path("missing.txt")));

	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	EXPECT_TRUE(futils::isFile("/dev/fd/" + std::to_string(fds[0])));
	close(fds[0]);
	close(fds[1]);

	// A named pipe with no writer: answered without blocking on the open.
	const std::string fifo = scratch::path("fifo");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	EXPECT_TRUE(futils::isFile(fifo));
}

TEST(FileTests, CreateFileTruncatesOrRefuses) {
	const std::string existing = scratch::path("out.txt");
	scratch::spit(existing, "old content");
	EXPECT_TRUE(futils::createFile(existing));
	EXPECT_EQ(std::filesystem::file_size(existing), 0u);

	const std::string inMissingDir = scratch::path("no_dir") + "/out.txt";
	EXPECT_FALSE(futils::createFile(inMissingDir));
	EXPECT_FALSE(std::filesystem::exists(inMissingDir));
	const std::string dir = scratch::path("is_a_dir");
	std::filesystem::create_directory(dir);
	EXPECT_FALSE(futils::createFile(dir));
}

// One file however it is reached: spellings, hard and symbolic links, a
// dangling link and the file it will make; other files stay apart.
TEST(FileTests, IdentifyTellsOneFileUnderTwoNames) {
	const std::string dir = scratch::path("identity");
	std::filesystem::create_directories(dir + "/sub");
	scratch::spit(dir + "/a.haps", "a");
	scratch::spit(dir + "/b.haps", "b");
	std::filesystem::create_hard_link(dir + "/a.haps", dir + "/hard.haps");
	std::filesystem::create_symlink("a.haps", dir + "/soft.haps");
	std::filesystem::create_symlink("sub/new.haps", dir + "/dangling.haps");
	std::filesystem::create_symlink("dangling.haps", dir + "/chain.haps");
	std::filesystem::create_symlink("loop2", dir + "/loop1");
	std::filesystem::create_symlink("loop1", dir + "/loop2");
	struct {
		std::string a, b;
		bool same;
	} cases[] = {
		{dir + "/a.haps", dir + "/./a.haps", true},
		{dir + "/a.haps", dir + "/sub/../a.haps", true},
		{dir + "/a.haps", dir + "/hard.haps", true},
		{dir + "/a.haps", dir + "/soft.haps", true},
		{dir + "/a.haps", dir + "/b.haps", false},
		{dir + "/new.haps", dir + "/./new.haps", true},
		{dir + "/new.haps", dir + "/sub/../new.haps", true},
		{dir + "/new.haps", dir + "/sub/new.haps", false},
		{dir + "/new.haps", dir + "/new.sample", false},
		{dir + "/dangling.haps", dir + "/sub/new.haps", true},
		{dir + "/chain.haps", dir + "/./sub/new.haps", true},
		{dir + "/a.haps", dir + "/a.haps/", false},
		{dir + "/loop1", dir + "/loop1", true},
		{dir + "/no/such/x", dir + "/no/such/x", true},
	};
	for (const auto& c : cases) EXPECT_EQ(futils::identify(c.a) == futils::identify(c.b), c.same) << c.a << " / " << c.b;
	EXPECT_EQ(futils::linkTarget(dir + "/chain.haps"), dir + "/sub/new.haps");
	EXPECT_EQ(futils::linkTarget(dir + "/loop1"), dir + "/loop1");
	EXPECT_NE(futils::followLinks(dir + "/loop1").refusal, "");
	EXPECT_EQ(futils::linkTarget(dir + "/a.haps"), dir + "/a.haps");
}

// Links are followed as the system follows them: up to 40 in a chain (a
// loop or a longer chain is refused, not taken for a file), and in a shared
// folder (sticky, writable by all) only a link of the caller or of the
// folder's owner, whatever the system is set to do. Another user's link
// is made by giving it away, which takes root.
TEST(FileTests, FollowLinksAsTheSystemDoes) {
	const std::string dir = scratch::path("walk");
	for (const char* sub : {"/shared", "/plain", "/others"}) std::filesystem::create_directories(dir + sub);
	::chmod((dir + "/shared").c_str(), 01777);
	::chmod((dir + "/others").c_str(), 01777);
	const uid_t other = 65534;
	auto linkOf = [&](const std::string& target, const std::string& link, bool given_away) {
		std::filesystem::create_symlink(target, link);
		return !given_away || ::lchown(link.c_str(), other, other) == 0;
	};
	if (!linkOf("../victim", dir + "/shared/theirs", true) || ::chown((dir + "/others").c_str(), other, other) != 0)
		GTEST_SKIP() << "giving a link to another user takes root";
	ASSERT_TRUE(linkOf("../victim", dir + "/shared/mine", false));
	ASSERT_TRUE(linkOf("../victim", dir + "/plain/theirs", true));
	ASSERT_TRUE(linkOf("../victim", dir + "/others/owners", true));
	ASSERT_TRUE(linkOf("self", dir + "/self", false));
	ASSERT_TRUE(linkOf("../plain", dir + "/shared/folder", true));
	ASSERT_TRUE(linkOf("../plain", dir + "/shared/my_folder", false));
	std::string next = dir + "/end";
	for (int k = 40; k >= 1; k--) {
		ASSERT_TRUE(linkOf(next, dir + "/chain" + std::to_string(k), false));
		next = dir + "/chain" + std::to_string(k);
	}
	ASSERT_TRUE(linkOf(next, dir + "/chain0", false));
	// Links of the process file system on the way stand for the folders
	// they open: the rest is judged as on a plain name.
	const std::string root = "/proc/" + std::to_string(::getpid()) + "/root";
	const int shared = ::open((dir + "/shared").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(shared, 0);
	const std::string by_fd = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(shared);
	struct {
		std::string name, target, refusal;
	} cases[] = {
		{dir + "/shared/theirs", "", "the symbolic link [" + dir + "/shared/theirs] belongs to another user (uid 65534) in the shared folder [" + dir +
		                                 "/shared/] (writable by all, with the sticky bit), where links of others are not followed"},
		{dir + "/shared/mine", dir + "/shared/../victim", ""},
		{dir + "/plain/theirs", dir + "/plain/../victim", ""},
		{dir + "/others/owners", dir + "/others/../victim", ""},
		{dir + "/self", "", "the symbolic link [" + dir + "/self] leads to no file within the 40 links that the system follows (a loop)"},
		{dir + "/chain1", dir + "/end", ""},
		// Links of folders on the way are judged as the file's own.
		{dir + "/shared/folder/x.vcf", "", "the symbolic link [" + dir + "/shared/folder] belongs to another user (uid 65534) in the shared folder [" + dir +
		                                      "/shared/] (writable by all, with the sticky bit), where links of others are not followed"},
		{dir + "/shared/my_folder/x.vcf", dir + "/shared/../plain/x.vcf", ""},
		{dir + "/plain/../shared/folder", "", "the symbolic link [" + dir + "/plain/../shared/folder] belongs to another user (uid 65534) in the shared folder [" + dir +
		                                       "/plain/../shared/] (writable by all, with the sticky bit), where links of others are not followed"},
		{dir + "/chain0", "", "the symbolic link [" + dir + "/chain0] leads to no file within the 40 links that the system follows (a loop)"},
		{"/proc/self/root" + dir + "/shared/theirs", "", "the symbolic link [" + root + dir + "/shared/theirs] belongs to another user (uid 65534) in the shared folder [" +
		                                                   root + dir + "/shared/] (writable by all, with the sticky bit), where links of others are not followed"},
		{"/proc/self/root" + dir + "/shared/mine", root + dir + "/shared/../victim", ""},
		{"/dev/fd/" + std::to_string(shared) + "/folder/x.vcf", "", "the symbolic link [" + by_fd + "/folder] belongs to another user (uid 65534) in the shared folder [" +
		                                                              by_fd + "/] (writable by all, with the sticky bit), where links of others are not followed"},
		{"/dev/fd/" + std::to_string(shared) + "/my_folder/x.vcf", by_fd + "/../plain/x.vcf", ""},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const link_walk walk = futils::followLinks(c.name);
		EXPECT_EQ(walk.refusal, c.refusal);
		EXPECT_FALSE(walk.descriptor);
		if (c.refusal.empty()) {
			EXPECT_EQ(walk.target, c.target);
		}
		EXPECT_EQ(futils::canWrite(c.name), c.refusal.empty());
	}
	::close(shared);
}

// An open descriptor's name is opened by the system: its link text is no
// name to follow. One of the process's own is known by its number, however
// it is reached; another process's is not.
TEST(FileTests, DescriptorNamesAreNotFollowed) {
	int ends[2];
	ASSERT_EQ(::pipe(ends), 0);
	const std::string link = scratch::path("to-stderr");
	std::filesystem::create_symlink("/dev/stderr", link);
	const std::string pipe = std::to_string(ends[1]), pid = std::to_string(::getpid());
	// Another process of the caller's, holding the same descriptors.
	const pid_t other = ::fork();
	ASSERT_GE(other, 0);
	if (other == 0) {
		::pause();
		::_exit(0);
	}
	struct {
		std::string name;
		int number;
	} cases[] = {
		{"/dev/stdout", 1},
		{"/dev/fd/1", 1},
		{"/proc/self/fd/2", 2},
		{"/proc/thread-self/fd/" + pipe, ends[1]},
		{"/proc/" + pid + "/task/" + pid + "/fd/" + pipe, ends[1]},
		{"/proc/self/../self/fd/" + pipe, ends[1]},
		{link, 2},
		{"/proc/" + std::to_string(other) + "/fd/" + pipe, -1},
	};
	for (const auto& c : cases) {
		const link_walk walk = futils::followLinks(c.name);
		EXPECT_TRUE(walk.descriptor) << c.name;
		EXPECT_EQ(walk.number, c.number) << c.name;
		EXPECT_EQ(walk.target, c.name);
		EXPECT_EQ(walk.refusal, "");
	}
	for (const std::string& name : {std::string("/dev/null"), std::string("/proc/self/cwd/x.vcf"), scratch::path("plain")}) {
		EXPECT_FALSE(futils::followLinks(name).descriptor) << name;
		EXPECT_EQ(futils::followLinks(name).number, -1) << name;
	}
	::kill(other, SIGKILL);
	::waitpid(other, nullptr, 0);
	::close(ends[0]);
	::close(ends[1]);
	EXPECT_EQ(futils::followLinks("/dev/fd/" + pipe).number, -1);
}

// A name of the process's own descriptor is written through that
// descriptor: one offset, nothing truncated, an append kept; one open for
// reading only is no output.
TEST(FileTests, OwnDescriptorsAreWrittenThroughThemselves) {
	const std::string file = scratch::path("shared-offset.txt"), appended = scratch::path("appended.txt");
	const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(::write(fd, "ab", 2), 2);
	const int again = futils::openDirect("/dev/fd/" + std::to_string(fd));
	ASSERT_GE(again, 0);
	EXPECT_NE(again, fd);
	EXPECT_EQ(::write(again, "cd", 2), 2);
	EXPECT_EQ(::write(fd, "ef", 2), 2);
	::close(again);
	::close(fd);
	EXPECT_EQ(scratch::slurp(file), "abcdef");

	scratch::spit(appended, "earlier\n");
	const int append = ::open(appended.c_str(), O_WRONLY | O_APPEND);
	ASSERT_GE(append, 0);
	const int through = futils::openDirect("/proc/self/fd/" + std::to_string(append));
	ASSERT_GE(through, 0);
	EXPECT_EQ(::write(through, "new\n", 4), 4);
	::close(through);
	::close(append);
	EXPECT_EQ(scratch::slurp(appended), "earlier\nnew\n");

	const int reading = ::open(file.c_str(), O_RDONLY);
	ASSERT_GE(reading, 0);
	EXPECT_FALSE(futils::canWrite("/dev/fd/" + std::to_string(reading)));
	EXPECT_EQ(scratch::slurp(file), "abcdef");
	::close(reading);
}

// In a folder with the sticky bit, another user's file may be written in
// place but not replaced: the moves at the end would fail. Root may act as
// any owner, so the refusal is seen from a child that gives up root.
TEST(FileTests, AnotherUsersFileInAStickyFolderIsNotReplaced) {
	if (::geteuid() != 0) GTEST_SKIP() << "taking another user's part takes root";
	const std::string dir = scratch::path("sticky");
	std::filesystem::create_directory(dir);
	// The scratch folder is the owner's alone: the child must reach into it.
	::chmod(std::filesystem::path(dir).parent_path().c_str(), 0755);
	::chmod(dir.c_str(), 01777);
	scratch::spit(dir + "/root.vcf", "root's");
	::chmod((dir + "/root.vcf").c_str(), 0666);
	EXPECT_EQ(futils::replaceRefusal(dir + "/root.vcf"), "");
	const pid_t child = ::fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
		const std::string why = futils::replaceRefusal(dir + "/root.vcf");
		const bool refused = why == "the file [" + dir + "/root.vcf] belongs to another user (uid 0) in the shared folder [" + dir +
		                                "/] (with the sticky bit), where only its owner or the folder's owner may replace or remove it; it is left as it is";
		// Written in place, a file of another user is no refusal; nor is a new name.
		::_exit(refused && futils::canWrite(dir + "/root.vcf") && futils::replaceRefusal(dir + "/new.vcf").empty() ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(::waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A new file is made only where nothing, not even a dangling link, is.
TEST(FileTests, OpenNewNeverGoesThroughANameThatIsTaken) {
	const std::string target = scratch::path("target.txt"), link = scratch::path("planted.txt"), fresh = scratch::path("fresh.txt");
	std::filesystem::create_symlink(target, link);
	EXPECT_EQ(futils::openNew(link), -1);
	EXPECT_EQ(errno, EEXIST);
	EXPECT_FALSE(std::filesystem::exists(target));
	const int fd = futils::openNew(fresh);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(::write(fd, "x", 1), 1);
	::close(fd);
	EXPECT_EQ(scratch::slurp(fresh), "x");
	EXPECT_EQ(futils::openNew(fresh), -1);
}

std::string bytes(std::initializer_list<int> values) {
	std::string s;
	for (int v : values) s += static_cast<char>(v);
	return s;
}

TEST(FlagRecord, ByteLayout) {
	struct {
		std::vector<bool> flags;
		std::string layout;
	} cases[] = {
		{{1, 0, 1, 1, 0, 0, 0, 0, 1}, bytes({0x09, 0, 0, 0, 0x0D, 0x01})},
		{{}, bytes({0, 0, 0, 0})},
		{{1, 1, 1, 1, 1, 1, 1, 1}, bytes({0x08, 0, 0, 0, 0xFF})},
	};
	for (const auto& c : cases) {
		std::ostringstream out;
		futils::bool2binary(c.flags, out);
		EXPECT_EQ(out.str(), c.layout);
		std::istringstream in(c.layout);
		std::vector<bool> back{true, true};
		EXPECT_TRUE(futils::binary2bool(back, in));
		EXPECT_EQ(back, c.flags);
	}
}

TEST(FlagRecord, LongVectorsRoundTripAcrossReadChunks) {
	std::vector<bool> flags(1'000'003);
	for (size_t i = 0; i < flags.size(); ++i) flags[i] = (i * 2654435761u) % 7 < 3;
	std::stringstream io;
	futils::bool2binary(flags, io);
	futils::bool2binary({true}, io);
	std::vector<bool> back, next;
	ASSERT_TRUE(futils::binary2bool(back, io));
	ASSERT_TRUE(futils::binary2bool(next, io));
	EXPECT_EQ(back, flags);
	EXPECT_EQ(next, std::vector<bool>{true});
}

TEST(FlagRecord, BadCountsFailWithoutTouchingTheFlags) {
	const std::vector<bool> before{true, false, true};
	const std::string records[] = {
		bytes({0x09, 0, 0, 0, 0x0D}),	// promises two bytes, holds one
		bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x01}),	// negative count
		bytes({0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x02}),	// 2^31-1 flags promised, 2 bytes left
		bytes({0x09, 0}),	// short count
		"",
	};
	for (const auto& r : records) {
		std::istringstream in(r);
		std::vector<bool> flags = before;
		EXPECT_FALSE(futils::binary2bool(flags, in));
		EXPECT_EQ(flags, before);
	}
}

}
