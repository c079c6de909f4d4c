/*
 * Reads blocks of phase-informative reads from a PIR file and uses them to reweight a genotype
 * graph's transitions or to phase a pair of haplotypes. readBlock takes a header holding a sample
 * name and a read count, then stores that many raw lines. parseBlock turns each line's (site,
 * base, quality) triplets into (catalogue site, value) entries and keeps reads with at least two
 * entries. pileUp then indexes, for each catalogue site, the reads that cover it. Both processPIRs
 * overloads read that index through pileup(s), so a block must be parsed and piled up before they
 * run.
 */
#include "models/sequencer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

#include "containers/snp_set.h"
#include "utils/text_fields.h"
#include "objects/chaplotype.h"
#include "objects/genotype_graph.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

// A line without fields, or whose only field is the stripped carriage return.
bool blank(const text_fields& f) { return f.size() == 0 || (f.size() == 1 && f[0].empty()); }

std::string where(const std::string& file, int64_t line) { return "PIR file [" + file + "] line " + std::to_string(line); }

std::string where(const ifile& file, int64_t line) { return where(file.name(), line); }

// The allele a read's base shows at a site: 0 for a0, 1 for a1, -1 for
// neither. Exact first (a0 before a1), then regardless of case.
int alleleOf(std::string_view base, const pir_site& site) {
	if (base == site.a0) return 0;
	if (base == site.a1) return 1;
	// Compares lengths first, then the characters upper-cased; the cast to unsigned char keeps
	// std::toupper defined for bytes above 127.
	auto same = [base](const std::string& allele) {
		if (allele.size() != base.size()) return false;
		for (size_t i = 0; i < base.size(); i++)
			if (std::toupper(static_cast<unsigned char>(base[i])) != std::toupper(static_cast<unsigned char>(allele[i]))) return false;
		return true;
	};
	if (same(site.a0)) return 0;
	if (same(site.a1)) return 1;
	return -1;
}

// A read line cut inside a triplet: a field count that is not a multiple
// of three, or a site or quality field that is not a whole number.
bool cutInsideATriplet(const std::string& text) {
	text_fields f;
	const size_t n = f.split(text);
	// A line such as "12 A 30 13 C" has 5 fields and counts as cut.
	if (n % 3 != 0) return true;
	int32_t value = 0;
	for (size_t t = 0; t < n; t += 3)
		if (!sequencer::wholeNumber(f[t], value) || !sequencer::wholeNumber(f[t + 2], value)) return true;
	return false;
}

// The logarithm of a product whose value has underflowed.
double sumOfLogs(const std::vector<double>& factors) {
	// A zero factor gives log(0) = -infinity, so a single zero makes the sum non-finite; both
	// callers test for that.
	double s = 0.0;
	for (double f : factors) s += std::log(f);
	return s;
}

}

bool sequencer::wholeNumber(std::string_view text, int32_t& out) {
	// parseInt32 alone reads "x" as 0 and "12ab" as 12.
	const size_t k = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
	// An empty text, or a sign with no digits after it, is rejected here; from then on only digits
	// remain, and any range check is left to parseInt32's status.
	if (k == text.size()) return false;
	for (size_t i = k; i < text.size(); i++)
		if (text[i] < '0' || text[i] > '9') return false;
	return parseInt32(text, out) == parse_status::ok;
}

sequencer::sequencer(const snp_set* sites_, const std::vector<int>& site_map_) : sites(sites_), site_map(site_map_) {}

sequencer::~sequencer() = default;

namespace {

float computeErrorRate(int32_t quality) {
	// Phred scale, clamped to [1e-7, 0.5]: q=20 gives 0.01, q=0 gives 1 which becomes 0.5, q=80
	// gives 1e-8 which becomes 1e-7.
	const double e = std::pow(10.0, static_cast<double>(quality) * -0.1);
	return static_cast<float>(std::clamp(e, 1e-7, 0.5));
}

// [quality] the rates of the qualities files hold, computed once.
const std::vector<float>& errorRates() {
	// The function-local static is built once, on the first call; C++ makes that first
	// initialisation thread-safe.
	static const std::vector<float> rates = [] {
		std::vector<float> r(128);
		for (int q = 0; q < 128; q++) r[q] = computeErrorRate(q);
		return r;
	}();
	return rates;
}

}

