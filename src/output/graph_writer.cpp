#include "output/graph_writer.h"

#include <cstdint>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "output/output_file.h"
#include "utils/lfile.h"
#include "utils/ofile.h"

namespace {

template <typename T>
void writeValue(ofile& F, T value) {
	F.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

void writeText(ofile& F, const std::string& text) {
	std::string copy = text;
	F.writeString(copy);
}

void writeSite(ofile& F, const snp& s) {
	writeText(F, s.chr);
	writeValue<int32_t>(F, s.bp);
	writeValue<double>(F, s.cm);
	writeValue<int32_t>(F, s.idx);
	writeText(F, s.a0);
	writeText(F, s.a1);
	writeValue<int32_t>(F, 1);
	writeText(F, s.id);
	writeValue<int32_t>(F, static_cast<int32_t>(s.properties.size()));
	for (const std::string& p : s.properties) writeText(F, p);
}

}  // namespace

graph_writer::graph_writer(genhap_set& GH_, std::string header1_, std::string header2_)
	: header1(std::move(header1_)), header2(std::move(header2_)), GH(GH_) {}

graph_writer::~graph_writer() = default;

void graph_writer::writeBinaryGraph(const std::string& file) {
	ofile F;
	openOutput(F, file, true);
	writeValue<uint8_t>(F, 0xAA);
	writeValue<uint8_t>(F, 0x51);
	writeText(F, header1);
	writeText(F, header2);

	LOG.println("\nWriting SNPs in [" + file + "] in VORSKEN binary format (v2.2)");
	const int nSites = GH.sites ? GH.sites->size() : 0;
	writeValue<int32_t>(F, nSites);
	for (int i = 0; i < nSites; i++) writeSite(F, *GH.sites->getByIndex(i));

	LOG.println("\nWriting genotype graphs in [" + file + "] in VORSKEN binary format (v2.2)");
	// A released slot of the set holds no graph: it has no record either.
	int32_t nGraphs = 0;
	for (const auto& g : GH.vecG) nGraphs += g ? 1 : 0;
	writeValue<int32_t>(F, nGraphs);
	for (const auto& g : GH.vecG)
		if (g) g->writeBinary(F);

	writeValue<uint8_t>(F, 0xAA);
	writeValue<uint8_t>(F, 0x15);
	// The stream layer throws on a write the disk refuses; this and close()
	// catch whatever is left, so the file is complete or reported.
	if (F.fail()) throw myException("Impossible to write file [" + file + "], check disk space and writing permissions");
	F.close();
}
