/*
 * Turns short genotype texts into member bit vectors, builds graphs of each unit type from them,
 * and prints a graph's segments, configurations and layers back as text for comparison with
 * expected strings. It also checks a graph's tables for structural consistency and checks its
 * haplotypes against the members' genotypes. Random members and children supply inputs for wider
 * tests. Path enumeration and counting, and forward, backward and best-path recursions written
 * directly over linked transitions, give plain reference results. Each transition stores one byte
 * per slot, with the source node in the low four bits and the target node in the high four.
 */
#include "genotype_graph_helpers.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "objects/genotype_graph_builders.h"

namespace graphtest {

namespace {

// Empty tokens are dropped, so repeated, leading or trailing separators yield nothing: " 00  11"
// gives {"00","11"}.
std::vector<std::string> split(const std::string& text, char sep = ' ') {
	std::vector<std::string> out;
	std::string cur;
	for (const char c : text) {
		if (c == sep) {
			if (!cur.empty()) out.push_back(cur);
			cur.clear();
		} else {
			cur.push_back(c);
		}
	}
	if (!cur.empty()) out.push_back(cur);
	return out;
}

// Prints transition t as one from>to pair per slot; for example, the byte 0x21 prints as "1>2".
std::string transitionText(const genotype_graph& g, uint32_t t) {
	std::string s;
	for (int k = 0; k < g.slots(); k++) {
		const uint8_t b = g.trans[t * g.slots() + k];
		if (k) s += ",";
		s += std::to_string(b & 15) + ">" + std::to_string(b >> 4);
	}
	return s;
}

}  // namespace

// Token forms: "." or ".." is missing, with both alleles left 0. One character is a haploid or
// homozygous call, copied to both alleles. Two characters are an unordered pair, and "a|b" is a
// scaffolded pair. Anything else throws invalid_argument. Only '1' reads as the alternative
// allele, so any other character reads as 0.
member_bits parseMember(const std::string& text) {
	member_bits m;
	for (const std::string& tok : split(text)) {
		bool a = false, b = false, missing = false, scaffolded = false;
		if (tok == "." || tok == "..") {
			missing = true;
		} else if (tok.size() == 1) {
			a = b = tok[0] == '1';
		} else if (tok.size() == 2) {
			a = tok[0] == '1';
			b = tok[1] == '1';
		} else if (tok.size() == 3 && tok[1] == '|') {
			a = tok[0] == '1';
			b = tok[2] == '1';
			scaffolded = true;
		} else {
			throw std::invalid_argument("bad genotype token " + tok);
		}
		m.g0.push_back(a);
		m.g1.push_back(b);
		m.miss.push_back(missing);
		m.scaf.push_back(scaffolded);
		// The member counts as scaffolded as soon as any one of its tokens is.
		m.scaffold = m.scaffold || scaffolded;
	}
	return m;
}

// Member order is fixed: a duo is parent then child, and a trio is father, mother, child. m must
// hold that many entries, because the indexes are not checked. The builder's return value is
// written to result only when a pointer is given.
std::unique_ptr<genotype_graph> buildUnit(int type, const std::vector<member_bits>& m, bool scaffold, int* result) {
	auto g = std::make_unique<genotype_graph>(static_cast<unit_type>(type), 0);
	g->name = "unit";
	int r = 0;
	switch (type) {
	case 1: r = g->buildHap(m[0].g0, m[0].miss); break;
	case 2:
		// The scaffold-aware overload runs when the caller forces it or when any token used '|'.
		if (scaffold || m[0].scaffold) r = g->buildUnr(m[0].g0, m[0].g1, m[0].miss, m[0].scaf);
		else r = g->buildUnr(m[0].g0, m[0].g1, m[0].miss);
		break;
	case 3: r = g->buildDuo(m[0].g0, m[0].g1, m[0].miss, m[1].g0, m[1].g1, m[1].miss); break;
	case 4:
		r = g->buildTrio(m[0].g0, m[0].g1, m[0].miss, m[1].g0, m[1].g1, m[1].miss, m[2].g0, m[2].g1, m[2].miss);
		break;
	default: throw std::invalid_argument("bad type");
	}
	if (result) *result = r;
	return g;
}

std::unique_ptr<genotype_graph> build(int type, const std::vector<std::string>& members, bool scaffold, int* result) {
	std::vector<member_bits> m;
	for (const auto& s : members) m.push_back(parseMember(s));
	return buildUnit(type, m, scaffold, result);
}

// For each segment, prints each node's alleles over the segment's sites, read with getA; nodes are
// comma separated and segments space separated.
std::string dumpSegments(const genotype_graph& g) {
	std::string out;
	for (int s = 0; s < g.nSegments(); s++) {
		if (s) out += " ";
		out += "[";
		for (uint32_t j = 0; j < g.HapsC[s]; j++) {
			if (j) out += ",";
			for (uint32_t k = 0; k < g.HapsS[s]; k++) out += g.getA(s, j, k) ? "1" : "0";
		}
		out += "]";
	}
	return out;
}

// The configurations of segment s are the target nodes of layer s, which is the layer entering
// that segment. A configuration reached from several earlier ones is printed once, in the order it
// was first met.
std::string dumpConfigurations(const genotype_graph& g) {
	std::string out;
	for (int s = 0; s < g.nSegments(); s++) {
		if (s) out += " ";
		std::vector<std::string> seen, keys;
		for (uint32_t t = g.probsI[s]; t < g.probsI[s] + g.probsC[s]; t++) {
			std::string c = "(";
			for (int k = 0; k < g.slots(); k++) {
				if (k) c += ",";
				c += std::to_string(g.trans[t * g.slots() + k] >> 4);
			}
			c += ")";
			// The crosswise move of an unordered pair follows its straight
			// twin, so the first order met is the configuration's.
			std::string key = c;
			// For unscaffolded unrelated pairs, (0,1) and (1,0) share the key "0,1", so the pair
			// is printed in whichever order came first.
			if (g.type == unit_type::unrelated && !g.scaffolded) {
				const int u = g.trans[t * 2] >> 4, v = g.trans[t * 2 + 1] >> 4;
				key = std::to_string(std::min(u, v)) + "," + std::to_string(std::max(u, v));
			}
			if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
				keys.push_back(key);
				seen.push_back(c);
			}
		}
		for (const auto& c : seen) out += c;
	}
	return out;
}

