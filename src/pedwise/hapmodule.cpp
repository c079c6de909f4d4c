/*
 * Copies the table and finds a sample's rows by name.
 */
#include "pedwise/hapmodule.h"

#include <iostream>

#include "utils/lfile.h"

// Each row pointer is rebuilt into the copy's own blocks, so the copy's rows are separate from the
// source's. ids and idlook stay empty, so getHap on a copy throws for every name.
Haplotypes::Haplotypes(const Haplotypes& other)
	: nsnp(other.nsnp), nhap(other.nhap), block(other.block), rowptr(other.rowptr.size(), nullptr) {
	std::cout << "deep copying" << std::endl;
	for (size_t j = 0; j < block.size(); ++j)
		if (!block[j].empty()) {
			rowptr[2 * j] = block[j].data();
			rowptr[2 * j + 1] = block[j].data() + nsnp;
		}
}

Haplotypes::~Haplotypes() = default;

// Returns false both for unknown names and for known samples without rows, where getHap would
// throw.
bool Haplotypes::holds(const std::string& id) const {
	auto it = idlook.find(id);
	return it != idlook.end() && rowptr[2 * static_cast<size_t>(it->second)] != nullptr;
}

unsigned char** Haplotypes::getHap(const std::string& id) {
	auto it = idlook.find(id);
	if (it == idlook.end()) throw myException("Pedigree correction: sample [" + id + "] is not in the haplotype table");
	unsigned char** rows = &rowptr[2 * static_cast<size_t>(it->second)];
	if (rows[0] == nullptr) throw myException("Pedigree correction: no haplotypes are held for sample [" + id + "]");
	return rows;
}
