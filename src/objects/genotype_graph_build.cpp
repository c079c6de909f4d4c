// Segment growth shared by all builders.

#include <algorithm>
#include <stdexcept>

#include "objects/genotype_graph.h"
#include "objects/genotype_graph_builders.h"

// A negative parent or child sum lifts that constraint; x appears in both sums, so it is the
// allele the two genotypes must share.
bool isCompatible(int x, int y, int z, int p, int c) {
	return (p < 0 || x + y == p) && (c < 0 || x + z == c);
}

// a is counted in the father's sum and in the child's, d in the mother's and in the child's.
bool isCompatible(int a, int b, int c, int d, int f, int m, int k) {
	return (f < 0 || a + b == f) && (m < 0 || c + d == m) && (k < 0 || a + d == k);
}

// Bit k is set when the bits of k (x in bit 2, y in bit 1, z in bit 0) fit both sums; a missing
// member passed as -1, -1 sums to -2 and so imposes nothing. With parent sum 1 and child sum 2, x
// = z = 1 and y = 0, giving only code 5, so codes = 0x20.
uint16_t candidateCodesDuo(int pa, int pb, int ca, int cb) {
	uint16_t codes = 0;
	for (int k = 0; k < 8; k++)
		if (isCompatible((k >> 2) & 1, (k >> 1) & 1, k & 1, pa + pb, ca + cb)) codes |= static_cast<uint16_t>(1u << k);
	return codes;
}

// Same as the duo form over 16 codes, a in bit 3 down to d in bit 0; missing members again sum to
// -2.
uint16_t candidateCodesTrio(int fa, int fb, int ma, int mb, int ca, int cb) {
	uint16_t codes = 0;
	for (int k = 0; k < 16; k++)
		if (isCompatible((k >> 3) & 1, (k >> 2) & 1, (k >> 1) & 1, k & 1, fa + fb, ma + mb, ca + cb))
			codes |= static_cast<uint16_t>(1u << k);
	return codes;
}

// Codes are appended in increasing order, after whatever out already holds.
void getCandidate(std::vector<int>& out, int pa, int pb, int ca, int cb) {
	const uint16_t codes = candidateCodesDuo(pa, pb, ca, cb);
	for (int k = 0; k < 8; k++)
		if (codes >> k & 1) out.push_back(k);
}

void getCandidate(std::vector<int>& out, int fa, int fb, int ma, int mb, int ca, int cb) {
	const uint16_t codes = candidateCodesTrio(fa, fb, ma, mb, ca, cb);
	for (int k = 0; k < 16; k++)
		if (codes >> k & 1) out.push_back(k);
}

// The configuration limit is capped at maxConfigs; segConfStart_ begins with 0 so that entries l
// and l + 1 bound the configurations of segment l.
segment_growth::segment_growth(int slots, int configLimit, bool unordered)
	: slots_(slots), limit_(std::min(configLimit, static_cast<int>(maxConfigs))), unordered_(unordered) {
	segConfStart_.push_back(0);
}

// A segment starts from one root node with every slot on it, so the first site's codes decide the
// first nodes.
void segment_growth::open() {
	nodes_ = 1;
	configs_ = 1;
	conf_[0] = {0, 0, 0, 0};
	parent_.clear();
	allele_.clear();
	amb_.clear();
	miss_.clear();
}

// index_[parent][allele] makes configurations that extend the same node with the same allele share
// one new node; on overflow the flag is set and the configuration is not added.
void segment_growth::extend(const uint8_t* conf, const int* alleles) {
	std::array<uint8_t, 4> out{};
	for (int s = 0; s < slots_; s++) {
		int8_t& e = index_[conf[s]][alleles[s]];
		if (e < 0) {
			// Counts only grow while a site is tried, so stopping at the
			// first node or configuration beyond the limit decides as the
			// full extension would.
			if (newNodes_ == maxNodes) {
				overflow_ = true;
				return;
			}
			e = static_cast<int8_t>(newNodes_);
			newParent_[newNodes_] = conf[s];
			newAllele_[newNodes_] = static_cast<uint8_t>(alleles[s]);
			newNodes_++;
		}
		out[s] = static_cast<uint8_t>(e);
	}
	if (newConfigs_ == limit_) {
		overflow_ = true;
		return;
	}
	newConf_[newConfigs_++] = out;
}

// Everything is built in the new* buffers and copied into the segment state only after every
// configuration extended, so a refused site leaves the segment as it was. On an unordered pair
// whose two slots sit on one node only the first nShared codes are tried, since the mirrored ones
// would repeat them. Slot s reads bit slots_ - 1 - s of a code: with two slots, code 2 gives slot
// 0 allele 1 and slot 1 allele 0.
bool segment_growth::tryAccept(const site_assignments& site) {
	for (auto& row : index_) row = {-1, -1};
	newNodes_ = 0;
	newConfigs_ = 0;
	overflow_ = false;
	int alleles[4];
	for (int c = 0; c < configs_; c++) {
		const bool shared = unordered_ && conf_[c][0] == conf_[c][1];
		const int n = shared ? site.nShared : site.n;
		for (int i = 0; i < n; i++) {
			for (int s = 0; s < slots_; s++) alleles[s] = (site.codes[i] >> (slots_ - 1 - s)) & 1;
			extend(conf_[c].data(), alleles);
			if (overflow_) return false;
		}
	}
	parent_.emplace_back();
	allele_.emplace_back();
	std::copy_n(newParent_.begin(), newNodes_, parent_.back().begin());
	std::copy_n(newAllele_.begin(), newNodes_, allele_.back().begin());
	amb_.push_back(site.amb);
	miss_.push_back(site.miss);
	std::copy_n(newConf_.begin(), newConfigs_, conf_.begin());
	nodes_ = newNodes_;
	configs_ = newConfigs_;
	return true;
}