// Prints every transition of layer l in storage order, space separated, for example "0>0,1>1
// 0>1,1>0".
std::string dumpLayer(const genotype_graph& g, int l) {
	std::string out;
	for (uint32_t t = g.probsI[l]; t < g.probsI[l] + g.probsC[l]; t++) {
		if (t != g.probsI[l]) out += " ";
		out += transitionText(g, t);
	}
	return out;
}

// Joins all layers, entry to exit, with " | ".
std::string dumpLayers(const genotype_graph& g) {
	std::string out;
	for (int l = 0; l < g.nLayers(); l++) {
		if (l) out += " | ";
		out += dumpLayer(g, l);
	}
	return out;
}

std::string dumpFlags(const std::vector<bool>& flags) {
	std::string out;
	for (const bool f : flags) out += f ? "1" : "0";
	return out;
}

// Builds a graph straight from text, without the builders. Each segment is a non-empty list of
// node strings, all as long as the first. Each layer is a list of transitions written as
// "f>t,f>t", with one pair per slot; the type number serves as the slot count. When ambs is empty,
// each site's Ambs flag says whether the segment's nodes differ there; otherwise ambs is appended
// whole after all segments. Missing is always false.
std::unique_ptr<genotype_graph> makeGraph(int type, const std::vector<std::vector<std::string>>& segments,
                                          const std::vector<std::string>& layers, bool scaffolded, const std::string& ambs) {
	auto g = std::make_unique<genotype_graph>(static_cast<unit_type>(type), 0);
	g->name = "unit";
	g->scaffolded = scaffolded;
	for (const auto& seg : segments) {
		std::vector<std::vector<bool>> H;
		for (const auto& node : seg) {
			H.emplace_back();
			for (const char c : node) H.back().push_back(c == '1');
		}
		g->pushHaps(H);
		for (size_t k = 0; k < seg[0].size(); k++) {
			bool differ = false;
			for (const auto& node : seg) differ = differ || node[k] != seg[0][k];
			if (ambs.empty()) g->Ambs.push_back(differ);
			g->Missing.push_back(false);
		}
	}
	for (const char c : ambs) g->Ambs.push_back(c == '1');
	for (const auto& layer : layers) {
		// T holds two lists per slot: sources at 2s and targets at 2s+1, with one entry per
		// transition.
		std::vector<std::vector<int>> T(2 * type);
		for (const auto& tr : split(layer)) {
			const auto slots = split(tr, ',');
			if (static_cast<int>(slots.size()) != type) throw std::invalid_argument("bad transition " + tr);
			for (int s = 0; s < type; s++) {
				const auto ft = split(slots[s], '>');
				T[2 * s].push_back(std::stoi(ft[0]));
				T[2 * s + 1].push_back(std::stoi(ft[1]));
			}
		}
		g->pushTrans(T);
	}
	return g;
}

