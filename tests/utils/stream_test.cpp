/*
 * Tests the ifile and ofile streams, which choose plain, gzip or bzip2 coding from the file name's
 * ending, against the system gzip and bzip2 tools. Parameterized suites run each test once per
 * codec entry: round trips of text lines and of length-prefixed binary records, reading of
 * multi-member and damaged compressed files, and write failures on a full device. All files live
 * under scratch::path, and scratch::shell runs the codec's shell commands to build or check files
 * independently of the streams. The full-disk test also checks that a failed output left to its
 * destructor makes staged_outputs::commit refuse once and then succeed.
 */
#include "common/scratch.h"
#include "common/throws.h"
#include "utils/ifile.h"
#include "utils/ofile.h"
#include "utils/staged_outputs.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

struct codecCase {
	const char* ext;	// "" for plain files
	const char* compress;	// shell command reading stdin, writing stdout
	const char* decompress;
};

// The plain entry uses cat in both directions, so the same shell pipelines copy the file
// unchanged.
const codecCase codecs[] = {
	{"", "cat", "cat"},
	{".gz", "gzip -c", "gzip -dc"},
	{".bz2", "bzip2 -c", "bzip2 -dc"},
};

// Only the compressed entries, for tests about members and damage that have no plain counterpart.
const codecCase compressed[] = {codecs[1], codecs[2]};

// Test-name suffix: ".gz" gives "gz", and the empty ending gives "plain".
std::string codecName(const testing::TestParamInfo<codecCase>& info) {
	const std::string ext = info.param.ext;
	return ext.empty() ? "plain" : ext.substr(1);
}

// Lines of many lengths, enough to cross the streams' 128 KiB buffers.
std::vector<std::string> sampleLines(int n) {
	std::vector<std::string> lines;
	for (int i = 0; i < n; ++i) {
		std::string line = "rs" + std::to_string(i) + "\t";
		// 37 and 300 share no factor, so the body lengths cycle through 0..299 and average about
		// 150 letters from A to W; 3000 lines come to roughly 470 KB.
		for (int k = 0; k < (i * 37) % 300; ++k) line += static_cast<char>('A' + (i + k * k) % 23);
		lines.push_back(line);
	}
	return lines;
}

std::string joined(const std::vector<std::string>& lines) {
	std::string text;
	// Every line, the last included, ends in a newline, which getline strips again on reading.
	for (const auto& l : lines) text += l + "\n";
	return text;
}

std::vector<std::string> readLines(const std::string& name) {
	ifile in(name);
	std::vector<std::string> lines;
	std::string line;
	while (std::getline(in, line)) lines.push_back(line);
	return lines;
}