float sequencer::errorRate(int32_t quality) {
	// Qualities outside the table go through the same formula, so the result matches the table
	// either way.
	if (quality >= 0 && quality < 128) return errorRates()[static_cast<size_t>(quality)];
	return computeErrorRate(quality);
}

std::vector<pir_site> sequencer::resolve(const snp_set& sites, const std::vector<int>& site_map) {
	std::vector<pir_site> out;
	out.reserve(site_map.size());
	for (int i : site_map) {
		// A negative map entry marks a file site that has no catalogue site; parseBlock drops
		// triplets that point to it.
		if (i < 0) out.push_back({-1, {}, {}});
		else out.push_back({i, sites.getByIndex(i)->a0, sites.getByIndex(i)->a1});
	}
	return out;
}

// Blank lines before a header are skipped. False comes back only when the file ends before any
// header; every other defect throws.
bool sequencer::readBlock(ifile& file, int64_t& line, pir_block& block) {
	std::string text;
	text_fields f;
	do {
		if (!std::getline(file, text)) return false;
		line++;
		f.split(text);
	} while (blank(f));

	if (f.size() < 2)
		throw myException(where(file, line) + ": a block header needs a sample name and a read count, found [" + text + "]");
	int32_t count = 0;
	if (!wholeNumber(f[1], count) || count < 0)
		throw myException(where(file, line) + ": the read count [" + f.str(1) +
		                  "] of a block header must be a whole number from 0 to 2147483647");
	block.file = file.name();
	block.sample = f.str(0);
	block.n_listed = count;
	block.header_line = line;
	block.n_lines = 0;
	// Lines are stored as they come: the count from the file sizes nothing.
	for (int32_t r = 0; r < count; r++) {
		// block.lines only grows and its strings are reused across blocks, so entries past n_lines
		// may still hold text from an earlier block. Readers must stop at n_lines.
		if (block.n_lines == block.lines.size()) block.lines.emplace_back();
		if (!std::getline(file, block.lines[block.n_lines])) break;
		line++;
		block.n_lines++;
	}
	const std::string of_block = " of the block of sample [" + block.sample + "] (header at line " + std::to_string(block.header_line) + ")";
	if (block.n_lines < static_cast<size_t>(count))
		throw myException(where(file, line) + ": the file ends after " + std::to_string(block.n_lines) + " of the " + std::to_string(count) +
		                  " read lines" + of_block + "; is it truncated?");
	// Only the last line of the file can lack its line end.
	if (block.n_lines > 0 && file.eof() && cutInsideATriplet(block.lines[block.n_lines - 1]))
		throw myException(where(file, line) + ": the file ends inside a read triplet, without a line end, in the last read line" + of_block +
		                  "; is it truncated?");
	return true;
}

