/*
 * Builds and compares bi-allelic sites. PED alleles are learnt one genotype at a time, and another
 * file's allele pair is oriented against a site's own. checkAlleles refuses multi-allelic or
 * repeated-allele sites for every reader.
 */
#include "objects/snp.h"

#include <utility>

#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

// PED sites leave an unseen allele empty; BIM files write "0" for it.
inline bool unknownAllele(const std::string& a) { return a.empty() || a == "0"; }

// Only ASCII letters are raised; other bytes compare as they are.
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
	if (a.size() != b.size()) return false;
	for (size_t k = 0; k < a.size(); ++k)
		if (upper(a[k]) != upper(b[k])) return false;
	return true;
}

}  // namespace

// cm and idx start at -1, the values that mean unset and not yet indexed.
snp::snp() : cm(-1.0), bp(0), idx(-1), format(snp_format::none) {}

snp::snp(std::string chr_, int bp_, std::string a0_, std::string a1_, snp_format format_)
	: chr(std::move(chr_)), a0(std::move(a0_)), a1(std::move(a1_)), cm(-1.0), bp(bp_), idx(-1), format(format_) {}

snp::snp(const snp* other) : snp(*other) {}

// Pushing A, G, then T gives 0 (A becomes a0), 1 (G becomes a1), then -1 with the site unchanged.
int snp::push(const std::string& allele) {
	if (a0.empty()) a0 = allele;
	if (allele == a0) return 0;
	if (a1.empty()) a1 = allele;
	if (allele == a1) return 1;
	return -1;
}

bool snp::isSNP() const {
	// A PED site that has met one allele so far is judged by a0 alone.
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

void checkAlleles(const std::string& a0, const std::string& a1, int32_t bp, const allele_columns& names, std::string_view unknown, int64_t line,
                  const std::string& file) {
	// The list test comes first, so a list is refused even when a1 is empty.
	const bool list0 = a0.find(',') != std::string::npos, list1 = a1.find(',') != std::string::npos;
	if (list0 || list1)
		throw myException("Site pos=" + sutils::int2str(bp) + (list1 ? " alt=" + sutils::printable(a1) : " ref=" + sutils::printable(a0)) +
		                  " is not bi-allelic!" + (file.empty() ? std::string() : " at line " + std::to_string(line) + " of [" + file + "]"));
	if (a1.empty() || !sameIgnoringCase(a0, a1)) return;
	// With unknown "0", a site read as "0 0" passes here instead of counting as a repeated allele.
	if (!unknown.empty() && a0 == unknown && a1 == unknown) return;
	throw myException((file.empty() ? std::string() : "Line=" + std::to_string(line) + " ") + (names.sample_lines ? "site pos=" + sutils::int2str(bp) + " " : "") +
	                  names.first + "=" + sutils::printable(a0) + " " + names.second +
	                  "=" + sutils::printable(a1) + ": the two alleles are the same" + (a0 == a1 ? "" : " (bases are read without case)") +
	                  (file.empty() ? std::string() : " in [" + file + "]"));
}
