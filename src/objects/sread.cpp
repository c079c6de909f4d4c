/*
 * Holds a read's per-site allele-1 probabilities, with -1 marking uncovered sites, and scores
 * haplotypes against them.
 */
#include "objects/sread.h"

#include <iostream>

#include "utils/lfile.h"
#include "utils/sutils.h"

// A negative n gives a record with no sites.
sread::sread(const std::string& name_, int n) : name(name_), site_probs(static_cast<size_t>(n > 0 ? n : 0), -1.0f), r1(false), r2(false) {}

sread::~sread() = default;

int sread::countHets() const {
	int covered = 0;
	for (float p : site_probs)
		if (p >= 0.0f) covered++;
	return covered;
}

double sread::computeProb(const std::vector<bool>& hap) const {
	if (hap.size() < site_probs.size())
		throw myException("Read " + name + " covers " + sutils::long2str(static_cast<long>(site_probs.size()))
			+ " sites, the haplotype only " + sutils::long2str(static_cast<long>(hap.size())));
	double prob = 1.0;
	for (size_t i = 0; i < site_probs.size(); i++) {
		const double p = site_probs[i];
		// With probabilities 0.9, -1, 0.2 and haplotype 1, 0, 0, the product is 0.9 x 0.8 = 0.72;
		// with no covered site the result is 1.
		if (p >= 0.0) prob *= hap[i] ? p : 1.0 - p;
	}
	return prob;
}

void sread::verbose(std::ostream& out) const {
	out << name << " " << " r1=" << r1 << " r2=" << r2;
	for (size_t i = 0; i < site_probs.size(); i++) out << " [" << i << ", " << site_probs[i] << "]";
	out << std::endl;
}

// Writes to standard output.
void sread::verbose() const { verbose(std::cout); }

std::string sread::toString() const {
	std::string text;
	for (float p : site_probs) text += sutils::double2str(p, 3) + " ";
	return text;
}
