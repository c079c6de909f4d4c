// The table's two meeting points with the haplotype set: copying the
// phased haplotypes out of it and writing the corrected ones back.

#include <algorithm>
#include <cstring>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "output/filter_writer.h"
#include "pedwise/hapmodule.h"
#include "pedwise/utilityfunc.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

// Holds the rows of every sample right after build, so every getHap finds rows.
Haplotypes::Haplotypes(filter_writer& writer, genhap_set& GH) : nsnp(0), nhap(0) {
	build(writer, GH);
	hold(GH, ids);
}

Haplotypes::Haplotypes(filter_writer& writer, genhap_set& GH, without_rows_t) : nsnp(0), nhap(0) { build(writer, GH); }

void Haplotypes::build(filter_writer& writer, genhap_set& GH) {
	const int nG = static_cast<int>(GH.vecG.size());
	nhap = 2 * nG;
	nsnp = GH.sites ? GH.sites->size() : 0;
	std::string rejected;
	for (int g = 0; g < nG; ++g) {
		const genotype_graph* G = GH.vecG[g].get();
		// A null graph, a duo or trio graph, or any type other than haploid and unrelated ends the
		// run before any rows exist.
		if (G == nullptr) throw myException("Pedigree correction: genotype graph " + sutils::int2str(g) + " is missing");
		if (G->type == unit_type::duo || G->type == unit_type::trio)
			throw myException("Pedigree correction needs graphs built without pedigree links, but [" + G->name + "] is phased as a " +
			          (G->type == unit_type::duo ? "duo" : "trio"));
		if (G->type != unit_type::haploid && G->type != unit_type::unrelated)
			throw myException("Pedigree correction: sample [" + G->name + "] has a genotype graph of unknown type " +
			          sutils::int2str(G->slots()));
		if (writer.checkInd(G->name)) orderI.push_back(haplotype_index{G->index, g, 1});
		else if (rejected.empty()) rejected = G->name;
	}
	// Every graph must pass the filter. rejected names the first one that does not.
	if (static_cast<int>(orderI.size()) != nhap / 2)
		throw myException("Pedigree correction needs every sample of the run in the output, but sample [" + rejected +
		          "] is excluded by the output sample filter");
	ids.resize(orderI.size());
	// Sample j follows graph order, because orderI is not sorted. If a name is duplicated, idlook
	// maps it to the last sample with that name.
	for (size_t j = 0; j < orderI.size(); ++j) {
		ids[j] = GH.vecG[orderI[j].graph]->name;
		idlook[ids[j]] = static_cast<int>(j);
	}
	// Every column carries its true position, also at sites the output
	// filter drops: the models need non-decreasing positions and an allele
	// at every site they run over. Only the write-back follows the filter.
	positions.resize(static_cast<size_t>(nsnp));
	for (int l = 0; l < nsnp; ++l) positions[l] = GH.sites->getByIndex(l)->bp;
	rsid1.assign(static_cast<size_t>(nsnp), "-");
	block.assign(ids.size(), std::vector<uint8_t>());
	rowptr.assign(2 * ids.size(), nullptr);
}

// An unknown name throws. Rows that are already held are not refilled, so corrections already made
// are not overwritten by the set's values.
void Haplotypes::hold(const genhap_set& GH, const std::vector<std::string>& names) {
	for (const std::string& name : names) {
		auto it = idlook.find(name);
		if (it == idlook.end()) throw myException("Pedigree correction: sample [" + name + "] is not in the haplotype table");
		if (rowptr[2 * static_cast<size_t>(it->second)] == nullptr) fill(GH, it->second);
	}
}

