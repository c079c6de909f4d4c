#include "input/graph_reader.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>

#include "containers/snp_set.h"
#include "utils/text_fields.h"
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
// With the sites in a file of their own (siteFile, version 2.0), a graph
// whose segments cover another number of sites names that file too: the
// list, not the graph, is the likelier culprit.
template <typename Read>
std::unique_ptr<genotype_graph> readGraph(std::unique_ptr<genotype_graph> g, int64_t i, int nSites, const std::string& file, Read read,
                                          const std::string& siteFile = "") {
	try {
		read(*g);
	} catch (const myException& e) {
		throw myException("Reading genotype graph " + str(i) + " : " + e.what() + " in [" + file + "]");
	}
	if (!siteFile.empty() && g->HapsS.size() == g->HapsC.size()) {
		uint64_t covered = 0;
		for (const auto n : g->HapsS) covered += n;
		if (covered != static_cast<uint64_t>(nSites))
			throw myException("Reading genotype graph " + str(i) + " : its segments cover " + str(static_cast<int64_t>(covered)) + " sites in [" + file +
			                  "], but the site list [" + siteFile + "] holds " + str(nSites) + " sites: the two files do not belong together");
	}
	const std::string reason = graph_reader::checkGraph(*g, nSites);
	if (!reason.empty()) throw myException("Reading genotype graph " + str(i) + " : invalid record (" + reason + ") in [" + file + "]");
	return g;
}

// Faults that the stream layer raises as exceptions of its own are
// reported against the file being read; the reader's own pass through.
template <typename Body>
void guarded(const std::string& file, Body body) {
	try {
		body();
	} catch (const myException&) {
		throw;
	} catch (const std::exception& e) {
		throw myException("Reading [" + file + "] failed: " + e.what());
	}
}

// Allele strings are printed in every output: a control character (a
// line end, a tab) would break the text formats written from them.
bool hasControl(const std::string& text) {
	for (const char c : text)
		if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
	return false;
}

// The file must end right after its trailer marks.
void expectEnd(ifile& F, const std::string& file) {
	char extra = 0;
	F.read(&extra, 1);
	if (F.gcount() != 0) throw myException("Binary file corrupted : bytes after the last record in [" + file + "]");
}

}  // namespace

graph_reader::graph_reader() : header1("ID_1 ID_2 missing"), header2("0 0 0"), sites(std::make_unique<snp_set>()) {}

graph_reader::~graph_reader() = default;

std::unique_ptr<snp_set> graph_reader::take_sites() { return std::move(sites); }

std::vector<std::unique_ptr<genotype_graph>> graph_reader::take_graphs() { return std::move(graphs); }

void graph_reader::discard() {
	graphs.clear();
	sites = std::make_unique<snp_set>();
}

void graph_reader::readBinaryGraph(const std::string& file) {
	try {
		readBinaryGraphFile(file);
	} catch (...) {
		discard();
		throw;
	}
}

void graph_reader::readBinaryGraph20(const std::string& graphFile, const std::string& siteFile, const std::string& sampleFile) {
	try {
		readBinaryGraph20Files(graphFile, siteFile, sampleFile);
	} catch (...) {
		discard();
		throw;
	}
}

