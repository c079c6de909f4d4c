// The one driver of every mode: the steps in their order, each mode's
// override in place of the base's, and a failure thrown by any step ending
// the run once, after the mode's workers are stopped.

#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/scratch.h"
#include "modes/vorsken/vorsken.h"
#include "utils/lfile.h"

namespace {

// A mode that records its steps; `failing` names the step that throws.
struct recording : vorsken {
	std::vector<std::string> steps;
	std::string failing;

	void step(const std::string& name) {
		steps.push_back(name);
		if (name == failing) throw myException("the step " + name + " failed");
	}
	void declare_options() override {
		vorsken::declare_options();
		step("declare_options");
	}
	void check_options() override {
		vorsken::check_options();
		step("check_options");
	}
	void check_files() override { step("check_files"); }
	void verbose_mode() override { step("verbose_mode"); }
	void verbose_options() override { step("verbose_options"); }
	void read_files_and_initialise() override { step("read_files_and_initialise"); }
	void algorithm() override { step("algorithm"); }
	void write_files_and_finalise() override { step("write_files_and_finalise"); }

protected:
	void stopWorkers() override { std::cerr << "workers stopped after " << steps.back() << std::endl; }
};

std::vector<std::string> logArguments() { return {"--seed", "1", "--output-log", scratch::path("driver")}; }

TEST(VorskenDriver, RunsTheStepsInOrder) {
	recording mode;
	std::vector<std::string> arguments = logArguments();
	testing::internal::CaptureStdout();
	mode.run(arguments, "Recorder");
	testing::internal::GetCapturedStdout();
	LOG.close();
	const std::vector<std::string> expected = {"declare_options", "check_options", "check_files", "verbose_mode",
	                                           "verbose_options", "read_files_and_initialise", "algorithm",
	                                           "write_files_and_finalise"};
	EXPECT_EQ(mode.steps, expected);
}

TEST(VorskenDriverDeathTest, AFailingStepStopsTheWorkersThenEndsTheRunOnce) {
	for (const char* failing : {"check_options", "algorithm", "write_files_and_finalise"}) {
		SCOPED_TRACE(failing);
		EXPECT_EXIT(
			{
				recording mode;
				mode.failing = failing;
				std::vector<std::string> arguments = logArguments();
				mode.run(arguments, "Recorder");
				std::exit(0);
			},
			testing::ExitedWithCode(1),
			"workers stopped after " + std::string(failing) + "\nERROR: the step " + failing + " failed\n$");
	}
}

}  // namespace