// Uses the shared resolved map when one is set; otherwise it resolves the whole site map again on
// every call.
void sequencer::parseBlock(const pir_block& block, std::string& sample, int& n_listed, int& n_kept) {
	sample = block.sample;
	n_listed = block.n_listed;
	reads.clear();
	n_malformed = 0;
	first_malformed_line = 0;
	const int32_t n_map = static_cast<int32_t>(site_map.size());
	std::vector<pir_site> own;
	if (resolved == nullptr) own = resolve(*sites, site_map);
	const std::vector<pir_site>& map = resolved ? *resolved : own;
	auto malformed = [&](size_t l) {
		if (n_malformed++ == 0) first_malformed_line = block.header_line + 1 + static_cast<int64_t>(l);
	};

	text_fields f;
	pir_read read;
	for (size_t l = 0; l < block.n_lines; l++) {
		f.split(block.lines[l]);
		const size_t n = blank(f) ? 0 : f.size();
		read.clear();
		// Only whole triplets are read. Leftover fields are counted once per line below, while
		// each bad triplet adds its own count.
		for (size_t t = 0; t + 2 < n; t += 3) {
			int32_t s = 0, q = 0;
			if (!wholeNumber(f[t], s) || s < 0 || s >= n_map || !wholeNumber(f[t + 2], q)) {
				malformed(l);
				continue;
			}
			// A Phred quality is never negative: the file is damaged, or its
			// columns are not those of a read file.
			if (q < 0)
				throw myException(where(block.file, block.header_line + 1 + static_cast<int64_t>(l)) + ": the quality [" + f.str(t + 2) +
				                  "] of a read of sample [" + block.sample + "] is negative");
			const pir_site& p = map[static_cast<size_t>(s)];
			if (p.site < 0) continue;
			const float e = errorRate(q);
			const int allele = alleleOf(f[t + 1], p);
			// The value is the chance of this base if the haplotype carries allele 1. For q=20 and
			// base a0 it is 0.01, so a path with allele 1 gets 0.01 and one with allele 0 gets
			// 0.99. Bases that match neither allele are dropped.
			if (allele == 0) read.push_back({p.site, e});
			else if (allele == 1) read.push_back({p.site, 1.0f - e});
		}
		if (n % 3 != 0) malformed(l);
		// A read with fewer than two entries links no sites. Two entries for the same site still
		// count as two here.
		if (read.size() >= 2) reads.push_back(read);
	}
	n_kept = static_cast<int>(reads.size());
}

void sequencer::readPIRs(ifile& file, int64_t& line, std::string& sample, int& n_listed, int& n_kept) {
	pir_block block;
	if (!readBlock(file, line, block)) {
		// At end of file only sample is cleared; n_listed and n_kept keep their old values.
		sample.clear();
		return;
	}
	parseBlock(block, sample, n_listed, n_kept);
}

// Builds a two-pass counting index. The reads covering site s are pileup_reads[pileup_first[s]] up
// to pileup_first[s+1], in increasing read order.
void sequencer::pileUp(const std::vector<bool>& het, int& n_het, int& n_covered) {
	const size_t N = static_cast<size_t>(sites->size());
	// Overlapping mates show one site twice: the read is listed once.
	std::vector<int> last(N, -1);  // [catalogue site] last read counted there
	pileup_first.assign(N + 1, 0);
	for (size_t r = 0; r < reads.size(); r++)
		for (const pir_entry& e : reads[r])
			if (last[e.site] != static_cast<int>(r)) {
				last[e.site] = static_cast<int>(r);
				pileup_first[e.site + 1]++;
			}
	// Prefix sums turn counts into starts: per-site counts [2,0,1] give pileup_first [0,2,2,3].
	for (size_t s = 0; s < N; s++) pileup_first[s + 1] += pileup_first[s];
	pileup_reads.resize(static_cast<size_t>(pileup_first[N]));
	std::vector<int> next(pileup_first.begin(), pileup_first.end() - 1);  // [catalogue site] next free cover
	// The fill pass must skip exactly the duplicates the counting pass skipped, otherwise a site
	// would write past its slots.
	std::fill(last.begin(), last.end(), -1);
	for (size_t r = 0; r < reads.size(); r++)
		for (const pir_entry& e : reads[r])
			if (last[e.site] != static_cast<int>(r)) {
				last[e.site] = static_cast<int>(r);
				pileup_reads[next[e.site]++] = static_cast<int>(r);
			}
	n_het = n_covered = 0;
	for (size_t s = 0; s < N; s++)
		if (het[s]) {
			n_het++;
			if (pileup_first[s + 1] > pileup_first[s]) n_covered++;
		}
}

void sequencer::pileupPIRs(const genotype_graph* graph, int& n_het, int& n_covered) {
	const int N = sites->size();
	std::vector<bool> het(static_cast<size_t>(N));
	// A site counts as heterozygous when the graph marks it ambiguous and it is a SNP.
	for (int s = 0; s < N; s++) het[s] = graph->Ambs[s] && sites->getByIndex(s)->isSNP();
	pileUp(het, n_het, n_covered);
}