// Node j of the segment occupies bits base + j * S .. base + j * S + S - 1 of Haps, site k at base
// + j * S + k.
void segment_growth::close(genotype_graph& g) {
	const uint32_t S = static_cast<uint32_t>(sites());
	const uint32_t base = g.Haps.size();
	g.HapsI.push_back(base);
	g.HapsC.push_back(static_cast<uint32_t>(nodes_));
	g.HapsS.push_back(S);
	// The new bits start cleared; only the 1 alleles are written. Each node
	// is rebuilt by walking its extensions back to the segment start, so a
	// long homozygous run costs one step per site, not a copy per site.
	g.Haps.length = base + static_cast<uint32_t>(nodes_) * S;
	g.Haps.bytes.resize((static_cast<size_t>(g.Haps.length) + 7) / 8, 0);
	// All nodes walk back together: their chains are independent.
	std::array<uint8_t, maxNodes> node{};  // [final node] its ancestor at site k
	for (int j = 0; j < nodes_; j++) node[j] = static_cast<uint8_t>(j);
	// Walking from the last site back, each final node follows its parent links, setting its bit
	// wherever the extension at that site carried allele 1.
	for (uint32_t k = S; k-- > 0;) {
		const auto& parents = parent_[k];
		const auto& alleles = allele_[k];
		for (int j = 0; j < nodes_; j++) {
			if (alleles[node[j]]) g.Haps.set(static_cast<int>(base + static_cast<uint32_t>(j) * S + k), true);
			node[j] = parents[node[j]];
		}
	}
	g.Ambs.insert(g.Ambs.end(), amb_.begin(), amb_.end());
	g.Missing.insert(g.Missing.end(), miss_.begin(), miss_.end());
	for (int c = 0; c < configs_; c++)
		for (int s = 0; s < slots_; s++) segConf_.push_back(conf_[c][s]);
	segConfStart_.push_back(static_cast<uint32_t>(segConf_.size() / slots_));
}

// Layer 0 runs from node 0 into every configuration of segment 0, each middle layer joins every
// configuration of one segment to every configuration of the next, and the last layer runs from
// the last segment's configurations to node 0.
void segment_growth::layers(genotype_graph& g) const {
	const int n = static_cast<int>(segConfStart_.size()) - 1;
	const int T = slots_;
	std::vector<uint8_t> bytes;
	auto config = [&](uint32_t c) { return &segConf_[static_cast<size_t>(c) * T]; };
	// Layer 0: from the virtual start into every configuration of segment 0.
	for (uint32_t c = segConfStart_[0]; c < segConfStart_[1]; c++)
		for (int s = 0; s < T; s++) bytes.push_back(static_cast<uint8_t>(config(c)[s] << 4));
	g.appendLayer(bytes);
	for (int l = 1; l < n; l++) {
		bytes.clear();
		for (uint32_t a = segConfStart_[l - 1]; a < segConfStart_[l]; a++) {
			const uint8_t* A = config(a);
			for (uint32_t b = segConfStart_[l]; b < segConfStart_[l + 1]; b++) {
				const uint8_t* B = config(b);
				for (int s = 0; s < T; s++) bytes.push_back(static_cast<uint8_t>(B[s] << 4 | A[s]));
				// On an unordered pair whose slots differ on both sides, the crossed pairing is
				// added as a second transition, two more bytes.
				if (unordered_ && A[0] != A[1] && B[0] != B[1]) {
					bytes.push_back(static_cast<uint8_t>(B[1] << 4 | A[0]));
					bytes.push_back(static_cast<uint8_t>(B[0] << 4 | A[1]));
				}
			}
		}
		g.appendLayer(bytes);
	}
	// Last layer: every configuration of the last segment to the virtual end.
	bytes.clear();
	for (uint32_t c = segConfStart_[n - 1]; c < segConfStart_[n]; c++)
		for (int s = 0; s < T; s++) bytes.push_back(config(c)[s]);
	g.appendLayer(bytes);
}

// Slots beyond those given get allele 0; extend only reads the first slots_ of them.
void expand(segment_growth& g, const uint8_t* conf, int a0, int a1) {
	const int a[4] = {a0, a1, 0, 0};
	g.extend(conf, a);
}

void expand(segment_growth& g, const uint8_t* conf, int a0, int a1, int a2) {
	const int a[4] = {a0, a1, a2, 0};
	g.extend(conf, a);
}

void expand(segment_growth& g, const uint8_t* conf, int a0, int a1, int a2, int a3) {
	const int a[4] = {a0, a1, a2, a3};
	g.extend(conf, a);
}
