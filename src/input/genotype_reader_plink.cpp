// PLINK genotype input: PED/MAP text and BED/BIM/FAM binary.

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "input/genotype_planes.h"
#include "input/genotype_reader.h"
#include "utils/text_fields.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

const char* const PLINK_HEADER = "ID_1 ID_2 missing father mother sex plink_pheno";
const char* const PLINK_TYPES = "0 0 0 D D D B";

std::string str(int n) { return sutils::int2str(n); }

// Allele of a PED genotype against its site: 0 for a0, 1 for a1, -1 for a
// third allele. Known alleles are matched on the view; only a new allele
// becomes a string, through snp::push, which learns it, and the site's
// alleles are checked again (a list, or "a" after "A").
int pushAllele(snp* site, std::string_view allele, int64_t line, const std::string& file) {
	if (!site->a0.empty() && allele == site->a0) return 0;
	if (!site->a1.empty() && allele == site->a1) return 1;
	const int learnt = site->push(std::string(allele));
	if (learnt >= 0) checkAlleles(site->a0, site->a1, site->bp, ped_allele_columns, "", line, file);
	return learnt;
}

// Decodes a 2-bit PLINK code: for every code but missing (1), G0 takes the
// low bit and G1 the high bit.
struct bed_genotype {
	bool g0, g1, missing;
};
inline bed_genotype decodeBed(unsigned code) {
	const bool low = code & 1, high = (code >> 1) & 1;
	return {low && high, high, low && !high};
}