void sequencer::pileupPIRs(const chaplotype& h0, const chaplotype& h1, int& n_het, int& n_covered) {
	const int N = sites->size();
	std::vector<bool> het(static_cast<size_t>(N));
	for (int s = 0; s < N; s++) het[s] = h0[s] != h1[s];
	pileUp(het, n_het, n_covered);
}

// row must already hold -1 in every column, and number maps each catalogue site to a column or to
// -1. The return value counts the columns filled.
int sequencer::fillRow(const pir_read& read, const std::vector<int>& number, std::vector<float>& row) {
	int distinct = 0;
	for (const pir_entry& e : read) {
		const int k = number[static_cast<size_t>(e.site)];
		if (k < 0) continue;
		// A later entry for the same site replaces the earlier one; the site
		// counts once.
		if (row[k] < 0.0f) distinct++;
		row[k] = e.value;
	}
	return distinct;
}

void sequencer::processPIRs(genotype_graph* graph, int& n_layers, int& n_reweighted) {
	n_layers = n_reweighted = 0;
	genotype_graph& G = *graph;
	const int L = G.nLayers();
	const int type = G.slots();

	std::vector<int> number(static_cast<size_t>(sites->size()), -1);  // [catalogue site] heterozygote number, -1 outside
	std::vector<int> het;                                             // [heterozygote] catalogue site
	std::vector<int> seen(reads.size(), 0);                           // [read] last layer that met it
	std::vector<float> rows;                                          // [kept read][heterozygote]
	std::vector<float> row;
	std::vector<bool> used;
	std::vector<double> T;                                            // [kept read][256 codes]
	std::vector<double> W, factors;
	std::vector<int> path;                                            // [heterozygote] allele of a code's path

	int z = 0;  // first site of segment i - 1
	// Each layer i joins segment i-1 and segment i. z advances by the size of each segment, so
	// first is the catalogue index of segment i-1's first site.
	for (int i = 1; i <= L - 2; i++) {
		const int n0 = static_cast<int>(G.HapsS[i - 1]), n1 = static_cast<int>(G.HapsS[i]);
		const int first = z;
		z += n0;
		n_layers++;

		het.clear();
		int h0 = 0;  // heterozygotes of segment i - 1
		for (int s = first; s < first + n0 + n1; s++)
			if (G.Ambs[s] && sites->getByIndex(s)->isSNP()) {
				number[s] = static_cast<int>(het.size());
				het.push_back(s);
				if (s < first + n0) h0++;
			}
		const int h = static_cast<int>(het.size());

		rows.clear();
		int K = 0;
		for (int s : het) {
			for (int r : pileup(s)) {
				// seen stores the layer number, which starts at 1, so the initial zeros never
				// match. A read is marked even when it is then rejected, so it is not tried again
				// in this layer. Once max_layer_reads rows are kept, later reads are ignored.
				if (seen[r] == i || K == max_layer_reads) continue;
				seen[r] = i;
				row.assign(static_cast<size_t>(h), -1.0f);
				if (fillRow(reads[r], number, row) < 2) continue;
				rows.insert(rows.end(), row.begin(), row.end());
				K++;
			}
		}
		// number must be all -1 again before the next layer, because fillRow treats any other
		// value as a column.
		for (int s : het) number[s] = -1;
		if (K == 0) continue;

		// A code c pairs node c%16 of segment i-1 with node c/16 of segment i. Codes the mask
		// leaves unused keep T at 0.
		G.mask1D(i, used);
		T.assign(static_cast<size_t>(K) * 256, 0.0);
		path.resize(static_cast<size_t>(h));
		double total = 0.0;
		for (int c = 0; c < 256; c++) {
			if (!used[c]) continue;
			for (int l = 0; l < h; l++)
				path[l] = l < h0 ? G.getA(i - 1, c % 16, het[l] - first) : G.getA(i, c / 16, het[l] - first - n0);
			for (int r = 0; r < K; r++) {
				double p = 1.0;
				for (int l = 0; l < h; l++) {
					const double v = rows[static_cast<size_t>(r) * h + l];
					if (v < 0.0) continue;
					p *= path[l] ? v : 1.0 - v;
				}
				// T[r][c] is the product over read r's observed columns of v (path allele 1) or
				// 1-v (path allele 0).
				T[static_cast<size_t>(r) * 256 + c] = p;
				total += p;
			}
		}
		// Rescaling shifts every weight of the layer alike; a zero total has
		// nothing to rescale.
		if (total > 0.0 && total < 1.0)
			for (double& t : T) t /= total;

		const uint32_t C = G.probsC[i];
		// Transition j lists type codes in trans. Its factor adds their T values, and dividing by
		// type gives their mean: with type=2 and T values 0.3 and 0.1, the result is 0.2.
		auto factor = [&](uint32_t j, int r) {
			const size_t t = G.probsI[i] + j;
			double f = 0.0;
			for (int m = 0; m < type; m++) f += T[static_cast<size_t>(r) * 256 + G.trans[type * t + m]];
			return f;
		};
		W.assign(C, 1.0);
		double S = 0.0;
		for (uint32_t j = 0; j < C; j++) {
			for (int r = 0; r < K; r++) W[j] *= factor(j, r) / type;
			S += W[j];
		}

		// Subtracting the largest log sum before exponentiating keeps the ratios between weights.
		// A transition whose log sum is -infinity gets weight 0. If every one is -infinity, the
		// factors are dumped and an exception is thrown.
		if (S < 1e-300) {
			// Many reads multiply the weights below the range of a double:
			// the same weights, relative to the largest, from their logarithms.
			double top = -std::numeric_limits<double>::infinity();
			for (uint32_t j = 0; j < C; j++) {
				factors.clear();
				for (int r = 0; r < K; r++) factors.push_back(factor(j, r) / type);
				W[j] = sumOfLogs(factors);
				top = std::max(top, W[j]);
			}
			if (!std::isfinite(top)) {
				std::ostringstream dump;
				for (uint32_t j = 0; j < C; j++)
					for (int r = 0; r < K; r++) dump << i << "  " << j << " " << r << " " << factor(j, r) << "\n";
				std::cerr << dump.str();
				throw myException("Underflow in sequencing / i=" + G.name + " b=" + sutils::int2str(i) + " sp=" +
				                  sutils::double2str(S, 10));
			}
			S = 0.0;
			for (uint32_t j = 0; j < C; j++) {
				W[j] = std::exp(W[j] - top);
				S += W[j];
			}
		}
		if (std::isnan(S))
			throw myException("NaN in sequencing / i=" + G.name + " b=" + sutils::int2str(i) + " sp=" + sutils::double2str(S, 10));

		// The floor of 1e-8 stops the reads from ruling any transition out completely. After
		// flooring the weights can sum to slightly more than 1: W = [1, 1e-10] stores 1 and 1e-8.
		for (uint32_t j = 0; j < C; j++) {
			double w = W[j] / S;
			if (w < 1e-8) w = 1e-8;
			G.probs[G.probsI[i] + j] = static_cast<float>(w);
		}
		n_reweighted++;
	}
}

