// The options every mode shares: the default seed, what counts as given,
// the checks that end a run, and the filters the options fill.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

#include "modes/phaser/phaser.h"
#include "modes/vorsken/vorsken_options.h"
#include "utils/lfile.h"

namespace {

namespace bpo = boost::program_options;

// Declares the options before parsing, because the parser reads them from `option_groups`.
// `notify` then runs the option notifiers, and `read_settings` copies the stored values into the
// mode's own fields.
void parse(vorsken& mode, std::vector<std::string> args) {
	mode.declare_options();
	bpo::store(bpo::command_line_parser(args).options(mode.option_groups).run(), mode.option_values);
	bpo::notify(mode.option_values);
	mode.read_settings();
}

// The default seed is the clock taken modulo 2^31, so it must lie between two clock readings taken
// the same way around the call.
TEST(VorskenOptions, DefaultSeedIsTheClockBelow2To31) {
	// The clock may tick between the readings: the seed lies between them.
	const int64_t before = static_cast<int64_t>(std::time(nullptr)) % (int64_t{1} << 31);
	const int64_t seed = vorsken::defaultSeed();
	const int64_t after = static_cast<int64_t>(std::time(nullptr)) % (int64_t{1} << 31);
	EXPECT_GE(seed, 0);
	// When the clock passes a multiple of 2^31 between the readings, `before` exceeds `after`, so
	// only the sign of the seed is checked.
	if (before <= after) {
		EXPECT_GE(seed, before);
		EXPECT_LE(seed, after);
	}
}

TEST(VorskenOptions, GivenMeansWrittenEvenWithTheDefaultValue) {
	phaser P;
	// An option counts as given only when it is written on the command line. Options left out, and
	// names that were never declared, answer false.
	parse(P, {"--run", "1", "--input-vcf", "x.vcf"});
	EXPECT_TRUE(P.given("run"));
	EXPECT_FALSE(P.given("main"));
	EXPECT_TRUE(P.given("input-vcf"));
	EXPECT_FALSE(P.given("input-ref"));
	EXPECT_FALSE(P.given("no-such-option"));
}

TEST(VorskenOptions, WindowBoundsKeepLargePositionsExact) {
	// A float would turn 123456789 into 123456792.
	phaser P;
	// The output bound 987654321.9 is expected to arrive as 987654321, while the output start,
	// which is not given, stays 0.
	parse(P, {"--input-from", "123456789", "--output-to", "987654321.9", "--seed", "3"});
	// Naming the base class runs its own `read_files_and_initialise`, which fills the filters, and
	// skips any override in `phaser`.
	P.vorsken::read_files_and_initialise();
	EXPECT_EQ(P.input_filter.from, 123456789);
	EXPECT_EQ(P.output_filter.to, 987654321);
	EXPECT_EQ(P.output_filter.from, 0);
}

// LOG.error writes to standard output; the death-test matcher reads the
// standard error stream.
void checkOptions(phaser& P) {
	// Sends standard output to the error stream in the child process, so the death-test regex can
	// see what `LOG.error` prints.
	dup2(2, 1);
	P.check_options();
	std::exit(0);
}

TEST(PhaserCheckOptionsDeathTest, RefusedValues) {
	struct row {
		std::vector<std::string> args;
		const char* message;
	};
	const std::vector<row> rows = {
		{{"--seed", "-1"}, "Random number generator needs a positive seed value"},
		{{"--thread", "0"}, "You must use at least 1 thread"},
		{{"--noped", "--pedwise", "--burn", "-1"}, "incompatible with one another"},
		{{"--no-mcmc", "--states", "9", "--input-ref", "a", "b", "c"}, "at least 10 conditioning states"},
		{{"--states", "3"}, "at least 5 conditioning haplotypes"},
		{{"--states", "2147483647", "--states-cov", "1"}, "at most 2147483647 conditioning haplotypes"},
		{{"--window", "nan"}, "window size of at least 0.1 Mb"},
		{{"--input-thr", "0.5"}, "--input-thr value comprised between 0.5 and 1"},
	};
	for (const row& r : rows) {
		phaser P;
		parse(P, r.args);
		// Each row is parsed in the parent and checked in a child, which must exit with code 1 and
		// print the row's message, matched as a regex.
		EXPECT_EXIT(checkOptions(P), ::testing::ExitedWithCode(1), r.message) << r.args[0];
	}
}

TEST(PhaserCheckOptionsDeathTest, AcceptedEdgeValues) {
	const std::vector<std::vector<std::string>> rows = {
		{"--states", "3", "--states-random", "2"},
		{"--burn", "0", "--window", "0.1", "--input-thr", "1", "--thread", "50"},
		{"--model-version1", "--states", "10"},
		{"--seed", "0", "--input-from", "0"},
	};
	for (const auto& args : rows) {
		phaser P;
		parse(P, args);
		// An empty regex matches any output, so only the exit code matters: 0 is returned only
		// when `check_options` returns and `std::exit(0)` runs.
		EXPECT_EXIT(checkOptions(P), ::testing::ExitedWithCode(0), "") << args[0] << " " << args[1];
	}
}

}