std::string readAll(const std::string& name) {
	ifile in(name, true);
	// istreambuf_iterator takes every byte as it is, with no line splitting.
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StreamCodec : public testing::TestWithParam<codecCase> {};

TEST_P(StreamCodec, WrittenFilesDecodeWithTheSystemTool) {
	const auto lines = sampleLines(3000);
	const std::string name = scratch::path("written.txt") + GetParam().ext;
	{
		ofile out(name);
		for (const auto& l : lines) out << l << "\n";
		// The final text has no newline, so readLines must still return it as one extra line.
		out << "last line without end";
		out.close();
	}
	const std::string decoded = scratch::path("decoded.txt");
	// Decoding with the system tool shows the output is a valid file of that format, not just
	// readable by ifile.
	ASSERT_TRUE(scratch::shell(std::string(GetParam().decompress) + " < " + name + " > " + decoded));
	EXPECT_EQ(scratch::slurp(decoded), joined(lines) + "last line without end");

	auto back = readLines(name);
	ASSERT_EQ(back.size(), lines.size() + 1);
	EXPECT_EQ(back.back(), "last line without end");
	back.pop_back();
	EXPECT_EQ(back, lines);
}

TEST_P(StreamCodec, FilesOfTheSystemToolAreRead) {
	const auto lines = sampleLines(3000);
	const std::string plain = scratch::path("source.txt");
	scratch::spit(plain, joined(lines));
	const std::string name = scratch::path("tool.txt") + GetParam().ext;
	ASSERT_TRUE(scratch::shell(std::string(GetParam().compress) + " < " + plain + " > " + name));
	EXPECT_EQ(readLines(name), lines);
}

TEST_P(StreamCodec, BinaryRecordsRoundTrip) {
	const std::string name = scratch::path("records.bin") + GetParam().ext;
	// An empty record, one larger than the stream buffers, and one holding NUL, newline, CR and
	// 0xFF, which would expose any text conversion.
	std::vector<std::string> texts = {"", "abc", std::string(300000, 'x'), std::string("\0\n\r\xff", 4)};
	{
		ofile out(name, true);
		for (auto& t : texts) out.writeString(t);
	}	// destroyed without close: still complete
	ifile in(name, true);
	for (const auto& t : texts) {
		// Prefilled so the check shows readString replaces the string instead of appending to it.
		std::string back = "previous";
		ASSERT_TRUE(in.readString(back));
		EXPECT_EQ(back, t);
	}
	// At the end of the records readString returns false and leaves its argument untouched.
	std::string after = "kept";
	EXPECT_FALSE(in.readString(after));
	EXPECT_EQ(after, "kept");
}

TEST_P(StreamCodec, ExistingOutputIsTruncated) {
	const std::string name = scratch::path("again.txt") + GetParam().ext;
	// The second content is shorter, so any leftover bytes of the first would show up if the file
	// were not truncated.
	for (const char* text : {"a much longer first content\nover two lines\n", "short\n"}) {
		ofile out(name);
		out << text;
		out.close();
	}
	EXPECT_EQ(readLines(name), std::vector<std::string>{"short"});
}

INSTANTIATE_TEST_SUITE_P(Codecs, StreamCodec, testing::ValuesIn(codecs), codecName);

class CompressedStream : public testing::TestWithParam<codecCase> {
protected:
	// A file of three members: two with data and an empty one, as bgzip ends.
	std::string threeMembers() {
		const std::string a = scratch::path("a.txt"), b = scratch::path("b.txt");
		scratch::spit(a, joined(sampleLines(2000)));
		scratch::spit(b, "second member\n");
		const std::string name = scratch::path("members") + GetParam().ext;
		const std::string c = GetParam().compress;
		// Each member is compressed separately and appended with >>; compressing /dev/null adds an
		// empty member. EXPECT is used because ASSERT cannot return from a function that returns a
		// value.
		EXPECT_TRUE(scratch::shell(c + " < " + a + " > " + name + " && " + c + " < " + b + " >> " + name + " && " + c +
									 " < /dev/null >> " + name));
		return name;
	}
	// The empty third member contributes no lines.
	std::vector<std::string> threeMembersLines() {
		auto lines = sampleLines(2000);
		lines.push_back("second member");
		return lines;
	}
};

TEST_P(CompressedStream, ConcatenatedMembersAreReadToTheEnd) {
	EXPECT_EQ(readLines(threeMembers()), threeMembersLines());
}

TEST_P(CompressedStream, ZeroPaddingAfterTheLastMemberIsSkipped) {
	const std::string name = threeMembers();
	// 1000 zero bytes are appended after the last member.
	scratch::spit(name, scratch::slurp(name) + std::string(1000, '\0'));
	EXPECT_EQ(readLines(name), threeMembersLines());
}

struct damage {
	const char* label;
	std::string (*apply)(std::string);
};

// Each entry maps the bytes of a good three-member file to damaged bytes; the empty file and plain
// text must also count as faults.
const damage damages[] = {
	{"cut in half", [](std::string s) { return s.substr(0, s.size() / 2); }},
	{"last byte cut", [](std::string s) { return s.substr(0, s.size() - 1); }},
	{"only the header", [](std::string s) { return s.substr(0, 10); }},
	{"empty file", [](std::string) { return std::string(); }},
	{"bit flipped early", [](std::string s) { s[s.size() / 4] ^= 0x10; return s; }},
	{"bit flipped midway", [](std::string s) { s[s.size() / 2] ^= 0x01; return s; }},
	{"check value flipped", [](std::string s) { s[s.size() - 6] ^= 0x80; return s; }},
	{"garbage after the end", [](std::string s) { return s + "garbage"; }},
	{"not compressed at all", [](std::string) { return std::string("plain text\nlines\n"); }},
};

TEST_P(CompressedStream, DamagedFilesThrowFromTheReadAndNeverEndCleanly) {
	const std::string good = scratch::slurp(threeMembers());
	for (const auto& d : damages) {
		SCOPED_TRACE(d.label);
		const std::string name = scratch::path("damaged") + GetParam().ext;
		scratch::spit(name, d.apply(good));
		// A regular expression, hence the escaped brackets; either wording is accepted.
		const std::string message = "File \\[" + name + "\\] is (corrupt|truncated)";
		// The read that meets the fault throws, on the thread that reads.
		std::exception_ptr failure;
		// The exception_ptr carries the exception out of the thread so it can be rethrown and
		// matched after join.
		std::thread reader([&] {
			try {
				(void)readLines(name);
			} catch (...) {
				failure = std::current_exception();
			}
		});
		reader.join();
		ASSERT_TRUE(failure);
		EXPECT_FAILS_MATCHING(std::rethrow_exception(failure), message);
		// Every read after it throws the fault again.
		ifile in(name);
		std::string line;
		EXPECT_FAILS_MATCHING(while (std::getline(in, line)) {}, message);
		// Clearing the state makes the next getline reach the stream again, so the throw shows the
		// fault is remembered, not just a failbit.
		in.clear();
		EXPECT_FAILS_MATCHING(std::getline(in, line), message);
		// A fresh binary read of the same file throws the same message.
		EXPECT_FAILS_MATCHING((void)readAll(name), message);
	}
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompressedStream, testing::ValuesIn(compressed), codecName);

class FullDisk : public testing::TestWithParam<codecCase> {};

TEST_P(FullDisk, WriteFailuresThrowAndNameTheFile) {
	// A name with the codec's ending that writes to a device that is always full.
	const std::string name = scratch::path("full") + GetParam().ext;
	// The symlink keeps the codec ending in the name while every write lands on /dev/full.
	std::filesystem::create_symlink("/dev/full", name);
	const std::string message = "Impossible to write file [" + name + "]";
	{
		ofile out(name);
		out << "a few bytes\n";
		// A few bytes stay buffered, so the failure only shows when close flushes them.
		EXPECT_FAILS_WITH(out.close(), message);
	}
	{
		ofile out(name, true);
		// Incompressible, so that the compressors produce output too.
		std::string block(1 << 20, '\0');
		uint32_t x = 12345;
		// A linear congruential step whose top byte gives bytes that do not compress, so 64 blocks
		// of 1 MiB push real output through the compressors.
		for (char& c : block) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
		EXPECT_FAILS_WITH(for (int i = 0; i < 64; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size())), message);
		// The failed file never closes as written.
		EXPECT_FAILS_WITH(out.close(), message);
	}
	// Left to the destructor, the failure refuses the run's outputs.
	{
		ofile out(name);
		out << "no explicit close\n";
	}
	// The unclosed failed file makes the first commit fail with the message plus advice; the
	// second commit succeeds, so the failure is reported once.
	std::string failure;
	EXPECT_FALSE(staged_outputs::commit(failure));
	EXPECT_EQ(failure, message + ", check disk space and writing permissions");
	EXPECT_TRUE(staged_outputs::commit(failure));
}

