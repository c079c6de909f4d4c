#pragma once
// One small genotype matrix written by the tests in every genotype format
// (PED/MAP, BED/BIM/FAM in both layouts, GEN/SAMPLE in both layouts, VCF),
// plain or compressed (gzip, bgzip blocks, bzip2) with encoders that do
// not go through the code under test. Header only, so that it links into
// each test executable of the folder without clashing with other helpers.

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/genotype_reader.h"
#include "common/scratch.h"

namespace fixtures {

// codes[sample][site]: 0 a0/a0, 1 heterozygous, 2 a1/a1, -1 missing.
struct matrix {
	std::vector<std::string> samples;
	std::vector<int> positions;
	std::vector<std::string> ids, a0, a1;
	std::vector<std::vector<int>> codes;
	// [sample][site] heterozygote written with a1 first in the PED file.
	std::vector<std::vector<bool>> pedSwap;
};

// 5 samples (a partial last byte per BED site) x 7 sites (a partial last
// byte per BED sample). Sample s1 is never missing nor a1/a1, so the PED
// reader learns a0 before a1 at every site, as the other formats state.
inline matrix small() {
	matrix m;
	m.samples = {"s1", "s2", "s3", "s4", "s5"};
	m.positions = {100, 200, 300, 400, 500, 600, 700};
	m.ids = {"rs1", "rs2", "rs3", "rs4", "rs5", "rs6", "rs7"};
	m.a0 = {"A", "C", "G", "T", "A", "C", "AT"};
	m.a1 = {"G", "T", "A", "C", "T", "G", "A"};
	m.codes = {
		{0, 1, 0, 1, 0, 0, 1},
		{1, 2, -1, 0, 2, 1, 0},
		{2, 0, 1, -1, 1, 2, 2},
		{-1, 1, 2, 2, 0, 1, 1},
		{1, -1, 0, 1, 2, 0, 2},
	};
	m.pedSwap.assign(5, std::vector<bool>(7, false));
	m.pedSwap[3][1] = m.pedSwap[3][6] = m.pedSwap[4][3] = true;
	return m;
}

inline std::string mapText(const matrix& m) {
	std::string s;
	for (size_t k = 0; k < m.positions.size(); ++k) s += "1 " + m.ids[k] + " 0 " + std::to_string(m.positions[k]) + "\n";
	return s;
}

inline std::string bimText(const matrix& m) {
	std::string s;
	for (size_t k = 0; k < m.positions.size(); ++k) s += "1\t" + m.ids[k] + "\t0.0\t" + std::to_string(m.positions[k]) + "\t" + m.a0[k] + "\t" + m.a1[k] + "\n";
	return s;
}

inline std::string pedColumns(const matrix& m, size_t i) { return "fam" + std::to_string(i) + " " + m.samples[i] + " 0 0 " + (i % 2 ? "2" : "1") + " -9"; }

inline std::string famText(const matrix& m) {
	std::string s;
	for (size_t i = 0; i < m.samples.size(); ++i) s += pedColumns(m, i) + "\n";
	return s;
}

inline std::string pedText(const matrix& m, const std::string& missing = "0") {
	std::string s;
	for (size_t i = 0; i < m.samples.size(); ++i) {
		s += pedColumns(m, i);
		for (size_t k = 0; k < m.positions.size(); ++k) {
			const std::string &A = m.a0[k], &B = m.a1[k];
			switch (m.codes[i][k]) {
			case 0: s += " " + A + " " + A; break;
			case 1: s += m.pedSwap[i][k] ? " " + B + " " + A : " " + A + " " + B; break;
			case 2: s += " " + B + " " + B; break;
			default: s += " " + missing + " " + missing; break;
			}
		}
		s += "\n";
	}
	return s;
}

// PLINK 2-bit value of a code: 0 hom a0, 1 missing, 2 het, 3 hom a1.
inline unsigned bedValue(int code) { return code == 0 ? 0u : code == 1 ? 2u : code == 2 ? 3u : 1u; }

// Entries past the last sample (site) of a block are set to 3, which a
// reader must ignore.
inline std::string bedBytes(const matrix& m, bool snpMajor) {
	const size_t N = m.samples.size(), L = m.positions.size();
	std::string s = {char(0x6C), char(0x1B), char(snpMajor ? 1 : 0)};
	const size_t outer = snpMajor ? L : N, inner = snpMajor ? N : L;
	for (size_t o = 0; o < outer; ++o)
		for (size_t b = 0; b < (inner + 3) / 4; ++b) {
			unsigned byte = 0;
			for (size_t e = 0; e < 4; ++e) {
				const size_t j = 4 * b + e;
				const unsigned v = j < inner ? bedValue(snpMajor ? m.codes[j][o] : m.codes[o][j]) : 0u;  // padding: zero
				byte |= v << (2 * e);
			}
			s += char(byte);
		}
	return s;
}

inline std::string sampleText(const matrix& m) {
	std::string s = "ID_1 ID_2 missing sex\n0 0 0 D\n";
	for (size_t i = 0; i < m.samples.size(); ++i) s += "fam" + std::to_string(i) + " " + m.samples[i] + " 0 " + (i % 2 ? "2" : "1") + "\n";
	return s;
}

// Calls as one-hot triples (scaled by a half to exercise the
// normalisation: a sum above 1 is refused);
// missing genotypes as a triple no threshold above 0.5 calls.
inline std::string genText(const matrix& m, bool sixColumns) {
	std::string s;
	for (size_t k = 0; k < m.positions.size(); ++k) {
		s += "1 " + m.ids[k] + (sixColumns ? " extra" + std::to_string(k) : std::string()) + " " + std::to_string(m.positions[k]) + " " + m.a0[k] + " " + m.a1[k];
		for (size_t i = 0; i < m.samples.size(); ++i) {
			switch (m.codes[i][k]) {
			case 0: s += " 0.5 0 0"; break;
			case 1: s += " 0 0.5 0"; break;
			case 2: s += " 0 0 0.5"; break;
			default: s += " 0.3 0.4 0.3"; break;
			}
		}
		s += "\n";
	}
	return s;
}

inline std::string vcfText(const matrix& m) {
	std::string s = "##fileformat=VCFv4.2\n##source=test\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
	for (const std::string& id : m.samples) s += "\t" + id;
	s += "\n";
	for (size_t k = 0; k < m.positions.size(); ++k) {
		s += "1\t" + std::to_string(m.positions[k]) + "\t" + m.ids[k] + "\t" + m.a0[k] + "\t" + m.a1[k] + "\t50\tPASS\tDP=10\tGT:DP";
		for (size_t i = 0; i < m.samples.size(); ++i) {
			const char* gt[] = {"0/0", (i + k) % 2 ? "1|0" : "0/1", "1/1"};
			s += '\t';
			s += m.codes[i][k] < 0 ? "./." : gt[m.codes[i][k]];
			s += ":7";
		}
		s += "\n";
	}
	return s;
}

// One gzip member (zlib's encoder, independent of the streams under test).
inline std::string gzipMember(const std::string& data) {
	z_stream z{};
	if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
	std::string out(deflateBound(&z, data.size()) + 64, '\0');
	z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
	z.avail_in = static_cast<uInt>(data.size());
	z.next_out = reinterpret_cast<Bytef*>(out.data());
	z.avail_out = static_cast<uInt>(out.size());
	if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
	out.resize(z.total_out);
	deflateEnd(&z);
	return out;
}

// BGZF: gzip members of at most `block` input bytes, each with the "BC"
// extra field, then the empty end-of-file member.
inline std::string bgzip(const std::string& data, size_t block = 11) {
	auto member = [](const std::string& chunk) {
		z_stream z{};
		if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
		std::string cdata(deflateBound(&z, chunk.size()) + 16, '\0');
		z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
		z.avail_in = static_cast<uInt>(chunk.size());
		z.next_out = reinterpret_cast<Bytef*>(cdata.data());
		z.avail_out = static_cast<uInt>(cdata.size());
		if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
		cdata.resize(z.total_out);
		deflateEnd(&z);
		const uint32_t bsize = static_cast<uint32_t>(18 + cdata.size() + 8 - 1);
		const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
		const uint32_t isize = static_cast<uint32_t>(chunk.size());
		std::string s = {char(0x1f), char(0x8b), 8, 4, 0, 0, 0, 0, 0, char(0xff), 6, 0, 'B', 'C', 2, 0, char(bsize & 0xff), char(bsize >> 8)};
		s += cdata;
		for (uint32_t v : {crc, isize})
			for (int b = 0; b < 4; ++b) s += char((v >> (8 * b)) & 0xff);
		return s;
	};
	std::string out;
	for (size_t p = 0; p < data.size(); p += block) out += member(data.substr(p, block));
	out += member("");
	return out;
}

inline std::string bzip2(const std::string& data) {
	unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
	std::string out(size, '\0');
	if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), static_cast<unsigned int>(data.size()), 9, 0, 30) != BZ_OK)
		throw std::runtime_error("bzip2");
	out.resize(size);
	return out;
}

