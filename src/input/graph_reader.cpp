#include "input/graph_reader.h"

#include <cstdint>
#include <exception>
#include <memory>

#include "containers/snp_set.h"
#include "input/text_fields.h"
#include "objects/genotype_graph.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

// Version marks: only the named bits count (bit 0 least significant).
bool markHead(uint8_t b) { return (b & 0xAA) == 0xAA; }
bool markV21(uint8_t b) { return (b & 0x15) == 0x15; }
bool markV22(uint8_t b) { return (b & 0x51) == 0x51 && !(b & 0x04); }
bool markV20(uint8_t b) { return (b & 0x55) == 0x55; }

template <typename T>
[[nodiscard]] bool readValue(ifile& F, T& value) {
	F.read(reinterpret_cast<char*>(&value), sizeof(T));
	return !F.fail() && F.gcount() == static_cast<std::streamsize>(sizeof(T));
}

[[nodiscard]] bool readMarks(ifile& F, uint8_t& a, uint8_t& b) { return readValue(F, a) && readValue(F, b); }

// Texts without a message of their own: a failed one leaves the stream
// failed, so the next tested field reports it (a negative length would
// otherwise leave the stream good but misplaced).
void readUntested(ifile& F, std::string& text) {
	if (!F.readString(text)) F.setstate(std::ios::failbit);
}

std::string str(int64_t v) { return std::to_string(v); }

// Reads and validates graph i; hands it over only when it can be used.
template <typename Read>
genotype_graph* readGraph(std::unique_ptr<genotype_graph> g, int64_t i, int nSites, Read read) {
	try {
		read(*g);
	} catch (const myException& e) {
		LOG.error("Reading genotype graph " + str(i) + " : " + e.what());
	}
	const std::string reason = graph_reader::checkGraph(*g, nSites);
	if (!reason.empty()) LOG.error("Reading genotype graph " + str(i) + " : invalid record (" + reason + ")");
	return g.release();
}

// Faults that the stream layer raises as exceptions (rather than ending
// the run itself) are reported against the file being read.
template <typename Body>
void guarded(const std::string& file, Body body) {
	try {
		body();
	} catch (const std::exception& e) {
		LOG.error("Reading [" + file + "] failed: " + e.what());
	}
}

}  // namespace

graph_reader::graph_reader() : header1("ID_1 ID_2 missing"), header2("0 0 0"), sites(new snp_set()) {}

graph_reader::~graph_reader() = default;

void graph_reader::readBinaryGraph(const std::string& file) {
	LOG.println("\nReading genotype graphs in [" + file + "]");
	guarded(file, [&] {
		ifile F;
		if (!F.open(file, true)) LOG.error("Impossible to open file [" + file + "]");

		uint8_t m0 = 0, m1 = 0;
		if (!readMarks(F, m0, m1) || !markHead(m0) || !(markV21(m1) || markV22(m1))) LOG.error("Binary graph file format unsupported!");
		const bool v21 = markV21(m1);
		LOG.println(v21 ? "  * Binary graph file v2.1 detected!" : "  * Binary graph file v2.2 detected!");

		if (!F.readString(header1)) LOG.error("reading header1");
		if (!F.readString(header2)) LOG.error("reading header2");

		int32_t nSites = 0;
		if (!readValue(F, nSites)) LOG.error("reading total number of sites");
		for (int32_t i = 0; i < nSites; i++) {
			auto s = std::make_unique<snp>();
			const std::string snpText = "reading snp " + str(i);
			std::string name;
			readUntested(F, name);
			if (!readValue(F, s->bp)) LOG.error(snpText + " position in bp");
			if (!readValue(F, s->cm)) LOG.error(snpText + " position in cM");
			if (!readValue(F, s->idx)) LOG.error(snpText + " index");
			if (!F.readString(s->a0)) LOG.error(snpText + " a0");
			if (!F.readString(s->a1)) LOG.error(snpText + " a1");
			if (v21) {
				s->chr = name;
				s->id = name;
			} else {
				s->chr = name;
				int32_t nIds = 0;
				if (!readValue(F, nIds)) LOG.error(snpText + " number of ids");
				// One text at a time, stopping at the first that fails: the
				// count alone allocates nothing.
				for (int32_t k = 0; k < nIds && !F.fail(); k++) {
					std::string id;
					readUntested(F, id);
					if (k == 0) s->id = id;
				}
				int32_t nProps = 0;
				if (!readValue(F, nProps)) LOG.error(snpText + " number of properties");
				for (int32_t k = 0; k < nProps && !F.fail(); k++) {
					std::string p;
					readUntested(F, p);
					if (!F.fail()) s->properties.push_back(std::move(p));
				}
			}
			// Graphs and haplotypes address sites by their position in the
			// catalogue: a stored index anywhere else would misplace them.
			if (s->idx != i) LOG.error(snpText + " index: found " + str(s->idx) + " expected " + str(i));
			s->format = 8;
			sites->put(s.release());
		}
		LOG.println("  * " + sutils::int2str(sites->size()) + " sites found");

		int32_t nGraphs = 0;
		if (!readValue(F, nGraphs)) LOG.error("Binary file corrupted 1.2");
		for (int32_t i = 0; i < nGraphs; i++)
			graphs.push_back(readGraph(std::make_unique<genotype_graph>(), i, sites->size(), [&](genotype_graph& g) { g.readBinary(F); }));

		if (!readMarks(F, m0, m1) || !markHead(m0) || !markV21(m1)) LOG.error("Binary file corrupted (tail)");
		F.close();
	});
}