INSTANTIATE_TEST_SUITE_P(Codecs, FullDisk, testing::ValuesIn(codecs), codecName);

// Builds raw bytes from ints, so values like 0xFF need no escape sequences.
std::string bytes(std::initializer_list<int> values) {
	std::string s;
	for (int v : values) s += static_cast<char>(v);
	return s;
}

TEST(StringRecord, ByteLayout) {
	const std::string name = scratch::path("layout.bin");
	{
		ofile out(name, true);
		std::string empty, abc = "abc";
		out.writeString(empty);
		out.writeString(abc);
	}
	// Each record is a four-byte little-endian length followed by the bytes with no terminator;
	// the empty string is just four zero bytes.
	EXPECT_EQ(scratch::slurp(name), bytes({0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
}

TEST(StringRecord, BadLengthsFailAndKeepTheText) {
	// Each record's length cannot be satisfied, so readString must fail and leave the text as it
	// was.
	const std::string records[] = {
		bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'}),	// negative
		bytes({0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c'}),	// 2 GB promised, 3 bytes left
		bytes({0x05, 0, 0, 0, 'a', 'b'}),	// short
		bytes({0x05, 0}),	// short length
	};
	for (const auto& r : records) {
		const std::string name = scratch::path("bad.bin");
		scratch::spit(name, r);
		ifile in(name, true);
		std::string text = "unchanged";
		EXPECT_FALSE(in.readString(text));
		EXPECT_EQ(text, "unchanged");
	}
}

TEST(StreamLifecycle, MissingFileGivesNoLine) {
	// For every codec, both open() and the constructor meet a missing file without throwing, and
	// getline simply yields nothing.
	for (const char* ext : {"", ".gz", ".bz2"}) {
		ifile in;
		EXPECT_FALSE(in.open(scratch::path("missing") + ext));
		std::string line;
		EXPECT_FALSE(std::getline(in, line));
		ifile direct(scratch::path("missing") + ext);
		EXPECT_FALSE(std::getline(direct, line));
	}
	std::string line;
	ifile never;
	EXPECT_FALSE(std::getline(never, line));
	// A missing directory: writing and closing are expected to pass without an exception.
	ofile nowhere(scratch::path("no_dir") + "/out.gz");
	nowhere << "dropped";
	nowhere.close();
}

TEST(StreamLifecycle, ExtensionIsCaseSensitive) {
	const std::string gz = scratch::path("reads.gz");
	{
		ofile out(gz);
		out << "hidden\n";
	}
	const std::string upper = scratch::path("reads.GZ");
	// With an upper-case ending the copy is read as a plain file, so the raw gzip bytes come back,
	// starting with the gzip magic.
	std::filesystem::copy_file(gz, upper);
	EXPECT_EQ(readAll(upper), scratch::slurp(gz));
	EXPECT_EQ(readAll(upper).substr(0, 2), "\x1f\x8b");
}

TEST(StreamLifecycle, ReopeningAnAttachedStreamKeepsTheFirstFile) {
	const std::string first = scratch::path("first.txt.gz"), second = scratch::path("second.txt");
	{
		ofile out(first);
		out << "one\ntwo\nthree\n";
	}
	scratch::spit(second, "other\n");
	ifile in(first);
	std::string line;
	ASSERT_TRUE(std::getline(in, line));
	ASSERT_TRUE(std::getline(in, line));
	// Opening an already attached stream fails and leaves the position, so the third line of the
	// first file is still next.
	EXPECT_FALSE(in.open(second));
	ASSERT_TRUE(std::getline(in, line));
	EXPECT_EQ(line, "three");
	EXPECT_FALSE(std::getline(in, line));

	// Once closed (twice, harmlessly) it reads another file from its start.
	in.close();
	in.close();
	ASSERT_TRUE(in.open(second));
	ASSERT_TRUE(std::getline(in, line));
	EXPECT_EQ(line, "other");
}

TEST(StreamLifecycle, ReopenedOutputWritesTheNewFile) {
	const std::string first = scratch::path("o1.bz2"), second = scratch::path("o2.gz");
	ofile out(first);
	out << "first\n";
	// As with input, open on an attached output fails, and the first file is completed by close.
	EXPECT_FALSE(out.open(second));
	out.close();
	ASSERT_TRUE(out.open(second));
	out << "second\n";
	out.close();
	EXPECT_EQ(readLines(first), std::vector<std::string>{"first"});
	EXPECT_EQ(readLines(second), std::vector<std::string>{"second"});
	// The system tools' integrity tests confirm both files are complete.
	EXPECT_TRUE(scratch::shell("bzip2 -t " + first + " && gzip -t " + second));
}

}