// Writes `text` under `name` + ending, compressed as the ending says.
enum class packing { plain, gz, bgz, bz2 };
inline std::string writeAs(const std::string& name, const std::string& text, packing p) {
	switch (p) {
	case packing::gz: return scratch::write(name + ".gz", gzipMember(text));
	case packing::bgz: return scratch::write(name + ".gz", bgzip(text));
	case packing::bz2: return scratch::write(name + ".bz2", bzip2(text));
	default: return scratch::write(name, text);
	}
}

// The planes a reader must produce for the samples and sites kept.
// pedOrder: heterozygotes written a1 first are (1, 0, 0).
inline void expectPlanes(const genotype_reader& G, const matrix& m, const std::vector<int>& samples, const std::vector<int>& sites, bool pedOrder) {
	ASSERT_EQ(G.IDs.size(), samples.size());
	ASSERT_EQ(G.S->size(), static_cast<int>(sites.size()));
	for (size_t j = 0; j < sites.size(); ++j) {
		const snp* s = G.S->getByIndex(static_cast<int>(j));
		const size_t k = static_cast<size_t>(sites[j]);
		EXPECT_EQ(s->bp, m.positions[k]);
		EXPECT_EQ(s->id, m.ids[k]);
		EXPECT_EQ(s->a0, m.a0[k]);
		EXPECT_EQ(s->a1, m.a1[k]);
		EXPECT_EQ(s->idx, static_cast<int>(j));
	}
	for (size_t n = 0; n < samples.size(); ++n) {
		const size_t i = static_cast<size_t>(samples[n]);
		EXPECT_EQ(G.IDs[n], m.samples[i]);
		ASSERT_EQ(G.G0[n].size(), sites.size());
		ASSERT_EQ(G.G1[n].size(), sites.size());
		ASSERT_EQ(G.Missing[n].size(), sites.size());
		for (size_t j = 0; j < sites.size(); ++j) {
			const size_t k = static_cast<size_t>(sites[j]);
			const int c = m.codes[i][k];
			bool g0 = c == 2, g1 = c >= 1;
			if (pedOrder && c == 1 && m.pedSwap[i][k]) std::swap(g0, g1);
			EXPECT_EQ(G.G0[n][j], g0) << m.samples[i] << " site " << k;
			EXPECT_EQ(G.G1[n][j], g1) << m.samples[i] << " site " << k;
			EXPECT_EQ(G.Missing[n][j], c < 0) << m.samples[i] << " site " << k;
		}
	}
}

inline std::vector<int> upTo(int n) {
	std::vector<int> v;
	for (int i = 0; i < n; ++i) v.push_back(i);
	return v;
}

// A panel that frees the catalogue it created (the mode normally keeps it
// for the whole run).
struct owned_panel {
	filter_reader filter;
	genotype_reader G;
	explicit owned_panel(bool chrX = false, int from = 0, int to = 1000000000) : G(filter, chrX) { filter.initialise(from, to); }
};

}  // namespace fixtures