void Haplotypes::fill(const genhap_set& GH, int j) {
	static const std::vector<std::array<uint8_t, 8>> bits = uc2hap();
	const int g = orderI[j].graph;
	const std::vector<int>& slots = GH.indexH[g];
	std::vector<uint8_t>& b = block[j];
	// At least one byte is allocated, so even with nsnp zero data() is non-null and the sample
	// counts as held.
	b.assign(std::max<size_t>(1, 2 * static_cast<size_t>(nsnp)), 0);
	rowptr[2 * j] = b.data();
	rowptr[2 * j + 1] = b.data() + nsnp;
	// A haploid sample (a male on chromosome X) has one haplotype: both
	// rows carry it, so it is homozygous for the models.
	const int nrows = static_cast<int>(slots.size()) >= 2 ? 2 : 1;
	// This check runs after nrows is chosen but before any slot is read.
	if (slots.empty()) throw myException("Pedigree correction: sample [" + ids[j] + "] has no haplotype");
	for (int r = 0; r < nrows; ++r) {
		const chaplotype& H = GH.vecH[slots[r]];
		if (static_cast<int>(H.size()) < nsnp)
			throw myException("Pedigree correction: a haplotype of sample [" + ids[j] + "] covers " + sutils::int2str(H.size()) +
			          " sites, the catalogue " + sutils::int2str(nsnp));
		uint8_t* row = rowptr[2 * j + r];
		for (int l = 0; l < nsnp; l += 8) {
			const int n = std::min(8, nsnp - l);
			// Each step copies the uc2hap entry for one packed byte. The last step copies only
			// nsnp - l entries: for 10 sites it copies 8, then 2.
			std::memcpy(row + l, bits[H.bytes[static_cast<size_t>(l) >> 3]].data(), static_cast<size_t>(n));
		}
	}
	if (nrows == 1) std::memcpy(rowptr[2 * j + 1], rowptr[2 * j], static_cast<size_t>(nsnp));
}

// Dropped sites keep the set's alleles, and only rows that are held are written back.
int Haplotypes::getVORSKEN2(filter_writer& writer, genhap_set& GH) {
	std::vector<uint8_t> keep(static_cast<size_t>(nsnp), 0);  // [site] the output filter keeps it
	bool keepAll = true;
	for (int i = 0; i < nsnp; ++i) {
		const int bp = GH.sites->getByIndex(i)->bp;
		keep[i] = writer.checkSnp(bp) ? 1 : 0;
		// Kept sites refresh their position from the catalogue; dropped sites keep the value build
		// stored.
		if (keep[i]) positions[i] = bp;
		else keepAll = false;
	}
	for (size_t j = 0; j < orderI.size(); ++j) {
		if (rowptr[2 * j] == nullptr) continue;  // never touched: the set already holds these alleles
		const std::vector<int>& slots = GH.indexH[orderI[j].graph];
		// At most two rows are written. A sample with one slot gets row 0 back, and its copy in
		// row 1 is discarded.
		const int nrows = std::min<int>(2, static_cast<int>(slots.size()));
		for (int r = 0; r < nrows; ++r) {
			chaplotype& H = GH.vecH[slots[r]];
			const uint8_t* row = rowptr[2 * j + r];
			for (int l = 0; l < nsnp; l += 8) {
				const int n = std::min(8, nsnp - l);
				// When every site is kept, whole bytes are rewritten. For 11 sites, the step at l
				// = 8 has n = 3 and mask 7, so bits 3 to 7 of the last byte keep their old values.
				if (keepAll) {
					uint8_t byte = H.bytes[static_cast<size_t>(l) >> 3];
					const uint8_t mask = static_cast<uint8_t>((1u << n) - 1u);
					uint8_t packed = 0;
					for (int k = 0; k < n; ++k) packed |= static_cast<uint8_t>((row[l + k] != 0) << k);
					H.bytes[static_cast<size_t>(l) >> 3] = static_cast<uint8_t>((byte & ~mask) | packed);
				} else {
					// When some site is dropped, each kept site is set one by one.
					for (int k = 0; k < n; ++k)
						if (keep[l + k]) H.set(l + k, row[l + k] != 0);
				}
			}
		}
	}
	return 0;
}