// For each site, draws missing with probability miss. Otherwise it draws a heterozygote with
// probability het (opposite alleles in random order) or a random homozygote. Scaffold flags, with
// probability scaffold, can fall on any typed site, homozygous ones included. The draws happen in
// a fixed order, so one seed reproduces one member.
member_bits randomMember(std::mt19937& rng, int n, double het, double miss, double scaffold) {
	std::uniform_real_distribution<double> u(0.0, 1.0);
	member_bits m;
	for (int q = 0; q < n; q++) {
		bool a = false, b = false, missing = false, scaf = false;
		if (u(rng) < miss) {
			missing = true;
		} else if (u(rng) < het) {
			a = u(rng) < 0.5;
			b = !a;
			scaf = u(rng) < scaffold;
		} else {
			a = b = u(rng) < 0.5;
			scaf = u(rng) < scaffold;
		}
		m.g0.push_back(a);
		m.g1.push_back(b);
		m.miss.push_back(missing);
		m.scaf.push_back(scaf);
		m.scaffold = m.scaffold || scaf;
	}
	return m;
}

// Each parent passes a random one of its two alleles, or a random allele where it is missing. With
// no mother, the second allele is random. About 3% of sites are instead made homozygous for the
// allele opposite the father's draw. Missing sites have both alleles zeroed. The child's length
// follows the father's.
member_bits randomChild(std::mt19937& rng, const member_bits& father, const member_bits* mother, double miss) {
	std::uniform_real_distribution<double> u(0.0, 1.0);
	member_bits c;
	for (size_t q = 0; q < father.g0.size(); q++) {
		const bool fromFather = father.miss[q] ? u(rng) < 0.5 : (u(rng) < 0.5 ? father.g0[q] : father.g1[q]);
		bool fromMother = u(rng) < 0.5;
		if (mother && !mother->miss[q]) fromMother = u(rng) < 0.5 ? mother->g0[q] : mother->g1[q];
		bool missing = u(rng) < miss;
		bool a = fromFather, b = fromMother;
		if (u(rng) < 0.03) a = b = !a;  // an occasional Mendel error
		if (missing) a = b = false;
		c.g0.push_back(a);
		c.g1.push_back(b);
		c.miss.push_back(missing);
		c.scaf.push_back(false);
	}
	return c;
}

