// The run-file reader: tag searches, parameters, trees and the two copy
// operations, on LF and CR LF files.

#include "bwyn_test_helpers.h"
#include "kvrun.h"
#include "sturdyread.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using bwyn::KvRun;
using bwyn_test::TempFile;
using bwyn_test::TempFolder;

namespace {

const std::vector<std::string> kRunLines = {
	"<outputFile>",
	"  <alpha>0.5</alpha>",
	"<alphabeta>0.75",
	"<Iteration>", "<Posterior>-10</Posterior>", "<Tree>(a:1,(b:1,c:1):2);</Tree>", "</Iteration>",
	"<Iteration>", "<Posterior>-5</Posterior>", "</Iteration>",
	"between 1 and 2",
	"<Iteration>", "<Posterior>-7</Posterior>", "</Iteration>",
	"<Iteration>", "<Posterior>-6</Posterior>", "</Iteration>",
	"<Iteration>", "<Posterior>-8</Posterior>", "</Iteration>",
	"</outputFile>",
};

std::string joined(const std::vector<std::string>& lines, const std::string& eol, bool lastEol = true) {
	std::string text;
	for (std::size_t i = 0; i < lines.size(); ++i) {
		text += lines[i];
		if (lastEol || i + 1 < lines.size()) text += eol;
	}
	return text;
}

void writeFile(const std::string& path, const std::string& text) {
	std::ofstream(path, std::ios::binary) << text;
}

const char* const kThin2 =
	"<outputFile>\n  <alpha>0.5</alpha>\n<alphabeta>0.75\n"
	"<Iteration>\n<Posterior>-10</Posterior>\n<Tree>(a:1,(b:1,c:1):2);</Tree>\n</Iteration>\n"
	"between 1 and 2\n"
	"<Iteration>\n<Posterior>-7</Posterior>\n</Iteration>\n"
	"<Iteration>\n<Posterior>-8</Posterior>\n</Iteration>\n"
	"</outputFile>\n";

const char* const kRange12 =
	"<outputFile>\n  <alpha>0.5</alpha>\n<alphabeta>0.75\n"
	"<Iteration>\n<Posterior>-5</Posterior>\n</Iteration>\n"
	"between 1 and 2\n"
	"<Iteration>\n<Posterior>-7</Posterior>\n</Iteration>\n"
	"</outputFile>\n";

const char* const kHeaderAndClose = "<outputFile>\n  <alpha>0.5</alpha>\n<alphabeta>0.75\n</outputFile>\n";

class RunFile : public testing::TestWithParam<const char*> {
protected:
	std::string text() const { return joined(kRunLines, GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(LineEnds, RunFile, testing::Values("\n", "\r\n"),
	[](const testing::TestParamInfo<const char*>& info) { return std::string(info.param) == "\n" ? "LF" : "CRLF"; });

TEST_P(RunFile, CopiesAgainstGoldenText) {
	TempFile file("run.txt", text());
	struct Case {
		const char* name;
		void (*copy)(KvRun&, std::ostream&);
		std::string expected;
	};
	const std::vector<Case> cases = {
		{"thin(0)", [](KvRun& r, std::ostream& o) { r.thin(0, o); }, joined(kRunLines, "\n")},
		{"thin(1)", [](KvRun& r, std::ostream& o) { r.thin(1, o); }, joined(kRunLines, "\n")},
		{"thin(2)", [](KvRun& r, std::ostream& o) { r.thin(2, o); }, kThin2},
		{"rangeextract(1, 2)", [](KvRun& r, std::ostream& o) { r.rangeextract(1, 2, o); }, kRange12},
		{"rangeextract(-5, 0)", [](KvRun& r, std::ostream& o) { r.rangeextract(-5, 0, o); },
			"<outputFile>\n  <alpha>0.5</alpha>\n<alphabeta>0.75\n"
			"<Iteration>\n<Posterior>-10</Posterior>\n<Tree>(a:1,(b:1,c:1):2);</Tree>\n</Iteration>\n"
			"</outputFile>\n"},
		{"rangeextract(3, 1)", [](KvRun& r, std::ostream& o) { r.rangeextract(3, 1, o); }, kHeaderAndClose},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		KvRun run(file.path());
		std::ostringstream out;
		c.copy(run, out);
		EXPECT_EQ(out.str(), c.expected);
		EXPECT_FALSE(run.eof());
	}
}

TEST_P(RunFile, ParametersByExactTag) {
	TempFile file("run.txt", text());
	KvRun run(file.path());
	EXPECT_EQ(run.getParam("alpha", -1), "0.5");      // indented line
	EXPECT_EQ(run.getParam("alphabeta", -1), "0.75");  // no end tag
	EXPECT_EQ(run.getParam("Posterior", -1), "-10");
	const std::streampos last = run.gotoLineContaining("<Iteration>", true);
	EXPECT_EQ(run.getParam("Posterior", last), "-8");
	EXPECT_EQ(run.getLine(), "<Iteration>");
}

TEST_P(RunFile, ShorterNameDoesNotMatchALongerTag) {
	TempFile file("run.txt", text());
	KvRun run(file.path());
	testing::internal::CaptureStdout();
	EXPECT_THROW(run.getParam("alph", -1), std::string);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tag <alph> not found in " + file.path() + "\n");
}

TEST_P(RunFile, MissingTagReturnsTheReaderToTheIteration) {
	TempFile file("run.txt", text());
	KvRun run(file.path());
	ASSERT_NE(run.gotoLineContaining("<Iteration>", false), std::streampos(-1));
	const std::streampos second = run.gotoNextLineContaining("<Iteration>", false);
	ASSERT_NE(second, std::streampos(-1));
	testing::internal::CaptureStdout();
	try {
		(void)run.getParam("Tree", second);  // only the first block has one
		ADD_FAILURE() << "no exception";
	} catch (const std::string& message) {
		EXPECT_EQ(message, "Tag not found in file!");
	}
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tag <Tree> not found in " + file.path() + "\n");
	EXPECT_FALSE(run.eof());
	EXPECT_EQ(run.getLine(), "<Iteration>");
	EXPECT_EQ(run.getLine(), "<Posterior>-5</Posterior>");
}

TEST_P(RunFile, SearchPositionsAreLineStarts) {
	const std::string t = text();
	TempFile file("run.txt", t);
	KvRun run(file.path());
	const auto offset = [&](const std::string& s) { return std::streampos(std::streamoff(t.find(s))); };

	EXPECT_EQ(run.getLineContaining("<alpha>", false), offset("  <alpha>"));
	EXPECT_EQ(run.getLine(), "<outputFile>");  // getLineContaining went back

	EXPECT_EQ(run.gotoLineContaining("<Iteration>", true), std::streampos(std::streamoff(t.rfind("<Iteration>"))));
	EXPECT_EQ(run.getLine(), "<Iteration>");
	EXPECT_EQ(run.getLine(), "<Posterior>-8</Posterior>");

	// Nothing matches past the last block: the reader is left at the end.
	EXPECT_EQ(run.gotoNextLineContaining("<Iteration>", false), std::streampos(-1));
	EXPECT_TRUE(run.eof());
	EXPECT_EQ(run.getLine(), "");
	run.clear();
	EXPECT_FALSE(run.eof());
}

TEST_P(RunFile, OnlyTagsAreSearchedFor) {
	TempFile file("run.txt", text());
	KvRun run(file.path());
	EXPECT_EQ(run.getLineContaining("between", false), std::streampos(-1));
	EXPECT_EQ(run.getLineContaining("", false), std::streampos(-1));
	EXPECT_EQ(run.getLine(), "<outputFile>");
}

TEST_P(RunFile, TreeIsTheNewickTextOfTheTreeLine) {
	TempFile file("run.txt", text());
	KvRun run(file.path());
	const std::streampos first = run.gotoLineContaining("<Iteration>", false);
	EXPECT_EQ(run.getTree(first), "(a:1,(b:1,c:1):2);");
	EXPECT_EQ(run.getLine(), "<Iteration>");

	const std::streampos second = run.gotoNextLineContaining("<Iteration>", false);
	try {
		(void)run.getTree(second);
		ADD_FAILURE() << "no exception";
	} catch (const std::string& message) {
		EXPECT_EQ(message, "Error in readtree: <Tree> does not appear to contain a newick tree!");
	}
}

TEST(KvRun, LastLineWithoutLineEnd) {
	TempFile file("run.txt", "<outputFile>\n<Iteration>\n<Tree>(x,(y,z));</Tree>");
	KvRun run(file.path());
	EXPECT_EQ(run.getTree(-1), "(x,(y,z));");
	std::ostringstream out;
	run.thin(1, out);
	EXPECT_EQ(out.str(), "<outputFile>\n<Iteration>\n<Tree>(x,(y,z));</Tree>\n");

	TempFile closing("closing.txt", joined(kRunLines, "\r\n", false));
	KvRun tail(closing.path());
	std::ostringstream range;
	tail.rangeextract(3, 1, range);
	EXPECT_EQ(range.str(), kHeaderAndClose);
}

TEST(KvRun, TreeWithoutClosingTagRunsToTheLineEnd) {
	TempFile file("run.txt", "<Tree>(p,q)\n");
	KvRun run(file.path());
	EXPECT_EQ(run.getTree(-1), "(p,q)");
}

TEST(KvRun, MissingFile) {
	const std::string name = "/nonexistent-bwyn-folder/run.txt";
	testing::internal::CaptureStderr();
	try {
		KvRun run(name);
		ADD_FAILURE() << "no exception";
	} catch (const std::string& message) {
		EXPECT_EQ(message, "Unable to open file");
	}
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open input file " + name + "\n");
}

// What is no run file is refused at the start, naming it, instead of
// reading as a file without iterations. Each case runs in a child with an
// alarm: a pipe without a writer holds its open, and a device such as
// /dev/zero was read without end. Through a pipe, every search found
// nothing, so a run read as one of no iterations.
TEST(KvRun, RefusesWhatHoldsNoRun) {
	TempFile empty("empty.txt", "");
	TempFolder scratch;
	const std::string fifo = scratch.path() + "/run.fifo";
	ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
	const std::string folder = std::filesystem::temp_directory_path().string();
	const std::string cannotSearch = ", which cannot be searched; save it to a file first\n";
	const auto runOnStandardInput = [] {
		int ends[2];
		if (::pipe(ends) != 0) return;
		const std::string run = joined(kRunLines, "\n");
		if (::write(ends[1], run.data(), run.size()) < 0) return;
		::close(ends[1]);
		::dup2(ends[0], STDIN_FILENO);
	};
	struct Case {
		std::string name;
		std::string errorLine;
		std::string thrown;
		std::function<void()> setUp;  // in the child, before the run is opened
	};
	const std::vector<Case> cases = {
		{folder, "Can't open input file " + folder + ": it is a folder\n", "Unable to open file", {}},
		{empty.path(), "Can't open input file " + empty.path() + ": it is empty\n", "Unable to open file", {}},
		// Reading at offset 0 of the process's memory fails (EIO).
		{"/proc/self/mem", "", "Unable to read file /proc/self/mem", {}},
		{fifo, "Can't open input file " + fifo + ": it is a pipe" + cannotSearch, "Unable to open file", {}},
		{"/dev/stdin", "Can't open input file /dev/stdin: it is a pipe" + cannotSearch, "Unable to open file",
			runOnStandardInput},
		{"/dev/zero", "Can't open input file /dev/zero: it is a device" + cannotSearch, "Unable to open file", {}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string report = bwyn_test::inChild([&] {
			if (c.setUp) c.setUp();
			testing::internal::CaptureStderr();
			std::string thrown = "nothing thrown";
			try {
				KvRun run(c.name);
			} catch (const std::string& message) {
				thrown = message;
			}
			return testing::internal::GetCapturedStderr() + thrown;
		});
		EXPECT_EQ(report, c.errorLine + c.thrown);
	}
}

// What stands at the name is swapped at the entry of the open, the moment
// a racer would have to hit between a question put to the name and its
// open: a reader that asked first opened a fifo (and waited for a writer
// for ever) or a device (read without end). What was opened is what is
// judged and read, and nothing opened is left open.
TEST(KvRun, JudgesWhatItOpenedNotWhatTheNameWas) {
	TempFolder scratch;
	const std::string name = scratch.path() + "/run.txt";
	const std::string swapped = scratch.path() + "/swapped";
	const std::string cannotSearch = ", which cannot be searched; save it to a file first";
	struct Case {
		const char* what;
		std::function<void()> make;  // at swapped, or at name itself
		std::string refusal;
	};
	const std::vector<Case> cases = {
		{"a fifo", [&] { ::mkfifo(swapped.c_str(), 0600); }, ": it is a pipe" + cannotSearch},
		{"a link to /dev/zero", [&] { ::symlink("/dev/zero", swapped.c_str()); }, ": it is a device" + cannotSearch},
		{"a folder", [&] {
			 ::unlink(name.c_str());
			 ::mkdir(name.c_str(), 0700);
		 }, ": it is a folder"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		std::filesystem::remove_all(name);
		writeFile(name, joined(kRunLines, "\n"));
		const auto swap = [&] {
			c.make();
			if (std::filesystem::exists(std::filesystem::symlink_status(swapped))) ::rename(swapped.c_str(), name.c_str());
		};
		const std::string report = bwyn_test::inChildSwappedAtOpen([&] {
			const int free = bwyn_test::nextDescriptor();
			testing::internal::CaptureStderr();
			std::string thrown = "nothing thrown";
			try {
				KvRun run(name);
			} catch (const std::string& message) {
				thrown = message;
			}
			const std::string error = testing::internal::GetCapturedStderr();
			return error + thrown + (bwyn_test::nextDescriptor() == free ? "" : ", a descriptor left open");
		}, name, swap, 5);
		EXPECT_EQ(report, "Can't open input file " + name + c.refusal + "\nUnable to open file");
	}
}

std::size_t openDescriptors() {
	std::size_t n = 0;
	for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
	return n;
}

// The run file is held open by one descriptor, which a program the host
// starts does not inherit, and which goes with the reader.
TEST(KvRun, HoldsOneDescriptorClosedOnExec) {
	TempFile file("run.txt", joined(kRunLines, "\n"));
	const std::size_t before = openDescriptors();
	const int fd = bwyn_test::nextDescriptor();
	{
		KvRun run(file.path());
		EXPECT_EQ(openDescriptors(), before + 1);
		struct stat held {}, named {};
		ASSERT_EQ(::fstat(fd, &held), 0);
		ASSERT_EQ(::stat(file.path().c_str(), &named), 0);
		EXPECT_EQ(held.st_ino, named.st_ino);
		EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
		EXPECT_EQ(run.getLine(), "<outputFile>");
	}
	EXPECT_EQ(openDescriptors(), before);
}

// A read that fails half-way is thrown, not taken for the end of the file.
TEST(KvRun, ReadErrorIsNotTheEndOfTheFile) {
	std::string text = "<outputFile>\n";
	for (int i = 0; i < 2000; ++i) text += "<Iteration>\n<Posterior>-1</Posterior>\n</Iteration>\n";
	text += "</outputFile>\n";
	TempFile file("run.txt", text);
	struct Case {
		const char* name;
		std::function<void(KvRun&)> call;
	};
	std::ostringstream out;
	const std::vector<Case> cases = {
		{"thin", [&](KvRun& r) { r.thin(2, out); }},
		{"rangeextract", [&](KvRun& r) { r.rangeextract(0, 5000, out); }},
		{"gotoLineContaining", [](KvRun& r) { r.gotoLineContaining("<Iteration>", true); }},
		{"getLineContaining", [](KvRun& r) { r.getLineContaining("<Nowhere>", false); }},
		{"getParam", [](KvRun& r) { (void)r.getParam("Nowhere", -1); }},
		{"getTree", [](KvRun& r) { (void)r.getTree(-1); }},
		{"getLine", [](KvRun& r) {
			// A failed read sets no end of file: bounded, so that a reader
			// taking the failure for an empty line cannot loop.
			for (int line = 0; line < 10000 && !r.eof(); ++line) r.getLine();
		}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const int fd = bwyn_test::nextDescriptor();
		KvRun run(file.path());
		bwyn_test::breakReads(fd, file.path());
		testing::internal::CaptureStdout();
		try {
			c.call(run);
			ADD_FAILURE() << "no exception";
		} catch (const std::string& message) {
			EXPECT_EQ(message, "Unable to read file " + file.path());
		}
		testing::internal::GetCapturedStdout();
	}
}

TEST(SturdyRead, StripsOnlyTheCarriageReturnBeforeTheLineEnd) {
	std::istringstream in("a\rb\r\n\r\nplain\nlast\r");
	std::string line;
	std::vector<std::string> lines;
	while (sturdyRead(in, line)) lines.push_back(line);
	EXPECT_EQ(lines, (std::vector<std::string>{"a\rb", "", "plain", "last"}));
}

}  // namespace
