#include "objects/hmm_parameters.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

// Stands in for a zero distance so that no interval forbids switching.
constexpr double min_distance = 1e-5;

std::string siteText(const snp& s) { return s.id + " (" + s.chr + ":" + sutils::int2str(s.bp) + ")"; }

}

hmm_parameters::hmm_parameters() : match(0.0), mismatch(0.0), match_k(0.0), mismatch_k(0.0) {}

hmm_parameters::~hmm_parameters() = default;

void hmm_parameters::setDistances(std::span<const std::unique_ptr<snp>> sites, double scale, bool centimorgan) {
	const size_t n = sites.size() > 1 ? sites.size() - 1 : 0;
	t.assign(n, 0.0);
	rho.assign(n, 0.0);
	rho_k.assign(n, 0.0);
	nrho.assign(n, 0.0);
	size_t negative = 0, first = 0;
	for (size_t i = 0; i < n; i++) {
		const snp& a = *sites[i];
		const snp& b = *sites[i + 1];
		// 64-bit difference: two 32-bit positions of opposite signs would
		// overflow a 32-bit one.
		const double gap = centimorgan ? b.cm - a.cm : static_cast<double>(int64_t{b.bp} - int64_t{a.bp});
		if (gap < 0.0) {
			// A negative distance would make the switch probability negative:
			// sites out of order are taken as sites at one position.
			if (negative++ == 0) first = i;
			t[i] = min_distance;
			continue;
		}
		t[i] = gap * scale;
		if (t[i] == 0.0) t[i] = min_distance;
	}
	if (negative == 0) return;
	const snp& a = *sites[first];
	const snp& b = *sites[first + 1];
	std::string text = std::string(centimorgan ? "Decreasing centiMorgan positions" : "Decreasing base-pair positions")
		+ " between sites " + siteText(a) + " and " + siteText(b) + ": their distance is taken as 0";
	if (negative > 1) text += ", as for " + sutils::long2str(static_cast<long>(negative - 1)) + " other such intervals";
	LOG.warning(text);
}

void hmm_parameters::initialise(std::span<const std::unique_ptr<snp>> sites, double rate) { setDistances(sites, rate, false); }

void hmm_parameters::initialise(std::span<const std::unique_ptr<snp>> sites, int Ne) { setDistances(sites, Ne * 0.04, true); }

void hmm_parameters::update(int N, int K) {
	// The emission formula sums 1/i up to N - 2: with fewer than 3 haplotypes
	// it is empty and every probability would be infinite or not a number.
	if (N <= 2) throw myException("The copying model needs at least 3 haplotypes in the copying pool, found " + sutils::int2str(N));
	if (K < 1) throw myException("The copying model needs at least 1 conditioning haplotype per window, found " + sutils::int2str(K));
	const double n = N, k = K;
	for (size_t i = 0; i < rho.size(); i++) {
		nrho[i] = std::exp(-t[i] / n);
		rho[i] = 1.0 - nrho[i];
		rho_k[i] = rho[i] / k;
	}
	double H = 0.0;
	for (int i = 1; i <= N - 2; i++) H += 1.0 / i;
	const double theta = 1.0 / H;
	mismatch = 0.5 * theta / (n + theta);
	match = n / (n + theta) + mismatch;
	match_k = match / k;
	mismatch_k = mismatch / k;
}

void hmm_parameters::update(std::vector<double>& r, int K) {
	if (r.size() < rho.size())
		throw myException("Switch probabilities given for " + sutils::long2str(static_cast<long>(r.size())) + " intervals, "
			+ sutils::long2str(static_cast<long>(rho.size())) + " expected");
	const double k = K;
	for (size_t i = 0; i < rho.size(); i++) {
		if (r[i] < min_distance) r[i] = min_distance;
		rho[i] = r[i];
		nrho[i] = 1.0 - r[i];
		rho_k[i] = r[i] / k;
		r[i] = 0.0;
	}
}
