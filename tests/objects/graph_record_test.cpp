// The graph record of the binary graph file: exact bytes, the messages of
// a record that ends early, hostile counts, and write/read/write identity
// for graphs of every type.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "genotype_graph_helpers.h"
#include "objects/genotype_graph.h"
#include "common/scratch.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/ofile.h"

namespace {

// The inner block closes the ofile before slurp reads the file back.
std::string recordBytes(const genotype_graph& g) {
	const std::string file = scratch::path("record.bin");
	{
		ofile F;
		EXPECT_TRUE(F.open(file, true));
		g.writeBinary(F);
		F.close();
	}
	return scratch::slurp(file);
}

// The message of the failed read, or "" when the record was read whole.
template <typename Read>
std::string readBytes(const std::string& bytes, genotype_graph& g, Read read) {
	// The bytes are written to a scratch file so that the reader runs on a real ifile.
	const std::string file = scratch::path("record_in.bin");
	scratch::spit(file, bytes);
	ifile F;
	EXPECT_TRUE(F.open(file, true));
	try {
		// Only myException is caught and turned into its message; any other exception fails the
		// test.
		read(g, F);
	} catch (const myException& e) {
		return e.what();
	}
	return "";
}

std::string readCurrent(const std::string& bytes, genotype_graph& g) {
	// readBinary reads the current record format.
	return readBytes(bytes, g, [](genotype_graph& x, ifile& F) { x.readBinary(F); });
}

// Reads into a freshly constructed graph.
std::string readCurrent(const std::string& bytes) {
	genotype_graph g;
	return readCurrent(bytes, g);
}

// Copies the four bytes of v in the host's own order.
std::string int32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// A 32-bit length followed by the characters, as the record stores names and properties.
std::string text(const std::string& s) { return int32(static_cast<int32_t>(s.size())) + s; }

// The identity of the "abc" graph, everything up to the trans count.
const std::string EMPTY_IDENTITY =
	"02 00 00 00 00 03 00 00 00 61 62 63 00 00 00 00 00 00 00 00 "
	"01 00 00 00 30 00 FF FF FF FF 00 00 00 00 "
	"01 00 00 00 30 00 FF FF FF FF 00 00 00 00";

std::string zeros(int n) { return std::string(static_cast<size_t>(n), '\0'); }
std::string typeByte(int t) { return std::string(1, static_cast<char>(t)); }

// An unrelated unit with family 0, a child named abc with index 0, no properties, and no
// transitions or haplotypes.
genotype_graph emptyAbc() {
	genotype_graph g(unit_type::unrelated, 0);
	g.pushChild("abc", 0, {});
	return g;
}

// Compares every field the record carries; Likes, Missing and scaffolded are checked separately.
void expectSameGraph(const genotype_graph& a, const genotype_graph& b) {
	EXPECT_EQ(a.type, b.type);
	EXPECT_EQ(a.famID, b.famID);
	EXPECT_EQ(a.name, b.name);
	EXPECT_EQ(a.index, b.index);
	EXPECT_EQ(a.properties, b.properties);
	EXPECT_EQ(a.fname, b.fname);
	EXPECT_EQ(a.fmain, b.fmain);
	EXPECT_EQ(a.findex, b.findex);
	EXPECT_EQ(a.fproperties, b.fproperties);
	EXPECT_EQ(a.mname, b.mname);
	EXPECT_EQ(a.mmain, b.mmain);
	EXPECT_EQ(a.mindex, b.mindex);
	EXPECT_EQ(a.mproperties, b.mproperties);
	EXPECT_EQ(a.trans, b.trans);
	EXPECT_EQ(a.probs, b.probs);
	EXPECT_EQ(a.probsI, b.probsI);
	EXPECT_EQ(a.probsC, b.probsC);
	EXPECT_EQ(a.Ambs, b.Ambs);
	EXPECT_EQ(a.Haps.length, b.Haps.length);
	EXPECT_EQ(a.Haps.bytes, b.Haps.bytes);
	EXPECT_EQ(a.HapsI, b.HapsI);
	EXPECT_EQ(a.HapsC, b.HapsC);
	EXPECT_EQ(a.HapsS, b.HapsS);
}

// Small built graphs of every type, with weights and identities.
std::vector<std::unique_ptr<genotype_graph>> builtGraphs() {
	// One graph for each value 1 to 4 of build's first argument.
	std::vector<std::unique_ptr<genotype_graph>> out;
	out.push_back(graphtest::build(1, {"0 1 . 1 0"}));
	out.push_back(graphtest::build(2, {"01 01 11 .. 01 00"}));
	out.push_back(graphtest::build(3, {"01 01 11 01", "01 00 11 11"}));
	out.push_back(graphtest::build(4, {"01 01 00 01", "01 11 01 01", "01 01 01 11"}));
	int k = 0;
	for (auto& g : out) {
		g->famID = k;
		// The identities vary with k so that no two graphs write the same record: the father's
		// flag alternates with the parity of k, and the indices are 3k, 3k + 1 and 3k + 2.
		g->pushChild("child" + std::to_string(k), 3 * k, {"fam" + std::to_string(k), "x", "y"});
		g->pushFather("dad", k % 2 == 0, 3 * k + 1, {"fd"});
		g->pushMother("mum", true, 3 * k + 2, {});
		g->initialise();
		++k;
	}
	return out;
}

}  // namespace