void sequencer::processPIRs(chaplotype& h0, chaplotype& h1, int& n_to_phase, int& n_phased, std::vector<float>& codes) {
	n_to_phase = n_phased = 0;
	const int N = sites->size();
	std::vector<int> number(static_cast<size_t>(N), -1);  // [catalogue site] site-of-interest number, -1 outside
	std::vector<int> interest;                            // [site of interest] catalogue site
	std::vector<float> rows, row;                         // [kept read][site of interest]
	std::vector<double> T;                                // [kept read][4 candidates]
	std::vector<std::vector<int>> alleles(4);             // [candidate][site of interest]

	for (int i = 0; i < N; i++) {
		// Only sites with code -1 are phased. Sites with code -3 that their reads also cover
		// become anchors, and their current h0/h1 alleles fix the read's placement.
		if (codes[i] != -1.0f) continue;
		n_to_phase++;

		interest.clear();
		for (int r : pileup(i))
			for (const pir_entry& e : reads[r])
				if (e.site == i || codes[e.site] == -3.0f) interest.push_back(e.site);
		std::sort(interest.begin(), interest.end());
		interest.erase(std::unique(interest.begin(), interest.end()), interest.end());
		const int k = static_cast<int>(interest.size());
		for (int l = 0; l < k; l++) number[interest[l]] = l;

		rows.clear();
		int R = 0;
		for (int r : pileup(i)) {
			row.assign(static_cast<size_t>(k), -1.0f);
			if (fillRow(reads[r], number, row) < 2) continue;
			rows.insert(rows.end(), row.begin(), row.end());
			R++;
		}
		for (int s : interest) number[s] = -1;
		if (R == 0) continue;

		// Candidates 0 and 1 put allele 0 of site i on h0 and allele 1 on h1, taking the anchors
		// from h0 and h1 respectively; candidates 2 and 3 swap the alleles at i. A product
		// multiplies, per read, its chance on either haplotype under the kept order, and B does
		// the same under the swapped order.
		for (std::vector<int>& a : alleles) a.resize(static_cast<size_t>(k));
		for (int l = 0; l < k; l++) {
			const int s = interest[l];
			const bool own = s == i;
			alleles[0][l] = own ? 0 : h0[s];
			alleles[1][l] = own ? 1 : h1[s];
			alleles[2][l] = own ? 1 : h0[s];
			alleles[3][l] = own ? 0 : h1[s];
		}
		T.assign(static_cast<size_t>(R) * 4, 1.0);
		double total = 0.0;
		for (int r = 0; r < R; r++)
			for (int m = 0; m < 4; m++) {
				double p = 1.0;
				for (int l = 0; l < k; l++) {
					const double v = rows[static_cast<size_t>(r) * k + l];
					if (v < 0.0) continue;
					p *= alleles[m][l] ? v : 1.0 - v;
				}
				T[static_cast<size_t>(r) * 4 + m] = p;
				total += p;
			}
		if (total > 0.0 && total < 1.0)
			for (double& t : T) t /= total;

		double A = 1.0, B = 1.0;
		for (int r = 0; r < R; r++) {
			A *= T[static_cast<size_t>(r) * 4] + T[static_cast<size_t>(r) * 4 + 1];
			B *= T[static_cast<size_t>(r) * 4 + 2] + T[static_cast<size_t>(r) * 4 + 3];
		}
		bool keep_order;
		double code;
		// code is the share of the winning order: A=0.03 and B=0.01 keep the order with code 0.75.
		// It is never below 0.5.
		if (A + B >= 1e-300) {
			keep_order = A >= B;
			code = (keep_order ? A : B) / (A + B);
		} else {
			// Both products underflowed: decide on the sums of logarithms.
			std::vector<double> fa(static_cast<size_t>(R)), fb(static_cast<size_t>(R));
			for (int r = 0; r < R; r++) {
				fa[r] = T[static_cast<size_t>(r) * 4] + T[static_cast<size_t>(r) * 4 + 1];
				fb[r] = T[static_cast<size_t>(r) * 4 + 2] + T[static_cast<size_t>(r) * 4 + 3];
			}
			const double la = sumOfLogs(fa), lb = sumOfLogs(fb);
			// Reads that rule out both placements decide nothing.
			if (!std::isfinite(la) && !std::isfinite(lb)) continue;
			keep_order = la >= lb;
			// This gives the same share as max/(A+B): la-lb = ln 3 gives 1/(1+1/3) = 0.75. If only
			// one side is -infinity, the code is 1.
			code = 1.0 / (1.0 + std::exp(-std::fabs(la - lb)));
		}
		// With the kept order, h0 takes allele 0 and h1 allele 1 at i. Overwriting the -1 code
		// means the site is not picked again.
		h0.set(i, !keep_order);
		h1.set(i, keep_order);
		codes[i] = static_cast<float>(code);
		n_phased++;
	}
}