void graph_reader::readBinaryGraphFile(const std::string& file) {
	LOG.println("\nReading genotype graphs in [" + file + "]");
	const std::string in = " in [" + file + "]";
	guarded(file, [&] {
		ifile F;
		if (!F.open(file, true)) throw myException("Impossible to open file [" + file + "]");

		uint8_t m0 = 0, m1 = 0;
		if (!readMarks(F, m0, m1) || !markHead(m0) || !(markV21(m1) || markV22(m1))) throw myException("Binary graph file format unsupported!" + in);
		const bool v21 = markV21(m1);
		LOG.println(v21 ? "  * Binary graph file v2.1 detected!" : "  * Binary graph file v2.2 detected!");

		if (!F.readString(header1)) throw myException("reading header1" + in);
		if (!F.readString(header2)) throw myException("reading header2" + in);

		int32_t nSites = 0;
		if (!readValue(F, nSites)) throw myException("reading total number of sites" + in);
		int32_t previous_bp = 0;
		double previous_cm = -std::numeric_limits<double>::infinity();
		for (int32_t i = 0; i < nSites; i++) {
			auto s = std::make_unique<snp>();
			const std::string snpText = "reading snp " + str(i);
			std::string name;
			readUntested(F, name);
			if (!readValue(F, s->bp)) throw myException(snpText + " position in bp" + in);
			if (!readValue(F, s->cm)) throw myException(snpText + " position in cM" + in);
			if (!readValue(F, s->idx)) throw myException(snpText + " index" + in);
			if (!F.readString(s->a0)) throw myException(snpText + " a0" + in);
			if (!F.readString(s->a1)) throw myException(snpText + " a1" + in);
			if (v21) {
				s->chr = name;
				s->id = name;
			} else {
				s->chr = name;
				int32_t nIds = 0;
				if (!readValue(F, nIds)) throw myException(snpText + " number of ids" + in);
				// One text at a time, stopping at the first that fails: the
				// count alone allocates nothing.
				for (int32_t k = 0; k < nIds && !F.fail(); k++) {
					std::string id;
					readUntested(F, id);
					if (k == 0) s->id = id;
				}
				int32_t nProps = 0;
				if (!readValue(F, nProps)) throw myException(snpText + " number of properties" + in);
				for (int32_t k = 0; k < nProps && !F.fail(); k++) {
					std::string p;
					readUntested(F, p);
					if (!F.fail()) s->properties.push_back(std::move(p));
				}
			}
			// Graphs and haplotypes address sites by their position in the
			// catalogue: a stored index anywhere else would misplace them.
			if (s->idx != i) throw myException(snpText + " index: found " + str(s->idx) + " expected " + str(i) + in);
			// The site table is a chromosome in order: a negative or
			// decreasing position, or a centiMorgan position that is not a
			// number or goes back, would misplace every site after it.
			if (s->bp < 0 || s->bp < previous_bp)
				throw myException(snpText + " position: found " + str(s->bp) + " after " + str(previous_bp) + in);
			// -1 is a site without a genetic position, which any site may be.
			const bool unset_cm = s->cm == -1.0;
			if (!std::isfinite(s->cm) || (!unset_cm && s->cm < previous_cm))
				throw myException(snpText + " position in cM: found " + std::to_string(s->cm) + " after " + std::to_string(previous_cm) + in);
			if (hasControl(s->a0) || hasControl(s->a1)) throw myException(snpText + " alleles: a control character in the allele text" + in);
			previous_bp = s->bp;
			if (!unset_cm) previous_cm = s->cm;
			s->format = snp_format::graph;
			sites->put(std::move(s));
		}
		LOG.println("  * " + sutils::int2str(sites->size()) + " sites found");

		int32_t nGraphs = 0;
		if (!readValue(F, nGraphs)) throw myException("Binary file corrupted 1.2" + in);
		for (int32_t i = 0; i < nGraphs; i++)
			graphs.push_back(readGraph(std::make_unique<genotype_graph>(), i, sites->size(), file, [&](genotype_graph& g) { g.readBinary(F); }));

		if (!readMarks(F, m0, m1) || !markHead(m0) || !markV21(m1)) throw myException("Binary file corrupted (tail)" + in);
		expectEnd(F, file);
		F.close();
	});
}