void graph_reader::readBinaryGraph20(const std::string& graphFile, const std::string& siteFile, const std::string& sampleFile) {
	text_fields fields;
	std::string line;

	LOG.println("\nReading site list in [" + siteFile + "]");
	guarded(siteFile, [&] {
		ifile F;
		if (!F.open(siteFile)) LOG.error("Impossible to open file [" + siteFile + "]");
		int32_t previous = -1;
		while (std::getline(F, line)) {
			const int n = fields.split(line);
			const int i = sites->size();
			if (n != 4) LOG.error("Line=" + str(i) + " found=" + str(n) + " fields expected=4");
			int32_t bp = 0;
			if (parseInt32(fields[1], bp) != parse_status::ok)
				LOG.error("Line=" + str(i) + " position=" + fields.str(1) + " is outside the 32-bit range in [" + siteFile + "]");
			if (bp < previous) LOG.error("Physical positions corrupted curr_pos=" + str(bp) + " prev_pos=" + str(previous));
			previous = bp;
			auto s = std::make_unique<snp>(fields.str(0), bp, fields.str(2), fields.str(3), 8);
			s->id = fields.str(1);
			sites->put(s.release());
		}
		F.close();
	});
	sites->indexing();
	LOG.println("  * " + sutils::int2str(sites->size()) + " sites included");

	LOG.println("\nReading samples in [" + sampleFile + "]");
	guarded(sampleFile, [&] {
		ifile F;
		if (!F.open(sampleFile)) LOG.error("Impossible to open file [" + sampleFile + "]");
		while (std::getline(F, line)) {
			const int n = fields.split(line);
			const int64_t k = static_cast<int64_t>(graphs.size());
			if (n != 4) LOG.error("Line=" + str(k) + " found=" + str(n) + " fields expected=4");
			int32_t type = 0;
			if (parseInt32(fields[0], type) != parse_status::ok || type < 1 || type > 4)
				LOG.error("Graph type is unrecognised, only haploid (1), unrelated (2), duo (3) and trio (4) are supported");
			auto g = std::make_unique<genotype_graph>(type, static_cast<int>(k));
			const int32_t index = static_cast<int32_t>(3 * k);
			g->pushChild(fields.str(1), index, {fields.str(1)});
			g->pushFather(fields.str(2), true, index + 1, {fields.str(2)});
			g->pushMother(fields.str(3), true, index + 2, {fields.str(3)});
			graphs.push_back(g.release());
		}
		F.close();
	});
	LOG.println("  * " + sutils::int2str(static_cast<int>(graphs.size())) + " graphs included");

	LOG.println("\nReading graphs in [" + graphFile + "]");
	guarded(graphFile, [&] {
		ifile F;
		if (!F.open(graphFile, true)) LOG.error("Impossible to open file [" + graphFile + "]");
		uint8_t m0 = 0, m1 = 0;
		if (!readMarks(F, m0, m1) || !markHead(m0) || !markV20(m1)) LOG.error("Binary graph file format unsupported");
		LOG.println("Binary graph file v2.0 detected!");
		int32_t nGraphs = 0;
		if (!readValue(F, nGraphs)) LOG.error("Binary file corrupted 1");
		if (static_cast<int64_t>(nGraphs) != static_cast<int64_t>(graphs.size()))
			LOG.error("Different number of individuals, in binary file=" + str(nGraphs) + " in sample file=" + str(static_cast<int64_t>(graphs.size())));
		// The graphs already exist (identity from the sample list); each is
		// filled in place and validated like a fresh one.
		for (size_t i = 0; i < graphs.size(); i++) {
			std::unique_ptr<genotype_graph> g(graphs[i]);
			graphs[i] = readGraph(std::move(g), static_cast<int64_t>(i), sites->size(), [&](genotype_graph& x) { x.readBinary20(F); });
		}
		if (!readMarks(F, m0, m1) || !markHead(m0) || !markV20(m1)) LOG.error("Binary file corrupted (tail)");
		F.close();
	});
}
