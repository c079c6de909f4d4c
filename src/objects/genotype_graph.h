#pragma once
// The genotype graph of one phasing unit: the sites cut into consecutive
// segments, up to 8 candidate node haplotypes per segment, and weighted
// transitions between the configurations (one node per haplotype slot) of
// consecutive segments.
//
// Everything is held in flat vectors that the copying models, the read
// processor, the haplotype set and the graph file read directly. A graph
// holds no lock: each stage job works on exactly one graph, and the only
// shared state touched from here is the locked random generator.
//
// The operations are split by concern over several files:
// genotype_graph.cpp (data model), genotype_graph_build*.cpp (builders),
// genotype_graph_links.cpp (transition relations), genotype_graph_prune.cpp
// (pruning and merging), genotype_graph_propagate.cpp, genotype_graph_sample.cpp
// (storing and sampling), genotype_graph_maximize.cpp (best path and the
// haplotypes of a path), genotype_graph_likelihoods.cpp,
// genotype_graph_windows.cpp and genotype_graph_record.cpp (the graph file
// record).

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "objects/chaplotype.h"
#include "objects/genotype.h"
#include "utils/putils.h"

class ifile;
class key_buckets;
class ofile;

class genotype_graph : public genotype {
public:
	// Posterior weight tables written by the copying models.
	using LayerTable = std::vector<std::vector<double>>;    // [from-node][to-node]
	using PosteriorTable = std::vector<LayerTable>;         // [layer][from-node][to-node]
	using SlotPosteriorTable = std::vector<PosteriorTable>; // [slot][layer][from-node][to-node]

	// [transition][slot] bytes, transitions in global order: to-node << 4 | from-node.
	std::vector<uint8_t> trans;
	std::vector<float> probs;       // [transition]
	std::vector<float> Likes;       // [transition], or empty
	std::vector<uint32_t> probsI;   // [layer] global index of the first transition
	std::vector<uint32_t> probsC;   // [layer] number of transitions
	// [segment][node][site] bits: site k of node j of segment s is bit
	// HapsI[s] + j * HapsS[s] + k.
	chaplotype Haps;
	std::vector<uint32_t> HapsI;    // [segment] first bit in Haps
	std::vector<uint32_t> HapsC;    // [segment] nodes, 1 to 8
	std::vector<uint32_t> HapsS;    // [segment] sites
	std::vector<bool> Ambs;         // [site] alleles not fixed by the graph
	std::vector<bool> Missing;      // [site] genotype missing (in any member)
	bool scaffolded;                // type 2 following known haplotypes: ordered slots

	genotype_graph(unit_type type, int famID);
	genotype_graph();

	// ---- data model ----
	int getA(int s, int j, int k) const { return Haps[static_cast<int>(HapsI[s] + j * HapsS[s] + k)]; }
	int getB(int q) const;
	void pushTrans(const std::vector<std::vector<int>>& T);
	void pushHaps(const std::vector<std::vector<bool>>& H);
	void reset();
	void initialise();
	// A layer whose weights sum to 0 or to a non-finite value becomes uniform.
	void normalize();
	bool phased();
	int nLayers() const { return static_cast<int>(probsC.size()); }
	int nSegments() const { return static_cast<int>(HapsC.size()); }
	int nSites() const;

	// ---- construction (each builder runs once, on a fresh graph) ----
	// An empty site list, or a list shorter than the first, is refused
	// with myException.
	int buildHap(const std::vector<bool>& g0, const std::vector<bool>& m);
	int buildUnr(const std::vector<bool>& g0, const std::vector<bool>& g1, const std::vector<bool>& m);
	int buildUnr(const std::vector<bool>& g0, const std::vector<bool>& g1, const std::vector<bool>& m, const std::vector<bool>& s);
	int buildDuo(const std::vector<bool>& p0, const std::vector<bool>& p1, const std::vector<bool>& pm,
	             const std::vector<bool>& c0, const std::vector<bool>& c1, const std::vector<bool>& cm);
	int buildTrio(const std::vector<bool>& f0, const std::vector<bool>& f1, const std::vector<bool>& fm,
	              const std::vector<bool>& m0, const std::vector<bool>& m1, const std::vector<bool>& mm,
	              const std::vector<bool>& c0, const std::vector<bool>& c1, const std::vector<bool>& cm);

