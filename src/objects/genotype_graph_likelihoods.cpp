// Transition likelihoods from per-site genotype likelihoods at the sites
// where the unit's genotypes are missing.

#include <cmath>
#include <limits>

#include "objects/genotype_graph.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

// Log of one member's likelihood of `count` copies of allele 1 at site q. A
// triple that carries no information (sums to 0, holds a negative or a
// non-finite value) counts as 1, so it cannot zero out a whole layer.
inline float memberLog(const std::vector<float>& GL, size_t q, int count) {
	const float a = GL[3 * q], b = GL[3 * q + 1], c = GL[3 * q + 2];
	const double sum = static_cast<double>(a) + b + c;
	if (!(sum > 0.0) || !std::isfinite(sum) || a < 0 || b < 0 || c < 0) return 0.0f;
	return std::log(GL[3 * q + count]);
}

void requireSites(const genotype_graph& g, const std::vector<float>& GL) {
	if (GL.size() < 3 * static_cast<size_t>(g.nSites()))
		throw myException("genotype likelihoods of " + g.name + " cover fewer than its " + sutils::int2str(g.nSites()) + " sites");
}

}  // namespace

// logTerm(site, alleles by slot) -> the log of the unit's per-site term.
template <class LogTermFn>
static void computeLikesWith(genotype_graph& g, LogTermFn&& logTerm) {
	const int L = g.nLayers();
	std::vector<uint32_t> before, after;  // missing sites of the segments a layer leaves and enters, within the segment
	std::vector<float> sums;
	uint32_t a = 0;                        // first site of the segment the layer leaves
	int x[4] = {0, 0, 0, 0};
	for (int l = 0; l < L; l++) {
		const uint32_t first = g.probsI[l], c = g.probsC[l];
		const uint32_t b = l > 0 ? a + g.HapsS[l - 1] : 0;  // first site of the segment it enters
		before.clear();
		after.clear();
		auto missing = [&](uint32_t q) { return q < g.Missing.size() && g.Missing[q]; };
		if (l > 0)
			for (uint32_t k = 0; k < g.HapsS[l - 1]; k++)
				if (missing(a + k)) before.push_back(k);
		if (l < L - 1)
			for (uint32_t k = 0; k < g.HapsS[l]; k++)
				if (missing(b + k)) after.push_back(k);
		if (c > 0) {
			sums.assign(c, 0.0f);
			for (uint32_t j = 0; j < c; j++) {
				const uint8_t* t = &g.trans[(first + j) * g.slots()];
				float sum = 0.0f;
				for (const uint32_t k : before) {
					for (int s = 0; s < g.slots(); s++) x[s] = g.getA(l - 1, t[s] & 15, static_cast<int>(k));
					sum = logTerm(a + k, x, sum);
				}
				for (const uint32_t k : after) {
					for (int s = 0; s < g.slots(); s++) x[s] = g.getA(l, t[s] >> 4, static_cast<int>(k));
					sum = logTerm(b + k, x, sum);
				}
				sums[j] = sum;
			}
			double best = -std::numeric_limits<double>::infinity();
			for (const float s : sums)
				if (s > best) best = s;
			if (best == -std::numeric_limits<double>::infinity()) {
				// No transition is possible under the likelihoods: leave the
				// layer to the copying model alone.
				std::fill_n(g.probs.begin() + first, c, 1.0f);
			} else {
				const double m = std::max(-1e9, best);
				for (uint32_t j = 0; j < c; j++) g.probs[first + j] = static_cast<float>(std::exp(sums[j] - m));
			}
		}
		if (l > 0) a = b;
	}
	g.normalize();
	g.makeLikelihoods();
}

void genotype_graph::computeLikesFromGLsHap(const std::vector<float>& GL) {
	requireSites(*this, GL);
	computeLikesWith(*this, [&](size_t q, const int* x, float sum) { return sum + memberLog(GL, q, 2 * x[0]); });
}

void genotype_graph::computeLikesFromGLsUnr(const std::vector<float>& GL) {
	requireSites(*this, GL);
	computeLikesWith(*this, [&](size_t q, const int* x, float sum) { return sum + memberLog(GL, q, x[0] + x[1]); });
}

void genotype_graph::computeLikesFromGLsDuo(const std::vector<float>& parentGL, const std::vector<float>& childGL) {
	requireSites(*this, parentGL);
	requireSites(*this, childGL);
	computeLikesWith(*this, [&](size_t q, const int* x, float sum) {
		sum += memberLog(parentGL, q, x[0] + x[1]);
		return sum + memberLog(childGL, q, x[0] + x[2]);
	});
}

void genotype_graph::computeLikesFromGLsTri(const std::vector<float>& fatherGL, const std::vector<float>& motherGL,
                                            const std::vector<float>& childGL) {
	requireSites(*this, fatherGL);
	requireSites(*this, motherGL);
	requireSites(*this, childGL);
	computeLikesWith(*this, [&](size_t q, const int* x, float sum) {
		sum += memberLog(fatherGL, q, x[0] + x[1]);
		sum += memberLog(motherGL, q, x[2] + x[3]);
		return sum + memberLog(childGL, q, x[0] + x[3]);
	});
}

void genotype_graph::makeLikelihoods() {
	Likes = probs;
	std::fill(probs.begin(), probs.end(), 0.0f);
}

double genotype_graph::combineProbsWithLikes(int l, std::vector<double>& w) const {
	double sum = 0.0;
	const uint32_t first = probsI[l];
	for (uint32_t j = 0; j < probsC[l]; j++) {
		const float like = Likes[first + j];
		if (std::isnan(w[j]) || std::isnan(like))
			throw myException("NaN in combineProbsWithLikes / i=" + name + " b=" + sutils::int2str(l));
		w[j] *= like;
		sum += w[j];
	}
	return sum;
}
