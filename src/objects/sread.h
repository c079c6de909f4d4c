#pragma once
// One sequencing read seen against a fixed list of sites: its name, per site
// the probability that the read's haplotype carries allele 1 there (-1 where
// the read does not cover the site), and two flags (the record is paired when
// both are set). A plain value; the read processor of the read-aware modes
// keeps reads as lists of (site, value) entries instead.

#include <iosfwd>
#include <string>
#include <vector>

class sread {
public:
	std::string name;
	std::vector<float> site_probs;   // [site] P(allele 1), -1 when not covered
	bool r1;
	bool r2;

	sread(const std::string& name, int n);
	~sread();

	bool isPaired() const { return r1 && r2; }
	// Number of sites the read covers.
	int countHets() const;
	// Probability of the read under the haplotype (one flag per site):
	// the product of p or 1 - p over the covered sites, in double. Raises
	// myException when the haplotype has fewer sites than the record.
	double computeProb(const std::vector<bool>& hap) const;
	// One line: the name, " ", " r1=" and r1, " r2=" and r2 (as 0 or 1), then
	// " [site, value]" per site in the stream's default number format.
	void verbose(std::ostream& out) const;
	void verbose() const;
	// Every value in fixed notation with 3 decimals, each followed by a blank.
	std::string toString() const;
};
