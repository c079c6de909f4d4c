// The calling mode's own steps on a small GEN trio: the probabilities kept
// as likelihoods (calls replaced by their call), the families dropped after
// their Mendel errors are wiped with --pedwise (a wiped genotype no longer
// imposes its call), and scaffolds imposed in word pairs.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/scratch.h"
#include "input/genotype_checker.h"
#include "input/genotype_reader.h"
#include "input/reference_reader.h"
#include "modes/caller/caller.h"
#include "modes/vorsken/genotype_input.h"
#include "modes/vorsken/vorsken_options.h"
#include "utils/lfile.h"

namespace {

// Father, mother and child over three sites. Site 1: the child is a1a1
// with a0a0 parents (a Mendel error, all three called); site 2: the child
// is uncalled at 0.9.
const char* trio_sample =
	"ID_1 ID_2 missing ID_father ID_mother sex\n"
	"0 0 0 D D D\n"
	"f f 0 0 0 1\n"
	"m m 0 0 0 2\n"
	"c c 0 f m 1\n";
const char* trio_gen =
	"1 rs1 100 A G 0 1 0 1 0 0 0 1 0\n"
	"1 rs2 200 C T 1 0 0 1 0 0 0 0 1\n"
	"1 rs3 300 G A 0 0 1 0 1 0 0.2 0.5 0.3\n";

struct run {
	std::string prefix = scratch::path("trio");
	caller C;
	std::unique_ptr<genotype_input> input;
	genotype_reader* panel = nullptr;

	explicit run(std::vector<std::string> args) {
		scratch::spit(prefix + ".gen", trio_gen);
		scratch::spit(prefix + ".sample", trio_sample);
		LOG.muteC();
		EXPECT_TRUE(LOG.open(prefix));
		C.declare_options();
		args.insert(args.end(), {"--input-gen", prefix, "--output-max", prefix + ".out"});
		namespace bpo = boost::program_options;
		bpo::store(bpo::command_line_parser(args).options(C.option_groups).run(), C.option_values);
		bpo::notify(C.option_values);
		C.read_settings();
		input = std::make_unique<genotype_input>(C.input_filter, C.inputSettings());
		input->readGenotypes("call");
		input->readReference();
		panel = &input->panel;
		genotype_checker checker(*panel, *input->reference, false);
		C.checkGenotypes(checker);
		LOG.unmuteC();
	}
};

const float third = 1.0f / 3.0f;

}  // namespace

TEST(Caller, ConstructionLeavesTheIbdSelectionOff) {
	caller C;
	EXPECT_FALSE(C.ibd_selection);
	EXPECT_FALSE(C.settings.graph_model);
	EXPECT_TRUE(C.GLs.empty());
}

TEST(Caller, ProbabilitiesAreTakenFromThePanelAsLikelihoods) {
	run r({});
	ASSERT_EQ(r.C.GLs.size(), 3u);
	EXPECT_TRUE(r.panel->Probs.empty());
	const std::vector<float> child = {0, 1, 0, 0, 0, 1, 0.2f, 0.5f, 0.3f};
	EXPECT_EQ(r.C.GLs[2], child);
	// Without --pedwise the family stays, and its Mendel error is only counted.
	EXPECT_EQ(r.panel->Fathers[2], 0);
	EXPECT_FALSE(r.panel->Missing[2][1]);
}

TEST(Caller, PedwiseDropsTheFamilyAndWipedGenotypesImposeNothing) {
	run r({"--pedwise"});
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(r.panel->Fathers[i], -1);
		EXPECT_EQ(r.panel->Mothers[i], -1);
	}
	// The erroneous site is missing in the trio and its likelihoods are
	// uninformative wherever it was wiped; the other sites are untouched.
	int wiped = 0;
	for (int i = 0; i < 3; i++) {
		if (!r.panel->Missing[i][1]) continue;
		wiped++;
		EXPECT_EQ(r.C.GLs[i][3], third);
		EXPECT_EQ(r.C.GLs[i][4], third);
		EXPECT_EQ(r.C.GLs[i][5], third);
	}
	EXPECT_GT(wiped, 0);
	EXPECT_EQ(r.C.GLs[0][0], 0.0f);
	EXPECT_EQ(r.C.GLs[0][1], 1.0f);
	EXPECT_EQ(r.C.GLs[2][7], 0.5f);
}

TEST(Caller, ScaffoldsAreImposedInWordPairs) {
	const std::string s1 = scratch::path("s1"), s2 = scratch::path("s2");
	// The first scaffold phases f at rs1, the second c at rs1 and rs3.
	scratch::spit(s1 + ".haps", "1 rs1 100 A G 1 0\n");
	scratch::spit(s1 + ".sample", "ID_1 ID_2 missing\n0 0 0\nf f 0\n");
	scratch::spit(s2 + ".haps", "1 rs1 100 A G 0 1\n1 rs3 300 G A 1 1\n");
	scratch::spit(s2 + ".sample", "ID_1 ID_2 missing\n0 0 0\nc c 0\n");
	run r({"--input-scaffold", s1 + ".haps", s1 + ".sample", s2 + ".haps", s2 + ".sample"});
	ASSERT_FALSE(r.panel->Scaffold[0].empty());
	ASSERT_FALSE(r.panel->Scaffold[2].empty());
	EXPECT_TRUE(r.panel->Scaffold[1].empty());
	EXPECT_TRUE(r.panel->G0[0][0]);
	EXPECT_FALSE(r.panel->G1[0][0]);
	EXPECT_FALSE(r.panel->G0[2][0]);
	EXPECT_TRUE(r.panel->G1[2][0]);
	// The uncalled genotype of c at rs3 is now known, a1a1.
	EXPECT_FALSE(r.panel->Missing[2][2]);
	EXPECT_TRUE(r.panel->G0[2][2] && r.panel->G1[2][2]);
}