// Returns an empty string when the tables agree; otherwise it returns the messages joined by "; ".
// The offsets must be running totals: probsI of transition counts, and HapsI of HapsC × HapsS node
// bits. Each segment must have 1 to 8 nodes and at least one site, and there must be one more
// layer than segments.
std::string checkInvariants(const genotype_graph& g, int nSites) {
	std::ostringstream err;
	const int S = g.nSegments(), L = g.nLayers();
	if (S < 1) return "no segment";
	if (g.HapsI.size() != g.HapsS.size() || g.HapsC.size() != g.HapsS.size()) err << "segment tables differ; ";
	if (L != S + 1 || g.probsI.size() != g.probsC.size()) err << "layer count " << L << " for " << S << " segments; ";
	uint64_t transitions = 0, bits = 0, sites = 0;
	for (int l = 0; l < L; l++) {
		if (g.probsI[l] != transitions) err << "probsI[" << l << "]; ";
		if (g.probsC[l] == 0) err << "empty layer " << l << "; ";
		transitions += g.probsC[l];
	}
	if (g.probs.size() != transitions || g.trans.size() != transitions * g.slots()) err << "probs/trans sizes; ";
	if (!g.Likes.empty() && g.Likes.size() != g.probs.size()) err << "Likes size; ";
	for (int s = 0; s < S; s++) {
		if (g.HapsI[s] != bits) err << "HapsI[" << s << "]; ";
		if (g.HapsC[s] < 1 || g.HapsC[s] > 8) err << "HapsC[" << s << "]=" << g.HapsC[s] << "; ";
		if (g.HapsS[s] < 1) err << "HapsS[" << s << "]=0; ";
		bits += static_cast<uint64_t>(g.HapsC[s]) * g.HapsS[s];
		sites += g.HapsS[s];
	}
	if (g.Haps.size() != bits) err << "Haps size; ";
	if (static_cast<int>(sites) != nSites) err << "sites " << sites << " != " << nSites << "; ";
	if (static_cast<int>(g.Ambs.size()) != nSites) err << "Ambs size; ";
	if (static_cast<int>(g.Missing.size()) != nSites) err << "Missing size; ";
	// The second pass indexes through these tables, so it runs only when they are consistent.
	if (!err.str().empty()) return err.str();
	for (int l = 0; l < L; l++) {
		// The entry layer leaves one node and the exit layer reaches one node, so those from or to
		// nodes must be 0.
		const uint32_t fromLimit = l == 0 ? 1 : g.HapsC[l - 1], toLimit = l == L - 1 ? 1 : g.HapsC[l];
		for (uint32_t t = g.probsI[l]; t < g.probsI[l] + g.probsC[l]; t++) {
			for (int k = 0; k < g.slots(); k++) {
				const uint8_t b = g.trans[t * g.slots() + k];
				if ((b & 15u) >= fromLimit || (b >> 4) >= toLimit) err << "node out of range in layer " << l << "; ";
			}
			// Each transition must link to some transition of the layer before and of the layer
			// after; the outer ends count as linked.
			bool pred = l == 0, succ = l == L - 1;
			for (uint32_t u = l > 0 ? g.probsI[l - 1] : 0; l > 0 && u < g.probsI[l - 1] + g.probsC[l - 1] && !pred; u++)
				pred = g.linked(u * g.slots(), t * g.slots());
			for (uint32_t u = l + 1 < L ? g.probsI[l + 1] : 0; l + 1 < L && u < g.probsI[l + 1] + g.probsC[l + 1] && !succ; u++)
				succ = g.linked(t * g.slots(), u * g.slots());
			if (!pred || !succ) err << "transition " << t << " of layer " << l << " not on a path; ";
		}
	}
	return err.str();
}

