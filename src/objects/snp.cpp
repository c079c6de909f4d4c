#include "objects/snp.h"

#include <utility>

namespace {

// PED sites leave an unseen allele empty; BIM files write "0" for it.
inline bool unknownAllele(const std::string& a) { return a.empty() || a == "0"; }

}  // namespace

snp::snp() : cm(-1.0), bp(0), idx(-1), format(snp_format::none) {}

snp::snp(std::string chr_, int bp_, std::string a0_, std::string a1_, snp_format format_)
	: chr(std::move(chr_)), a0(std::move(a0_)), a1(std::move(a1_)), cm(-1.0), bp(bp_), idx(-1), format(format_) {}

snp::snp(const snp* other) : snp(*other) {}

int snp::push(const std::string& allele) {
	if (a0.empty()) a0 = allele;
	if (allele == a0) return 0;
	if (a1.empty()) a1 = allele;
	if (allele == a1) return 1;
	return -1;
}

bool snp::isSNP() const {
	if (format == snp_format::ped && a1.empty()) return a0.size() == 1;
	return a0.size() == 1 && a1.size() == 1;
}

int snp::strand(const std::string& A, const std::string& B, bool flippable) const {
	if (A == a0 && B == a1) return 0;
	// A PED or BED site that saw a single allele would otherwise never match
	// a reference or scaffold site: match through the allele it knows.
	if ((format == snp_format::ped || format == snp_format::bed) && unknownAllele(a0) != unknownAllele(a1)) {
		const bool knowsA0 = !unknownAllele(a0);
		const std::string& known = knowsA0 ? a0 : a1;
		const std::string& sameSide = knowsA0 ? A : B;
		const std::string& otherSide = knowsA0 ? B : A;
		if (sameSide == known) return 0;
		if (flippable && otherSide == known) return 1;
		return -1;
	}
	if (!flippable) return -1;
	if (B == a0 && A == a1) return 1;
	return -1;
}