TEST(GraphRecord, EmptyGraphIsTheDocumented88Bytes) {
	const std::string bytes = recordBytes(emptyAbc());
	// The 48-byte identity is followed by 40 zero bytes, giving the 88 asserted below.
	EXPECT_EQ(scratch::hex(bytes), scratch::hex(scratch::unhex(EMPTY_IDENTITY) + zeros(40)));
	ASSERT_EQ(bytes.size(), 88u);

	// The record must read back whole, equal the graph that wrote it, and write the same bytes
	// again.
	genotype_graph back;
	EXPECT_EQ(readCurrent(bytes, back), "");
	expectSameGraph(back, emptyAbc());
	EXPECT_EQ(recordBytes(back), bytes);
}

TEST(GraphRecord, Version20RecordIsTypeThenGraphFields) {
	genotype_graph g(unit_type::duo, 5);
	g.pushChild("kept", 7, {"p"});
	// readBinary20 reads a type byte and then the graph fields, 41 bytes here.
	const std::string message = readBytes(typeByte(2) + zeros(40), g, [](genotype_graph& x, ifile& F) { x.readBinary20(F); });
	EXPECT_EQ(message, "");
	// Fields set before the read, such as family, name and properties, survive because the record
	// does not hold them.
	EXPECT_EQ(g.slots(), 2);  // the record's type replaces the constructed one
	EXPECT_EQ(g.famID, 5);
	EXPECT_EQ(g.name, "kept");
	EXPECT_EQ(g.properties, std::vector<std::string>{"p"});
	genotype_graph h;
	// One byte fewer runs out at the last field, HapsS.
	EXPECT_EQ(readBytes(typeByte(2) + zeros(39), h, [](genotype_graph& x, ifile& F) { x.readBinary20(F); }), "read #HapsS failed");
}

TEST(GraphRecord, WeightsAreSinglePrecisionLittleEndian) {
	genotype_graph g = emptyAbc();
	g.probs = {0.5f};
	const std::string bytes = recordBytes(g);
	// Bytes 48 to 59 hold the trans count 0, the probs count 1, and 0.5f in single precision with
	// its low byte first.
	EXPECT_EQ(scratch::hex(bytes.substr(48, 12)), "00 00 00 00 01 00 00 00 00 00 00 3F");
}

TEST(GraphRecord, TypeIsNotCheckedHere) {
	std::string bytes = scratch::unhex(EMPTY_IDENTITY) + zeros(40);
	bytes[0] = 7;
	genotype_graph g;
	// Type 7 reads without error, and slots() then reports 7.
	EXPECT_EQ(readCurrent(bytes, g), "");
	EXPECT_EQ(g.slots(), 7);
}