// Haplotypes H are indexed by slot and compared only at typed genotypes. Haploid: slot 0 equals
// the allele. Unrelated: slots 0+1 give the sum, and a scaffolded heterozygote must keep its
// order. Duo: parent 0+1, child 0+2. Trio: father 0+1, mother 2+3, child 0+3.
std::string checkGenotypes(int type, const std::vector<member_bits>& m, const std::vector<chaplotype>& H) {
	std::ostringstream err;
	const size_t N = m[0].g0.size();
	auto sum = [&](const member_bits& x, size_t q) { return static_cast<int>(x.g0[q]) + x.g1[q]; };
	auto allele = [&](int slot, size_t q) { return static_cast<int>(H[slot][static_cast<int>(q)]); };
	for (size_t q = 0; q < N; q++) {
		switch (type) {
		case 1:
			if (!m[0].miss[q] && allele(0, q) != m[0].g0[q]) err << "site " << q << "; ";
			break;
		case 2:
			if (m[0].miss[q]) break;
			if (allele(0, q) + allele(1, q) != sum(m[0], q)) err << "site " << q << " sum; ";
			if (m[0].scaf[q] && m[0].g0[q] != m[0].g1[q] && (allele(0, q) != m[0].g0[q] || allele(1, q) != m[0].g1[q]))
				err << "site " << q << " orientation; ";
			break;
		case 3: {
			const int pa = m[0].miss[q] ? -1 : m[0].g0[q], pb = m[0].miss[q] ? -1 : m[0].g1[q];
			const int ca = m[1].miss[q] ? -1 : m[1].g0[q], cb = m[1].miss[q] ? -1 : m[1].g1[q];
			// Sites for which candidateCodesDuo returns 0 are not checked at all.
			if (candidateCodesDuo(pa, pb, ca, cb) == 0) break;
			if (!m[0].miss[q] && allele(0, q) + allele(1, q) != sum(m[0], q)) err << "site " << q << " parent; ";
			if (!m[1].miss[q] && allele(0, q) + allele(2, q) != sum(m[1], q)) err << "site " << q << " child; ";
			break;
		}
		case 4: {
			auto a = [&](int k, bool first) { return m[k].miss[q] ? -1 : static_cast<int>(first ? m[k].g0[q] : m[k].g1[q]); };
			// The same skip applies to trio sites that have no candidate code.
			if (candidateCodesTrio(a(0, true), a(0, false), a(1, true), a(1, false), a(2, true), a(2, false)) == 0) break;
			if (!m[0].miss[q] && allele(0, q) + allele(1, q) != sum(m[0], q)) err << "site " << q << " father; ";
			if (!m[1].miss[q] && allele(2, q) + allele(3, q) != sum(m[1], q)) err << "site " << q << " mother; ";
			if (!m[2].miss[q] && allele(0, q) + allele(3, q) != sum(m[2], q)) err << "site " << q << " child; ";
			break;
		}
		}
	}
	return err.str();
}

// Depth-first over the layers: path[l] is an index within layer l, and a transition is taken only
// when it is linked to the one chosen in the previous layer. Each full path is visited once. The
// number of visits can grow with the product of the layer sizes.
void forEachPath(const genotype_graph& g, const std::function<void(const std::vector<int>&)>& visit) {
	const int L = g.nLayers();
	std::vector<int> path(L, 0);
	std::function<void(int)> step = [&](int l) {
		if (l == L) {
			visit(path);
			return;
		}
		for (uint32_t k = 0; k < g.probsC[l]; k++) {
			const uint32_t t = g.probsI[l] + k;
			if (l > 0 && !g.linked((g.probsI[l - 1] + path[l - 1]) * g.slots(), t * g.slots())) continue;
			path[l] = static_cast<int>(k);
			step(l + 1);
		}
	};
	step(0);
}

// Counts paths without listing them. Each transition's count is the sum of its linked
// predecessors' counts, starting at 1 per entry transition. For example, two entry transitions
// each linked to both transitions of the next layer give 4. Doubles keep long graphs from
// overflowing, and the total equals the number of forEachPath visits.
double pathCount(const genotype_graph& g) {
	const int L = g.nLayers();
	std::vector<double> prev(g.probsC[0], 1.0);
	for (int l = 1; l < L; l++) {
		std::vector<double> cur(g.probsC[l], 0.0);
		for (uint32_t k = 0; k < g.probsC[l]; k++)
			for (uint32_t j = 0; j < g.probsC[l - 1]; j++)
				if (g.linked((g.probsI[l - 1] + j) * g.slots(), (g.probsI[l] + k) * g.slots())) cur[k] += prev[j];
		prev = cur;
	}
	double total = 0.0;
	for (const double v : prev) total += v;
	return total;
}

// F[0] holds the entry weights as stored. F[l][k] sums the linked predecessors' values times
// transition k's own weight, and each later layer is then scaled to sum to 1.
void referenceForward(const genotype_graph& g, std::vector<std::vector<double>>& F) {
	const int L = g.nLayers();
	F.assign(L, {});
	F[0].assign(g.probsC[0], 0.0);
	for (uint32_t k = 0; k < g.probsC[0]; k++) F[0][k] = g.probs[k];
	for (int l = 1; l < L; l++) {
		F[l].assign(g.probsC[l], 0.0);
		double sum = 0.0;
		for (uint32_t k = 0; k < g.probsC[l]; k++) {
			const uint32_t t = g.probsI[l] + k;
			for (uint32_t j = 0; j < g.probsC[l - 1]; j++)
				if (g.linked((g.probsI[l - 1] + j) * g.slots(), t * g.slots())) F[l][k] += g.probs[t] * F[l - 1][j];
			sum += F[l][k];
		}
		for (auto& v : F[l]) v /= sum;
	}
}