	// ---- transition relations (byte positions in trans) ----
	bool linked(int pos, int off) const;
	bool equalP(int pos, int off) const;
	bool equalN(int pos, int off) const;
	int maxN(int layer, int pos) const;
	int maxP(int layer, int pos) const;
	// Configuration keys: two transitions are linked exactly when the to-key
	// of the first equals the from-key of the second (crosswise matches of
	// an unordered pair share one key), and have the same from-configuration
	// exactly when their from-keys are equal.
	uint32_t fromKey(uint32_t pos) const;
	uint32_t toKey(uint32_t pos) const;

	// ---- pruning and merging ----
	void sort();
	int consolide(std::vector<bool>& keep);
	void pruneAndMerge(double threshold);

	// ---- propagation ----
	void join2cond();
	void forward(std::vector<std::vector<double>>& F) const;
	void backward(std::vector<std::vector<double>>& B) const;
	void expectation(const std::vector<std::vector<double>>& F, const std::vector<std::vector<double>>& B);

	// ---- storing, sampling, maximising ----
	int store(const PosteriorTable& P);
	int store(const SlotPosteriorTable& P);
	int sample(std::vector<chaplotype>& H, const std::vector<int>& idx, const PosteriorTable& P, bool sumFlag);
	int sample(std::vector<chaplotype>& H, const std::vector<int>& idx, const SlotPosteriorTable& P, bool sumFlag);
	void sample(std::vector<chaplotype>& H, const std::vector<int>& idx, bool uniform);
	void maximize(std::vector<chaplotype>& H, const std::vector<int>& idx) const;
	void buildGuesses(std::vector<chaplotype>& H, const std::vector<int>& idx, const std::vector<int>& path) const;
	void buildGuesses(std::vector<std::vector<bool>>& out, const std::vector<int>& path, int first, int last) const;
	double computeProbLD(int p, const LayerTable& T, bool sumFlag) const;
	double computeProbLD(int p, std::span<const LayerTable* const> Q, bool sumFlag) const;
	// The paths behind sample and maximize (one transition position per
	// layer), drawn with exactly the same random draws; for callers that
	// need the transitions rather than the haplotypes.
	// Every draw comes from `rng`; without it, from the calling thread's
	// current stream (putils::currentStream), which only one thread may use.
	int samplePath(std::vector<int>& path, const PosteriorTable& P, bool sumFlag, putils::stream& rng);
	int samplePath(std::vector<int>& path, const SlotPosteriorTable& P, bool sumFlag, putils::stream& rng);
	int samplePath(std::vector<int>& path, const PosteriorTable& P, bool sumFlag);
	int samplePath(std::vector<int>& path, const SlotPosteriorTable& P, bool sumFlag);
	void samplePath(std::vector<int>& path, bool uniform) const;
	void maximizePath(std::vector<int>& path) const;
	// Share of burn-in iteration k (0-based) of B in which transitions are
	// drawn by the sum of their slot weights: 1 in the first, falling to 0
	// in the last, and 0 when there are fewer than two burn-in iterations.
	static double burnInSumFraction(int k, int B);

	// ---- likelihoods ----
	void computeLikesFromGLsHap(const std::vector<float>& GL);
	void computeLikesFromGLsUnr(const std::vector<float>& GL);
	void computeLikesFromGLsDuo(const std::vector<float>& parentGL, const std::vector<float>& childGL);
	void computeLikesFromGLsTri(const std::vector<float>& fatherGL, const std::vector<float>& motherGL, const std::vector<float>& childGL);
	void makeLikelihoods();
	double combineProbsWithLikes(int l, std::vector<double>& w) const;

	// ---- windows and masks ----
	// 64-bit, clamped to 1 .. span, so no window size overflows or is 0.
	static int64_t windowLength(double megabases, int64_t span);
	void cluster(int64_t span, int64_t window, std::vector<int>& fromSite, std::vector<int>& toSite,
	             std::vector<int>& fromSeg, std::vector<int>& toSeg) const;
	void mask(std::vector<std::vector<std::vector<std::vector<bool>>>>& M) const;
	void mask1D(int l, std::vector<bool>& F) const;
	int countHaps(int l) const;

	// ---- graph record of the binary graph file ----
	void writeBinary(ofile& F) const;
	void readBinary(ifile& F);
	void readBinary20(ifile& F);

private:
	friend class segment_growth;
	// Appends one layer of `type` bytes per transition, all weights 0.
	void appendLayer(std::span<const uint8_t> bytes);
	void checkBuildable(size_t n, std::initializer_list<const std::vector<bool>*> lists) const;
	void groupByToKey(int l, key_buckets& out) const;
	void groupByFromKey(int l, key_buckets& out) const;
};

// Orders (weight, transition) pairs by decreasing weight, not-a-number last.
bool compTransition(const std::pair<float, int>& a, const std::pair<float, int>& b);
