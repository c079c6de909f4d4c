// The five builders: what each kind of unit allows at a site.

#include "objects/genotype_graph.h"
#include "objects/genotype_graph_builders.h"
#include "utils/lfile.h"

namespace {

// Assignment codes of an unordered or ordered pair: slot 0 in bit 1.
constexpr uint8_t pairCode(int a0, int a1) { return static_cast<uint8_t>(a0 << 1 | a1); }

// Sites are accepted into the open segment until one would overflow it; that site is then tried
// again as the first of a new segment, so the rule may be called twice for the same q and a flag
// only counts once the site is accepted.
template <class Rule>
int grow(genotype_graph& g, segment_growth& grower, size_t N, Rule&& rule) {
	int inconsistent = 0;
	size_t q = 0;
	while (q < N) {
		grower.open();
		while (q < N) {
			bool flagged = false;
			const site_assignments site = rule(q, flagged);
			if (!grower.tryAccept(site)) break;
			inconsistent += flagged;
			q++;
		}
		grower.close(g);
	}
	grower.layers(g);
	return inconsistent;
}

// Codes are listed in increasing order and all of them are allowed on a shared node; a site with
// two or more choices is marked ambiguous.
site_assignments fromCodeSet(uint16_t codes, int nCodes) {
	site_assignments site;
	for (int k = 0; k < nCodes; k++)
		if (codes >> k & 1) site.codes[site.n++] = static_cast<uint8_t>(k);
	site.nShared = site.n;
	site.amb = site.n >= 2;
	return site;
}

}  // namespace

// Each list must hold at least n entries; longer lists are accepted and their extra entries are
// never read.
void genotype_graph::checkBuildable(size_t n, std::initializer_list<const std::vector<bool>*> lists) const {
	// An empty panel would leave a graph without segments or layers, which
	// every later operation assumes away.
	if (n == 0) throw myException("no site");
	for (const auto* list : lists)
		if (list->size() < n)
			throw myException("genotype lists of " + name + " are shorter than its " + std::to_string(n) + " sites");
}

// One slot, limited only by the node count: a missing site allows both alleles, any other only the
// known one; no site is flagged, so 0 is returned.
int genotype_graph::buildHap(const std::vector<bool>& g0, const std::vector<bool>& m) {
	const size_t N = g0.size();
	checkBuildable(N, {&m});
	segment_growth grower(1, segment_growth::maxNodes, false);
	return grow(*this, grower, N, [&](size_t q, bool&) {
		site_assignments site;
		if (m[q]) {
			site.codes = {0, 1};
			site.n = 2;
		} else {
			site.codes[0] = g0[q];
			site.n = 1;
		}
		site.nShared = site.n;
		site.amb = site.miss = m[q];
		return site;
	});
}

// Unordered pair limited to 10 configurations: a heterozygote with g0 = 1 and g1 = 0 gives codes
// {2, 1}, but a pair still on one node takes only code 2.
int genotype_graph::buildUnr(const std::vector<bool>& g0, const std::vector<bool>& g1, const std::vector<bool>& m) {
	const size_t N = g0.size();
	checkBuildable(N, {&g1, &m});
	segment_growth grower(2, 10, true);
	grow(*this, grower, N, [&](size_t q, bool&) {
		site_assignments site;
		if (m[q]) {
			// (1, 0) would repeat (0, 1) on a pair that still shares a node.
			site.codes = {pairCode(0, 0), pairCode(1, 1), pairCode(0, 1), pairCode(1, 0)};
			site.n = 4;
			site.nShared = 3;
		} else {
			site.codes[0] = pairCode(g0[q], g1[q]);
			site.n = 1;
			if (g0[q] != g1[q]) site.codes[site.n++] = pairCode(g1[q], g0[q]);
			site.nShared = 1;
		}
		site.amb = m[q] || g0[q] != g1[q];
		site.miss = m[q];
		return site;
	});
	return 0;
}

// Ordered pair limited to 32 configurations; a site marked in s keeps only the orientation g0, g1.
int genotype_graph::buildUnr(const std::vector<bool>& g0, const std::vector<bool>& g1, const std::vector<bool>& m, const std::vector<bool>& s) {
	scaffolded = true;
	const size_t N = g0.size();
	checkBuildable(N, {&g1, &m, &s});
	segment_growth grower(2, 32, false);
	grow(*this, grower, N, [&](size_t q, bool&) {
		site_assignments site;
		if (m[q]) {
			site.codes = {pairCode(0, 0), pairCode(1, 1), pairCode(0, 1), pairCode(1, 0)};
			site.n = 4;
		} else {
			site.codes[0] = pairCode(g0[q], g1[q]);
			site.n = 1;
			// A scaffolded heterozygote keeps the scaffold's orientation only.
			if (g0[q] != g1[q] && !s[q]) site.codes[site.n++] = pairCode(g1[q], g0[q]);
		}
		site.nShared = site.n;
		site.amb = m[q] || g0[q] != g1[q];
		site.miss = m[q];
		return site;
	});
	return 0;
}

// A missing member enters as -1, -1; the count of sites flagged Mendel-inconsistent is returned.
int genotype_graph::buildDuo(const std::vector<bool>& p0, const std::vector<bool>& p1, const std::vector<bool>& pm,
                             const std::vector<bool>& c0, const std::vector<bool>& c1, const std::vector<bool>& cm) {
	const size_t N = p0.size();
	checkBuildable(N, {&p1, &pm, &c0, &c1, &cm});
	segment_growth grower(3, 32, false);
	return grow(*this, grower, N, [&](size_t q, bool& inconsistent) {
		const int pa = pm[q] ? -1 : p0[q], pb = pm[q] ? -1 : p1[q];
		const int ca = cm[q] ? -1 : c0[q], cb = cm[q] ? -1 : c1[q];
		uint16_t codes = candidateCodesDuo(pa, pb, ca, cb);
		if (codes == 0) {
			// Not Mendel-consistent: handled as if every member were missing.
			inconsistent = true;
			// All 8 codes, as if no member were known.
			codes = 0xFF;
		}
		site_assignments site = fromCodeSet(codes, 8);
		site.miss = pm[q] || cm[q];
		return site;
	});
}

// Same scheme for four slots over 16 codes; an inconsistent site gets all of them (0xFFFF) and is
// counted in the returned total.
int genotype_graph::buildTrio(const std::vector<bool>& f0, const std::vector<bool>& f1, const std::vector<bool>& fm,
                              const std::vector<bool>& m0, const std::vector<bool>& m1, const std::vector<bool>& mm,
                              const std::vector<bool>& c0, const std::vector<bool>& c1, const std::vector<bool>& cm) {
	const size_t N = f0.size();
	checkBuildable(N, {&f1, &fm, &m0, &m1, &mm, &c0, &c1, &cm});
	segment_growth grower(4, 32, false);
	return grow(*this, grower, N, [&](size_t q, bool& inconsistent) {
		const int fa = fm[q] ? -1 : f0[q], fb = fm[q] ? -1 : f1[q];
		const int ma = mm[q] ? -1 : m0[q], mb = mm[q] ? -1 : m1[q];
		const int ca = cm[q] ? -1 : c0[q], cb = cm[q] ? -1 : c1[q];
		uint16_t codes = candidateCodesTrio(fa, fb, ma, mb, ca, cb);
		if (codes == 0) {
			inconsistent = true;
			codes = 0xFFFF;
		}
		site_assignments site = fromCodeSet(codes, 16);
		site.miss = fm[q] || mm[q] || cm[q];
		return site;
	});
}