// The low bits of the 8 bytes of x, packed in byte order (byte 0 -> bit 0).
inline uint64_t packByteLowBits(uint64_t x) {
	return ((x & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56;
}

// The even bits of x (bit 2i -> bit i).
inline uint64_t compressEvenBits(uint64_t x) {
	x &= 0x5555555555555555ULL;
	x = (x | (x >> 1)) & 0x3333333333333333ULL;
	x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0FULL;
	x = (x | (x >> 4)) & 0x00FF00FF00FF00FFULL;
	x = (x | (x >> 8)) & 0x0000FFFF0000FFFFULL;
	x = (x | (x >> 16)) & 0x00000000FFFFFFFFULL;
	return x;
}

// Whether the last byte of a block of n 2-bit codes sets any bit beyond
// them: a BED writer leaves them zero, so set ones are genotypes of a
// sample (a site) that the FAM (BIM) file does not list, which would
// otherwise be dropped without a word whenever the byte count still fits.
inline bool paddingSet(uint8_t last, size_t n) {
	const unsigned used = static_cast<unsigned>(n % 4);
	return used != 0 && (last >> (2 * used)) != 0;
}

}  // namespace

void genotype_reader::putPlinkSample(const text_fields& fields, sample_tally& tally, const std::string& file, int64_t line) {
	const size_t i = IDs.size() - 1;
	Properties[i] = {fields.str(0), "0", fields.str(2), fields.str(3), fields.str(4), fields.str(5)};
	tally.fathers.push_back(fields.str(2));
	tally.mothers.push_back(fields.str(3));
	Sex[i] = readSexCode(fields[4], file, line, IDs[i], tally.unknown_codes);
	if (Sex[i]) ++tally.males;
	else ++tally.females;
	++tally.kept;
}

void genotype_reader::readGenotypePed(const std::string& ped, const std::string& map, const std::string& code) {
	header = PLINK_HEADER;
	types = PLINK_TYPES;
	std::string line;
	text_fields fields;

	LOG.println("\nReading site list in [" + map + "]");
	std::vector<snp*> sites;        // [MAP line] kept site or null
	int keptSites = 0, removedSites = 0;
	{
		ifile fd(map);
		const reading_scope scope(*this, map);
		for (int l = 1; std::getline(fd, line); ++l) {
			reading_line = l;
			const int count = fields.split(line);
			if (count != 4) throw myException("Line=" + str(l) + " found=" + str(count) + " fields expected=4 in [" + map + "]");
			const int32_t bp = positionField(fields, 3, l, map, negative_position::allowed);
			snp* site = putSnp(fields.str(0), bp, "", "", snp_format::ped);
			if (site != nullptr) {
				site->id = fields.str(1);
				++keptSites;
			} else
				++removedSites;
			sites.push_back(site);
		}
		fd.close();
	}
	closeSiteList(static_cast<int64_t>(sites.size()), map);
	LOG.println("  * " + str(keptSites) + " sites included");
	if (removedSites > 0) LOG.println("  * " + str(removedSites) + " sites excluded");

	LOG.println("\nReading sample list and genotypes in [" + ped + "] where missing-code = [" + code + "]");
	const int L = static_cast<int>(sites.size());
	const int expected = 2 * L + 6;
	sample_tally samples;
	{
		ifile fd(ped);
		const reading_scope scope(*this, ped);
		// The field count follows from the MAP file: a mismatch names both.
		const std::string expectedText = " expected=" + str(expected) + " (6 + 2 x the " + str(L) + " sites of [" + map + "]) in [" + ped + "]";
		for (int l = 1; std::getline(fd, line); ++l) {
			reading_line = l;
			const int first = fields.splitFirst(line, 2);
			if (first < 2) throw myException("Line=" + str(l) + " found=" + str(first) + expectedText);
			if (!putInd(fields.str(1))) {
				++samples.removed;
				continue;
			}
			const int count = fields.split(line);
			if (count != expected) throw myException("Line=" + str(l) + " found=" + str(count) + expectedText);
			putPlinkSample(fields, samples, ped, l);
			const size_t i = IDs.size() - 1;
			G0[i].reserve(static_cast<size_t>(keptSites));
			G1[i].reserve(static_cast<size_t>(keptSites));
			Missing[i].reserve(static_cast<size_t>(keptSites));
			uint64_t w0 = 0, w1 = 0, wm = 0;     // the next 64 kept sites
			size_t filled = 0;
			for (int k = 0; k < L; ++k) {
				snp* site = sites[static_cast<size_t>(k)];
				if (site == nullptr) continue;
				const std::string_view A = fields[static_cast<size_t>(6 + 2 * k)];
				const std::string_view B = fields[static_cast<size_t>(7 + 2 * k)];
				const bool missA = A == code, missB = B == code;
				int a = 0, b = 0;
				if (!missA && (a = pushAllele(site, A, l, ped)) < 0)
					throw myException("Non biallelic site pos=" + str(site->bp) + " a=" + sutils::printable(A) + " sample=" + sutils::printable(IDs[i]) + atLine(ped, l));
				if (!missB && (b = pushAllele(site, B, l, ped)) < 0)
					throw myException("Non biallelic site pos=" + str(site->bp) + " a=" + sutils::printable(B) + " sample=" + sutils::printable(IDs[i]) + atLine(ped, l));
				const uint64_t bit = uint64_t{1} << filled;
				if (missA || missB) wm |= bit;
				else {
					if (a == 1) w0 |= bit;
					if (b == 1) w1 |= bit;
				}
				if (++filled == planes::word_bits) {
					planes::append(G0[i], w0, filled);
					planes::append(G1[i], w1, filled);
					planes::append(Missing[i], wm, filled);
					w0 = w1 = wm = 0;
					filled = 0;
				}
			}
			planes::append(G0[i], w0, filled);
			planes::append(G1[i], w1, filled);
			planes::append(Missing[i], wm, filled);
		}
		fd.close();
	}
	sample_source = "[" + ped + "]";
	samples_seen = samples.kept + samples.removed;
	closeSampleList(samples, ped);
}

void genotype_reader::readGenotypeBed(const std::string& bed, const std::string& bim, const std::string& fam) {
	header = PLINK_HEADER;
	types = PLINK_TYPES;
	std::string line;
	text_fields fields;

	LOG.println("\nReading site list in [" + bim + "]");
	std::vector<bool> siteKept;     // [BIM line]
	int keptSites = 0, removedSites = 0;
	{
		ifile fd(bim);
		const reading_scope scope(*this, bim);
		for (int l = 1; std::getline(fd, line); ++l) {
			reading_line = l;
			const int count = fields.split(line);
			if (count != 6) throw myException("Line=" + str(l) + " found=" + str(count) + " fields expected=6 in [" + bim + "]");
			const int32_t bp = positionField(fields, 3, l, bim, negative_position::allowed);
			snp* site = putSnp(fields.str(0), bp, fields.str(4), fields.str(5), snp_format::bed);
			if (site != nullptr) {
				site->id = fields.str(1);
				++keptSites;
			} else
				++removedSites;
			siteKept.push_back(site != nullptr);
		}
		fd.close();
	}
	// The BED blocks are sized by both lists: without a site or a sample
	// there is no block to read, and nothing the BED could be checked by.
	if (siteKept.empty()) throw myException("[" + bim + "] holds no site line: the BIM file of [" + bed + "] is empty");
	closeSiteList(static_cast<int64_t>(siteKept.size()), bim);
	LOG.println("  * " + str(keptSites) + " sites included");
	if (removedSites > 0) LOG.println("  * " + str(removedSites) + " sites excluded");

	LOG.println("\nReading sample list in [" + fam + "]");
	std::vector<int> samplePanel;   // [FAM line] panel index or -1
	sample_tally samples;
	{
		ifile fd(fam);
		const reading_scope scope(*this, fam);
		for (int l = 1; std::getline(fd, line); ++l) {
			reading_line = l;
			const int count = fields.split(line);
			if (count != 6) throw myException("Line=" + str(l) + " found=" + str(count) + " fields expected=6 in [" + fam + "]");
			if (!putInd(fields.str(1))) {
				samplePanel.push_back(-1);
				++samples.removed;
				continue;
			}
			putPlinkSample(fields, samples, fam, l);
			samplePanel.push_back(static_cast<int>(IDs.size() - 1));
		}
		fd.close();
	}
	if (samplePanel.empty()) throw myException("[" + fam + "] holds no sample line: the FAM file of [" + bed + "] is empty");
	sample_source = "[" + fam + "]";
	samples_seen = static_cast<int64_t>(samplePanel.size());
	closeSampleList(samples, fam);

	LOG.println("\nReading genotypes in [" + bed + "]");
	ifile fd(bed, true);
	std::array<char, 3> magic{};
	fd.read(magic.data(), 2);
	if (fd.gcount() != 2 || static_cast<uint8_t>(magic[0]) != 0x6C || static_cast<uint8_t>(magic[1]) != 0x1B) throw myException("Binary file format unsupported: [" + bed + "] does not begin with the PLINK magic bytes 6C 1B");
	fd.read(magic.data() + 2, 1);
	if (fd.gcount() != 1) throw myException("Binary file format unsupported: [" + bed + "] ends before its mode byte");
	const bool snpMajor = static_cast<uint8_t>(magic[2]) & 1;
	LOG.println(snpMajor ? "  * Plink binary file SNP-major mode" : "  * Plink binary file individual-major mode");

	const size_t F = samplePanel.size(), B = siteKept.size();
	// The size of the BED file follows from the BIM and FAM files: a short
	// or long one names all three and both counts.
	const std::string sizes = " of [" + bed + "] for the " + std::to_string(B) + " sites of [" + bim + "] and the " + std::to_string(F) + " samples of [" + fam + "]";
	const size_t keptL = static_cast<size_t>(keptSites);
	// Planes have their final size from the start, written a word at a time.
	for (size_t i = 0; i < IDs.size(); ++i) {
		G0[i].assign(keptL, false);
		G1[i].assign(keptL, false);
		Missing[i].assign(keptL, false);
	}

	if (snpMajor) {
		// 512 kept sites are gathered, then turned sample-major: each sample
		// then receives a whole cache line (8 words) per plane at a time,
		// since every sample's planes lie elsewhere in memory.
		constexpr size_t groupWords = 8, groupSites = groupWords * planes::word_bits;
		const size_t blockBytes = (F + 3) / 4;
		std::vector<uint8_t> group(groupSites * blockBytes);   // [kept site in group][block byte]
		std::vector<uint8_t> skipped(blockBytes);              // a removed site's block
		std::array<uint8_t, groupSites> column{};              // [kept site in group] one byte
		size_t inGroup = 0, firstWord = 0;
		auto flushGroup = [&]() {
			if (inGroup == 0) return;
			const size_t words = planes::wordCount(inGroup);
			for (size_t byte = 0; byte < blockBytes; ++byte) {
				column.fill(0);
				for (size_t j = 0; j < inGroup; ++j) column[j] = group[j * blockBytes + byte];
				for (size_t e = 0; e < 4; ++e) {
					const size_t f = 4 * byte + e;
					if (f >= F) break;
					const int p = samplePanel[f];
					if (p < 0) continue;
					const size_t s = static_cast<size_t>(p);
					for (size_t w = 0; w < words; ++w) {
						uint64_t low = 0, high = 0;
						for (size_t c = 0; c < 8; ++c) {
							uint64_t x;
							std::memcpy(&x, column.data() + 64 * w + 8 * c, 8);
							low |= packByteLowBits(x >> (2 * e)) << (8 * c);
							high |= packByteLowBits(x >> (2 * e + 1)) << (8 * c);
						}
						// The planes are zero past the group: sites beyond it
						// arrive with the next group.
						planes::put(G0[s], firstWord + w, low & high);
						planes::put(G1[s], firstWord + w, high);
						planes::put(Missing[s], firstWord + w, low & ~high);
					}
				}
			}
			inGroup = 0;
			firstWord += groupWords;
		};
		for (size_t k = 0; k < B; ++k) {
			char* dest = reinterpret_cast<char*>(siteKept[k] ? group.data() + inGroup * blockBytes : skipped.data());
			fd.read(dest, static_cast<std::streamsize>(blockBytes));
			if (static_cast<size_t>(fd.gcount()) != blockBytes)
				throw myException("Binary file SM corrupted: the file ends in the block of site " + std::to_string(k + 1) + sizes);
			if (paddingSet(static_cast<uint8_t>(dest[blockBytes - 1]), F))
				throw myException("Binary file SM corrupted: the padding bits after the last sample are not zero in the block of site " + std::to_string(k + 1) +
				                  " (line " + std::to_string(k + 1) + " of [" + bim + "])" + sizes + ": the BED holds more samples than [" + fam +
				                  "] lists");
			if (siteKept[k] && ++inGroup == groupSites) flushGroup();
		}
		flushGroup();
	} else {
		const size_t blockBytes = (B + 3) / 4;
		// [byte], zero-padded to whole 16-byte steps: one step fills one plane word.
		std::vector<uint8_t> block(std::max(blockBytes, 16 * planes::wordCount(B)), 0);
		const bool allSites = keptL == B;
		for (size_t f = 0; f < F; ++f) {
			fd.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(blockBytes));
			if (static_cast<size_t>(fd.gcount()) != blockBytes)
				throw myException("Binary file IM corrupted: the file ends in the block of sample " + std::to_string(f + 1) + sizes);
			if (paddingSet(block[blockBytes - 1], B))
				throw myException("Binary file IM corrupted: the padding bits after the last site are not zero in the block of sample " + std::to_string(f + 1) +
				                  " (line " + std::to_string(f + 1) + " of [" + fam + "])" + sizes + ": the BED holds more sites than [" + bim + "] lists");
			const int p = samplePanel[f];
			if (p < 0) continue;
			const size_t s = static_cast<size_t>(p);
			if (allSites) {
				// 32 sites per 8 bytes; the padding bits fall beyond the planes' size.
				for (size_t w = 0; w < planes::wordCount(keptL); ++w) {
					uint64_t x0, x1;
					std::memcpy(&x0, block.data() + 16 * w, 8);
					std::memcpy(&x1, block.data() + 16 * w + 8, 8);
					const uint64_t low = compressEvenBits(x0) | (compressEvenBits(x1) << 32);
					const uint64_t high = compressEvenBits(x0 >> 1) | (compressEvenBits(x1 >> 1) << 32);
					planes::put(G0[s], w, low & high);
					planes::put(G1[s], w, high);
					planes::put(Missing[s], w, low & ~high);
				}
				continue;
			}
			size_t j = 0;
			for (size_t k = 0; k < B; ++k) {
				if (!siteKept[k]) continue;
				const bed_genotype g = decodeBed((block[k / 4] >> (2 * (k % 4))) & 3u);
				G0[s][j] = g.g0;
				G1[s][j] = g.g1;
				Missing[s][j] = g.missing;
				++j;
			}
		}
	}
	char extra;
	if (fd.read(&extra, 1) && fd.gcount() == 1) throw myException("Binary file corrupted : terminating bits: bytes after the last block" + sizes);
	fd.close();
}
