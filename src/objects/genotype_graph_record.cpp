// The graph record of the binary graph file: the identity of the unit and
// its graph in one fixed order, native byte order, no padding. Records
// follow one another with nothing between them, so reading must consume
// exactly the bytes that writing produced.
//
// The readers only decode: the file reader validates the graph afterwards.
// Counts come from the file, so nothing is allocated from a count before
// the data behind it has arrived: elements are appended as they are read.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "objects/genotype_graph.h"
#include "utils/futils.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/ofile.h"
#include "utils/sutils.h"

namespace {

template <typename T>
void writeValue(ofile& F, T value) {
	F.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

template <typename T>
void writeArray(ofile& F, const std::vector<T>& values) {
	writeValue<int32_t>(F, static_cast<int32_t>(values.size()));
	if (!values.empty()) F.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

// ofile::writeString takes a mutable text; the record writer does not
// change the graph.
void writeText(ofile& F, const std::string& text) {
	std::string copy = text;
	F.writeString(copy);
}

void writeTexts(ofile& F, const std::vector<std::string>& texts) {
	writeValue<int32_t>(F, static_cast<int32_t>(texts.size()));
	for (const std::string& t : texts) writeText(F, t);
}

[[noreturn]] void fail(const std::string& message) { throw myException(message); }

template <typename T>
[[nodiscard]] bool readValue(ifile& F, T& value) {
	F.read(reinterpret_cast<char*>(&value), sizeof(T));
	return !F.fail() && F.gcount() == static_cast<std::streamsize>(sizeof(T));
}

void readText(ifile& F, std::string& text, const std::string& message) {
	if (!F.readString(text)) fail(message);
}

// A negative count cannot stand for a vector: the count itself is unread.
int32_t readCount(ifile& F, const std::string& message) {
	int32_t n = 0;
	if (!readValue(F, n) || n < 0) fail(message);
	return n;
}

void readTexts(ifile& F, std::vector<std::string>& texts, const std::string& countMessage, const std::string& elementMessage) {
	const int32_t n = readCount(F, countMessage);
	texts.clear();
	for (int32_t k = 0; k < n; k++) {
		std::string t;
		if (!F.readString(t)) fail(elementMessage + sutils::int2str(k) + " failed");
		texts.push_back(std::move(t));
	}
}

// Count, then the elements in chunks; a short chunk names the first
// element that did not arrive whole.
template <typename T>
void readArray(ifile& F, std::vector<T>& values, const std::string& label) {
	const int32_t n = readCount(F, "read #" + label + " failed");
	values.clear();
	constexpr size_t CHUNK = 16384;
	size_t done = 0;
	while (done < static_cast<size_t>(n)) {
		const size_t want = std::min(CHUNK, static_cast<size_t>(n) - done);
		values.resize(done + want);
		F.read(reinterpret_cast<char*>(values.data() + done), static_cast<std::streamsize>(want * sizeof(T)));
		const size_t got = static_cast<size_t>(F.gcount()) / sizeof(T);
		if (got != want || F.fail()) {
			values.resize(done + got);
			fail("read " + label + " " + sutils::int2str(static_cast<int>(done + got)) + " failed");
		}
		done += want;
	}
}

// Fields 17 to 32, shared by the current and the version 2.0 record.
void readGraphFields(ifile& F, genotype_graph& g) {
	readArray(F, g.trans, "trans");
	readArray(F, g.probs, "probs");
	readArray(F, g.probsI, "probsI");
	readArray(F, g.probsC, "probsC");
	if (!futils::binary2bool(g.Ambs, F)) fail("read Ambs vector failed");
	if (!g.Haps.read(F)) fail("read Haps vector failed");
	readArray(F, g.HapsI, "HapsI");
	readArray(F, g.HapsC, "HapsC");
	readArray(F, g.HapsS, "HapsS");
}

}  // namespace

void genotype_graph::writeBinary(ofile& F) const {
	writeValue<uint8_t>(F, static_cast<uint8_t>(type));
	writeValue<int32_t>(F, famID);
	writeText(F, name);
	writeValue<int32_t>(F, index);
	writeTexts(F, properties);

	writeText(F, fname);
	writeValue<uint8_t>(F, fmain ? 1 : 0);
	writeValue<int32_t>(F, findex);
	writeTexts(F, fproperties);

	writeText(F, mname);
	writeValue<uint8_t>(F, mmain ? 1 : 0);
	writeValue<int32_t>(F, mindex);
	writeTexts(F, mproperties);

	writeArray(F, trans);
	writeArray(F, probs);
	writeArray(F, probsI);
	writeArray(F, probsC);
	futils::bool2binary(Ambs, F);
	Haps.write(F);
	writeArray(F, HapsI);
	writeArray(F, HapsC);
	writeArray(F, HapsS);
}

void genotype_graph::readBinary(ifile& F) {
	if (!readValue(F, type)) fail("read genotype_graph type failed");
	if (!readValue(F, famID)) fail("read famID failed");
	readText(F, name, "read name failed");
	if (!readValue(F, index)) fail("read index failed");
	readTexts(F, properties, "read number of properties failed", "read property n=");

	uint8_t flag = 0;
	readText(F, fname, "read fname failed");
	if (!readValue(F, flag)) fail("read fmain failed");
	fmain = flag != 0;
	if (!readValue(F, findex)) fail("read findex failed");
	readTexts(F, fproperties, "read number of fproperties failed", "read fproperty n=");

	readText(F, mname, "read mname failed");
	if (!readValue(F, flag)) fail("read mmain failed");
	mmain = flag != 0;
	if (!readValue(F, mindex)) fail("read mindex failed");
	readTexts(F, mproperties, "read number of mproperties failed", "read mproperty n=");

	readGraphFields(F, *this);
}

void genotype_graph::readBinary20(ifile& F) {
	if (!readValue(F, type)) fail("read genotype_graph type failed");
	readGraphFields(F, *this);
}