TEST(GraphRecord, ShortRecordsNameTheFieldThatRanOut) {
	const std::string identity = scratch::unhex(EMPTY_IDENTITY);
	// A father with two properties, the second cut short.
	const std::string father = typeByte(2) + int32(0) + text("abc") + int32(0) + int32(0) + text("0") + typeByte(0) + int32(-1) +
	                           int32(2) + text("p0") + int32(5) + "ab";
	// Each case cuts the record inside or just before one field, and the message names that field.
	struct Case {
		const char* what;
		std::string bytes;
		const char* message;
	} cases[] = {
		{"nothing", "", "read genotype_graph type failed"},
		{"type only", identity.substr(0, 1), "read famID failed"},
		{"inside the name", identity.substr(0, 10), "read name failed"},
		{"before the properties count", identity.substr(0, 16), "read number of properties failed"},
		{"before fmain", identity.substr(0, 25), "read fmain failed"},
		{"inside the mother's index", identity.substr(0, 42), "read mindex failed"},
		{"three transitions, two bytes", identity + int32(3) + "\x11\x22", "read trans 2 failed"},
		{"father's second property", father, "read fproperty n=1 failed"},
		{"right after probsC", identity + zeros(16), "read Ambs vector failed"},
		{"inside the Haps record", identity + zeros(20) + int32(9) + int32(2) + "\x01", "read Haps vector failed"},
		{"Haps with fewer bytes than its length needs", identity + zeros(20) + int32(9) + int32(1) + "\x01\x01", "read Haps vector failed"},
		{"inside HapsC", identity + zeros(32) + int32(2) + int32(1) + typeByte(2), "read HapsC 1 failed"},
	};
	for (const Case& c : cases) EXPECT_EQ(readCurrent(c.bytes), c.message) << c.what;
}

// Negative counts are refused at once. Huge counts fail only when the data runs out at the element
// named, so the read never sizes a buffer from the count.
TEST(GraphRecord, HostileCountsFailWithoutAllocatingFromThem) {
	const std::string identity = scratch::unhex(EMPTY_IDENTITY);
	struct Case {
		const char* what;
		std::string bytes;
		const char* message;
	} cases[] = {
		{"negative properties count", identity.substr(0, 16) + int32(-1), "read number of properties failed"},
		{"huge properties count", identity.substr(0, 16) + int32(0x7fffffff) + text("a"), "read property n=1 failed"},
		{"negative trans count", identity + int32(-3), "read #trans failed"},
		{"huge trans count", identity + int32(0x7fffffff) + "\x01\x02", "read trans 2 failed"},
		{"huge probs count", identity + int32(0) + int32(0x7fffffff) + zeros(6), "read probs 1 failed"},
		{"negative HapsS count", identity + zeros(36) + int32(-1), "read #HapsS failed"},
		{"negative Ambs count", identity + zeros(16) + int32(-8), "read Ambs vector failed"},
		{"huge Ambs count", identity + zeros(16) + int32(0x7fffffff) + "\x01", "read Ambs vector failed"},
		{"huge Haps length", identity + zeros(20) + int32(-1) + int32(-1) + "\x01", "read Haps vector failed"},
	};
	for (const Case& c : cases) EXPECT_EQ(readCurrent(c.bytes), c.message) << c.what;
}

// Graphs of every type must read back equal and write the same bytes again.
TEST(GraphRecord, BuiltGraphsOfEveryTypeSurviveWriteReadWrite) {
	for (const auto& g : builtGraphs()) {
		const std::string bytes = recordBytes(*g);
		genotype_graph back;
		ASSERT_EQ(readCurrent(bytes, back), "") << int(g->type);
		expectSameGraph(back, *g);
		// Likes, Missing and scaffolded are not in the record, so a read leaves them empty or
		// false.
		EXPECT_TRUE(back.Likes.empty());
		EXPECT_TRUE(back.Missing.empty());
		EXPECT_FALSE(back.scaffolded);
		EXPECT_EQ(recordBytes(back), bytes) << int(g->type);
	}
}

// Every prefix of a built record must throw a message of the form "read … failed"; only the full
// record reads cleanly.
TEST(GraphRecord, EveryCutOfARecordThrowsAndNeverReadsPastTheData) {
	const auto graphs = builtGraphs();
	const std::string bytes = recordBytes(*graphs[3]);
	for (size_t cut = 0; cut < bytes.size(); cut++) {
		const std::string message = readCurrent(bytes.substr(0, cut));
		EXPECT_EQ(message.rfind("read ", 0), 0u) << "cut at " << cut << ": " << message;
		EXPECT_NE(message.find("failed"), std::string::npos) << "cut at " << cut;
	}
	EXPECT_EQ(readCurrent(bytes), "");
}
