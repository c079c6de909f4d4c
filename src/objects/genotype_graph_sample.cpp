// Storing posterior weights into a graph and drawing paths from it.

#include <cmath>

#include "objects/genotype_graph.h"
#include "utils/lfile.h"
#include "utils/putils.h"
#include "utils/sutils.h"

namespace {

// Sums this small mean the product form has underflowed.
constexpr double kUnderflow = 1e-300;

std::string failure(const char* what, const char* step, const std::string& name, int layer, const char* tag, double x) {
	return std::string(what) + " in " + step + " / i=" + name + " b=" + sutils::int2str(layer) + " " + tag + "=" +
	       sutils::double2str(x, 10);
}

// Positions (within layer l) of the transitions that may follow the ones
// already chosen: all of them in the first layer of the pass.
void allowedTransitions(const genotype_graph& g, int l, bool firstOfPass, bool backward, const std::vector<int>& path,
                        std::vector<uint32_t>& allowed) {
	const uint32_t first = g.probsI[l], c = g.probsC[l];
	allowed.clear();
	if (firstOfPass) {
		for (uint32_t j = 0; j < c; j++) allowed.push_back(j);
		return;
	}
	if (backward) {
		const uint32_t key = g.fromKey((g.probsI[l + 1] + path[l + 1]) * g.slots());
		for (uint32_t j = 0; j < c; j++)
			if (g.toKey((first + j) * g.slots()) == key) allowed.push_back(j);
	} else {
		const uint32_t key = g.toKey((g.probsI[l - 1] + path[l - 1]) * g.slots());
		for (uint32_t j = 0; j < c; j++)
			if (g.fromKey((first + j) * g.slots()) == key) allowed.push_back(j);
	}
}

// Draws a position in proportion to w (zero outside `allowed`). When the
// weights cannot be drawn from (their sum is not positive, or the draw
// lands on no weight), every allowed transition gets the same chance, so
// a path never takes a transition that is not linked to its neighbour.
int drawAllowed(const std::vector<double>& w, double x, const std::vector<uint32_t>& allowed, putils::stream& rng) {
	if (x > 0.0) {
		const int j = putils::sample(w, x, rng);
		if (w[j] > 0.0) return j;
	}
	return static_cast<int>(allowed[static_cast<size_t>(std::floor(rng.draw() * static_cast<int>(allowed.size())))]);
}

// weight(layer, byte position, sum form) -> double.
template <class WeightFn>
int drawPath(const genotype_graph& g, std::vector<int>& path, WeightFn&& weight, bool sumFlag, const char* backName,
             const char* forwardName, putils::stream& rng) {
	const int L = g.nLayers();
	path.assign(L, -1);
	int fallback = 0;
	const double r = rng.draw();
	const bool backward = !(r < 0.5);
	std::vector<double> w;
	std::vector<uint32_t> allowed;
	for (int i = 0; i < L; i++) {
		const int l = backward ? L - 1 - i : i;
		const uint32_t first = g.probsI[l], c = g.probsC[l];
		allowedTransitions(g, l, i == 0, backward, path, allowed);
		w.assign(c, 0.0);
		double x = 0.0;
		for (const uint32_t j : allowed) x += (w[j] = weight(l, (first + j) * g.slots(), sumFlag));
		if (c == 0 || x < kUnderflow) {
			x = 0.0;
			for (const uint32_t j : allowed) x += (w[j] = weight(l, (first + j) * g.slots(), true));
			fallback++;
		}
		if (!g.Likes.empty()) x = g.combineProbsWithLikes(l, w);
		const char* step = backward ? backName : forwardName;
		if (x < kUnderflow) throw myException(failure("Underflow", step, g.name, l, "sp", x));
		if (std::isnan(x)) throw myException(failure("NaN", step, g.name, l, "sp", x));
		path[l] = drawAllowed(w, x, allowed, rng);
	}
	return fallback;
}

template <class WeightFn>
int storeWith(genotype_graph& g, WeightFn&& weight, const char* step) {
	int fallback = 0;
	std::vector<double> w;
	for (int l = 0; l < g.nLayers(); l++) {
		const uint32_t first = g.probsI[l], c = g.probsC[l];
		w.assign(c, 0.0);
		double x = 0.0;
		for (uint32_t j = 0; j < c; j++) x += (w[j] = weight(l, (first + j) * g.slots(), false));
		if (c == 0 || x < kUnderflow) {
			x = 0.0;
			for (uint32_t j = 0; j < c; j++) x += (w[j] = weight(l, (first + j) * g.slots(), true));
			fallback++;
		}
		if (!g.Likes.empty()) x = g.combineProbsWithLikes(l, w);
		if (x < kUnderflow) throw myException(failure("Underflow", step, g.name, l, "p", x));
		if (std::isnan(x)) throw myException(failure("NaN", step, g.name, l, "p", x));
		for (uint32_t j = 0; j < c; j++) g.probs[first + j] = static_cast<float>(g.probs[first + j] + w[j] / x);
	}
	return fallback;
}

}  // namespace

