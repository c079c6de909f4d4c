// A graph file that cannot be written completely ends the run: a full
// disk never leaves a truncated file behind a zero exit status.

#include <gtest/gtest.h>

#include "output/graph_writer.h"
#include "common/scratch.h"
#include "writer_fixtures.h"

TEST(GraphWriter, FullDiskAndUncreatableFilesNameTheFile) {
	writer_set run;
	graph_writer W(run.GH, "ID_1 ID_2 missing", "0 0 0");
	EXPECT_ERROR(W.writeBinaryGraph("/dev/full"), "Impossible to write file \\[/dev/full\\]");
	EXPECT_ERROR(W.writeBinaryGraph("/nonexistent-dir/x.graph"), "Impossible to create file \\[/nonexistent-dir/x.graph\\]");
}