void graph_reader::readBinaryGraph20Files(const std::string& graphFile, const std::string& siteFile, const std::string& sampleFile) {
	text_fields fields;
	std::string line;

	LOG.println("\nReading site list in [" + siteFile + "]");
	guarded(siteFile, [&] {
		ifile F;
		if (!F.open(siteFile)) throw myException("Impossible to open file [" + siteFile + "]");
		int32_t previous = -1;
		for (int64_t l = 1; std::getline(F, line); ++l) {
			const int n = fields.split(line);
			if (n != 4) throw myException("Line=" + str(l) + " found=" + str(n) + " fields expected=4 in [" + siteFile + "]");
			const int32_t bp = positionField(fields, 1, l, siteFile);
			if (bp < previous) throw myException("Physical positions corrupted curr_pos=" + str(bp) + " prev_pos=" + str(previous) + atLine(siteFile, l));
			previous = bp;
			auto s = std::make_unique<snp>(fields.str(0), bp, fields.str(2), fields.str(3), snp_format::graph);
			s->id = fields.str(1);
			sites->put(std::move(s));
		}
		F.close();
	});
	sites->indexing();
	LOG.println("  * " + sutils::int2str(sites->size()) + " sites included");

	LOG.println("\nReading samples in [" + sampleFile + "]");
	guarded(sampleFile, [&] {
		ifile F;
		if (!F.open(sampleFile)) throw myException("Impossible to open file [" + sampleFile + "]");
		for (int64_t l = 1; std::getline(F, line); ++l) {
			const int n = fields.split(line);
			const int64_t k = static_cast<int64_t>(graphs.size());
			if (n != 4) throw myException("Line=" + str(l) + " found=" + str(n) + " fields expected=4 in [" + sampleFile + "]");
			int32_t type = 0;
			if (parseInt32(fields[0], type) != parse_status::ok || type < 1 || type > 4)
				throw myException("Graph type is unrecognised, only haploid (1), unrelated (2), duo (3) and trio (4) are supported" + atLine(sampleFile, l));
			auto g = std::make_unique<genotype_graph>(static_cast<unit_type>(type), static_cast<int>(k));
			const int32_t index = static_cast<int32_t>(3 * k);
			g->pushChild(fields.str(1), index, {fields.str(1)});
			g->pushFather(fields.str(2), true, index + 1, {fields.str(2)});
			g->pushMother(fields.str(3), true, index + 2, {fields.str(3)});
			graphs.push_back(std::move(g));
		}
		F.close();
	});
	LOG.println("  * " + sutils::int2str(static_cast<int>(graphs.size())) + " graphs included");

	LOG.println("\nReading graphs in [" + graphFile + "]");
	guarded(graphFile, [&] {
		ifile F;
		if (!F.open(graphFile, true)) throw myException("Impossible to open file [" + graphFile + "]");
		const std::string in = " in [" + graphFile + "]";
		uint8_t m0 = 0, m1 = 0;
		if (!readMarks(F, m0, m1) || !markHead(m0) || !markV20(m1)) throw myException("Binary graph file format unsupported" + in);
		LOG.println("Binary graph file v2.0 detected!");
		int32_t nGraphs = 0;
		if (!readValue(F, nGraphs)) throw myException("Binary file corrupted 1" + in);
		if (static_cast<int64_t>(nGraphs) != static_cast<int64_t>(graphs.size()))
			throw myException("Different number of individuals, in binary file=" + str(nGraphs) + " [" + graphFile + "] in sample file=" +
			                  str(static_cast<int64_t>(graphs.size())) + " [" + sampleFile + "]");
		// The graphs already exist (identity from the sample list); each is
		// filled in place and validated like a fresh one.
		for (size_t i = 0; i < graphs.size(); i++) {
			graphs[i] = readGraph(std::move(graphs[i]), static_cast<int64_t>(i), sites->size(), graphFile, [&](genotype_graph& x) { x.readBinary20(F); },
			                      siteFile);
		}
		if (!readMarks(F, m0, m1) || !markHead(m0) || !markV20(m1)) throw myException("Binary file corrupted (tail)" + in);
		expectEnd(F, graphFile);
		F.close();
	});
}