double genotype_graph::computeProbLD(int p, const LayerTable& T, bool sumFlag) const {
	double r = sumFlag ? 0.0 : 1.0;
	for (int s = 0; s < slots(); s++) {
		const uint8_t b = trans[p + s];
		const double v = T[b & 15][b >> 4];
		r = sumFlag ? r + v : r * v;
	}
	// An unordered pair of different moves stands for both assignments of
	// the two haplotypes to them.
	if (type == unit_type::unrelated && !scaffolded && trans[p] != trans[p + 1]) r *= 2.0;
	return r;
}

double genotype_graph::computeProbLD(int p, std::span<const LayerTable* const> Q, bool sumFlag) const {
	double r = sumFlag ? 0.0 : 1.0;
	for (int s = 0; s < slots(); s++) {
		const uint8_t b = trans[p + s];
		const double v = (*Q[s])[b & 15][b >> 4];
		r = sumFlag ? r + v : r * v;
	}
	return r;
}

int genotype_graph::store(const PosteriorTable& P) {
	return storeWith(*this, [&](int l, int p, bool sum) { return computeProbLD(p, P[l], sum); }, "storeUNR");
}

int genotype_graph::store(const SlotPosteriorTable& P) {
	const LayerTable* Q[4] = {};
	int current = -1;
	return storeWith(*this, [&](int l, int p, bool sum) {
		if (l != current) {
			for (int s = 0; s < slots(); s++) Q[s] = &P[s][l];
			current = l;
		}
		return computeProbLD(p, std::span<const LayerTable* const>(Q, slots()), sum);
	}, "storePED");
}

int genotype_graph::samplePath(std::vector<int>& path, const PosteriorTable& P, bool sumFlag, putils::stream& rng) {
	return drawPath(*this, path, [&](int l, int p, bool sum) { return computeProbLD(p, P[l], sum); }, sumFlag,
	                "samplingUnrB", "samplingUnrF", rng);
}

int genotype_graph::samplePath(std::vector<int>& path, const PosteriorTable& P, bool sumFlag) {
	return samplePath(path, P, sumFlag, putils::currentStream());
}

int genotype_graph::samplePath(std::vector<int>& path, const SlotPosteriorTable& P, bool sumFlag) {
	return samplePath(path, P, sumFlag, putils::currentStream());
}

int genotype_graph::samplePath(std::vector<int>& path, const SlotPosteriorTable& P, bool sumFlag, putils::stream& rng) {
	const LayerTable* Q[4] = {};
	int current = -1;
	return drawPath(*this, path, [&](int l, int p, bool sum) {
		if (l != current) {
			for (int s = 0; s < slots(); s++) Q[s] = &P[s][l];
			current = l;
		}
		return computeProbLD(p, std::span<const LayerTable* const>(Q, slots()), sum);
	}, sumFlag, "samplingPedB", "samplingPedF", rng);
}

int genotype_graph::sample(std::vector<chaplotype>& H, const std::vector<int>& idx, const PosteriorTable& P, bool sumFlag) {
	std::vector<int> path;
	const int fallback = samplePath(path, P, sumFlag);
	buildGuesses(H, idx, path);
	return fallback;
}

int genotype_graph::sample(std::vector<chaplotype>& H, const std::vector<int>& idx, const SlotPosteriorTable& P, bool sumFlag) {
	std::vector<int> path;
	const int fallback = samplePath(path, P, sumFlag);
	buildGuesses(H, idx, path);
	return fallback;
}

void genotype_graph::samplePath(std::vector<int>& path, bool uniform) const {
	const int L = nLayers();
	path.assign(L, -1);
	// The stage's job stream on a worker thread, the shared generator on
	// the only thread drawing otherwise.
	putils::stream& rng = putils::currentStream();
	const double r = rng.draw();
	const bool backward = !(r < 0.5);
	std::vector<double> w;
	std::vector<uint32_t> allowed;
	for (int i = 0; i < L; i++) {
		const int l = backward ? L - 1 - i : i;
		allowedTransitions(*this, l, i == 0, backward, path, allowed);
		if (allowed.empty())
			throw myException("No linked transition in sampling / i=" + name + " b=" + sutils::int2str(l));
		w.assign(probsC[l], 0.0);
		double x = 0.0;
		for (const uint32_t j : allowed) x += (w[j] = uniform ? 1.0 : static_cast<double>(probs[probsI[l] + j]));
		path[l] = drawAllowed(w, x, allowed, rng);
	}
}

void genotype_graph::sample(std::vector<chaplotype>& H, const std::vector<int>& idx, bool uniform) {
	std::vector<int> path;
	samplePath(path, uniform);
	buildGuesses(H, idx, path);
}

double genotype_graph::burnInSumFraction(int k, int B) {
	// Written out for B < 2 rather than left to 0 / 0, which a fast-math
	// build would be free to turn into anything.
	if (B < 2 || k < 0 || k >= B) return 0.0;
	return static_cast<double>(B - 1 - k) / static_cast<double>(B - 1);
}