// The exit layer is all 1. B[l][k] sums, over the linked transitions of the next layer, their
// weight times their B, and the layer is then scaled to sum to 1. Unlike in F, a transition's own
// weight is not part of its B.
void referenceBackward(const genotype_graph& g, std::vector<std::vector<double>>& B) {
	const int L = g.nLayers();
	B.assign(L, {});
	B[L - 1].assign(g.probsC[L - 1], 1.0);
	for (int l = L - 2; l >= 0; l--) {
		B[l].assign(g.probsC[l], 0.0);
		double sum = 0.0;
		for (uint32_t k = 0; k < g.probsC[l]; k++) {
			const uint32_t u = g.probsI[l] + k;
			for (uint32_t j = 0; j < g.probsC[l + 1]; j++) {
				const uint32_t t = g.probsI[l + 1] + j;
				if (g.linked(u * g.slots(), t * g.slots())) B[l][k] += g.probs[t] * B[l + 1][j];
			}
			sum += B[l][k];
		}
		for (auto& v : B[l]) v /= sum;
	}
}

// Works like referenceForward with max in place of sum. It keeps, for each transition, the
// predecessor giving that max; only a strictly larger product replaces the stored one, so ties
// keep the earliest. Scaling each layer to sum to 1 leaves the choice unchanged. The path is
// traced back from the first best exit transition.
void referenceMaximizePath(const genotype_graph& g, std::vector<int>& path) {
	const int L = g.nLayers();
	std::vector<std::vector<double>> V(L);
	std::vector<std::vector<int>> back(L);
	for (int l = 0; l < L; l++) {
		V[l].assign(g.probsC[l], 0.0);
		back[l].assign(g.probsC[l], -1);
	}
	for (uint32_t k = 0; k < g.probsC[0]; k++) V[0][k] = g.probs[k];
	for (int l = 1; l < L; l++) {
		double sum = 0.0;
		for (uint32_t k = 0; k < g.probsC[l]; k++) {
			const uint32_t t = g.probsI[l] + k;
			for (uint32_t j = 0; j < g.probsC[l - 1]; j++) {
				if (!g.linked((g.probsI[l - 1] + j) * g.slots(), t * g.slots())) continue;
				const double D = g.probs[t] * V[l - 1][j];
				if (V[l][k] < D) {
					V[l][k] = D;
					back[l][k] = static_cast<int>(j);
				}
			}
			sum += V[l][k];
		}
		for (auto& v : V[l]) v /= sum;
	}
	path.assign(L, 0);
	int best = 0;
	for (size_t k = 1; k < V[L - 1].size(); k++)
		if (V[L - 1][k] > V[L - 1][best]) best = static_cast<int>(k);
	path[L - 1] = best;
	for (int l = L - 2; l >= 0; l--) path[l] = back[l + 1][path[l + 1]];
}

// One 8 × 8 table per layer, filled with uniform values in [lo, hi). Eight is the most nodes
// checkInvariants allows in a segment, so every node pair of any layer has an entry. Only the
// layer count is read from g.
genotype_graph::PosteriorTable randomTable(std::mt19937& rng, const genotype_graph& g, double lo, double hi) {
	std::uniform_real_distribution<double> u(lo, hi);
	genotype_graph::PosteriorTable P(g.nLayers(), genotype_graph::LayerTable(8, std::vector<double>(8)));
	for (auto& layer : P)
		for (auto& row : layer)
			for (auto& v : row) v = u(rng);
	return P;
}

// One such table per slot, drawn in slot order from the same generator.
genotype_graph::SlotPosteriorTable randomSlotTable(std::mt19937& rng, const genotype_graph& g, double lo, double hi) {
	genotype_graph::SlotPosteriorTable P;
	for (int s = 0; s < g.slots(); s++) P.push_back(randomTable(rng, g, lo, hi));
	return P;
}

}  // namespace graphtest
