/*
 * Builds small in-memory runs and simulated families for the pedigree tests. makeRun puts one site
 * per position on chromosome 1 into the catalogue and indexes it. It then makes one graph per
 * sample carrying PED-style properties and initialises the haplotype set over the catalogue. Only
 * after that does it write each sample's 0/1 strings into its haplotype slots. setHap, hapString
 * and rowString turn haplotypes back into 0/1 strings for comparison, while simulateFamilies keeps
 * its truth in vectors indexed like its samples.
 */
#include <algorithm>

#include "common/adopt.h"
#include "pedwise_test_helpers.h"

namespace pedtest {

std::unique_ptr<run> makeRun(const std::vector<int>& bp, const std::vector<double>& cm, const std::vector<sample>& samples) {
	auto r = std::make_unique<run>();
	for (size_t i = 0; i < bp.size(); ++i) {
		snp* s = r->sites.put(std::make_unique<snp>("1", bp[i], "A", "C", snp_format::ped));
		if (!cm.empty()) s->cm = cm[i];
	}
	r->sites.indexing();
	std::vector<genotype_graph*> graphs;
	for (size_t j = 0; j < samples.size(); ++j) {
		const sample& s = samples[j];
		auto* g = new genotype_graph(static_cast<unit_type>(s.type), static_cast<int>(j));
		// Properties follow plinkHeader: family id, missing, father, mother, sex, phenotype, so
		// father is property 2.
		g->pushChild(s.name, static_cast<int>(j), {"FAM", "0", s.father, s.mother, s.sex, "-9"});
		graphs.push_back(g);
	}
	r->GH.initialise(adopt(graphs), &r->sites);
	for (size_t j = 0; j < samples.size(); ++j) {
		const std::vector<int>& slots = r->GH.indexH[j];
		// A haploid sample has one slot, so its h1 is never read; a string shorter than the site
		// list leaves later sites untouched by this loop, and a longer one is cut.
		for (size_t k = 0; k < slots.size() && k < 2; ++k) {
			const std::string& h = k == 0 ? samples[j].h0 : samples[j].h1;
			chaplotype& H = r->GH.vecH[slots[k]];
			for (size_t l = 0; l < h.size() && l < bp.size(); ++l) H.set(static_cast<int>(l), h[l] == '1');
		}
	}
	return r;
}

std::unique_ptr<run> makeRun(int nsites, double cmStep, const std::vector<sample>& samples) {
	std::vector<int> bp(static_cast<size_t>(nsites));
	std::vector<double> cm(static_cast<size_t>(nsites));
	for (int i = 0; i < nsites; ++i) {
		// With nsites 3 and step 1.0: bp 1000, 2000, 3000 and cM 0, 1, 2.
		bp[i] = 1000 * (i + 1);
		cm[i] = cmStep * i;
	}
	return makeRun(bp, cm, samples);
}

std::string hapString(const chaplotype& h, int n) {
	std::string s;
	for (int l = 0; l < n; ++l) s += h[l] ? '1' : '0';
	return s;
}

std::string setHap(const run& r, const std::string& name, int slot) {
	for (size_t g = 0; g < r.GH.vecG.size(); ++g)
		if (r.GH.vecG[g]->name == name) return hapString(r.GH.vecH[r.GH.indexH[g][slot]], r.sites.size());
	return "?";
}

std::string rowString(unsigned char* row, int n) {
	std::string s;
	// Each byte is printed as one digit character, so values above 9 come out as other characters.
	for (int l = 0; l < n; ++l) s += static_cast<char>('0' + row[l]);
	return s;
}

namespace {

std::vector<uint8_t> recombine(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, std::mt19937_64& rng) {
	const int n = static_cast<int>(a.size());
	// Crossovers fall in the middle: for n = 1500, sites 150 to 1350. With two crossovers at the
	// same site the flips cancel, and the output comes wholly from one input.
	std::uniform_int_distribution<int> site(n / 10, n - n / 10);
	int x1 = site(rng), x2 = site(rng);
	if (x1 > x2) std::swap(x1, x2);
	const bool two = std::bernoulli_distribution(0.5)(rng);
	const bool startA = std::bernoulli_distribution(0.5)(rng);
	std::vector<uint8_t> out(a.size());
	for (int l = 0; l < n; ++l) {
		bool fromA = startA;
		if (l >= x1) fromA = !fromA;
		if (two && l >= x2) fromA = !fromA;
		out[l] = fromA ? a[l] : b[l];
	}
	return out;
}

// The input phase of a pair: truth with switches at the given sites.
void phaseWithSwitches(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const std::vector<int>& switches,
                       bool startSwapped, std::string& h0, std::string& h1) {
	h0.clear();
	h1.clear();
	bool swapped = startSwapped;
	size_t k = 0;
	for (size_t l = 0; l < a.size(); ++l) {
		// Each entry equal to the site flips the orientation from that site on; the list must be
		// ascending, and a duplicated site flips twice and cancels.
		while (k < switches.size() && switches[k] == static_cast<int>(l)) {
			swapped = !swapped;
			++k;
		}
		h0 += static_cast<char>('0' + (swapped ? b[l] : a[l]));
		h1 += static_cast<char>('0' + (swapped ? a[l] : b[l]));
	}
}

}  // namespace

simulated simulateFamilies(int nsites, const std::vector<family_spec>& fams, uint64_t seed) {
	std::mt19937_64 rng(seed);
	std::vector<double> freq(static_cast<size_t>(nsites));
	std::uniform_real_distribution<double> maf(0.1, 0.5);
	// Each site's allele frequency is drawn from 0.1 to 0.5, and founder alleles are 1 with that
	// probability.
	for (double& f : freq) f = maf(rng);
	auto founderHap = [&]() {
		std::vector<uint8_t> h(static_cast<size_t>(nsites));
		for (int l = 0; l < nsites; ++l) h[l] = std::bernoulli_distribution(freq[l])(rng) ? 1 : 0;
		return h;
	};
	auto randomSwitches = [&](int count) {
		std::vector<int> s;
		// Founder switches avoid the first and last twentieth of the sites: sites 75 to 1425 of
		// 1500.
		std::uniform_int_distribution<int> site(nsites / 20, nsites - nsites / 20);
		for (int c = 0; c < count; ++c) s.push_back(site(rng));
		std::sort(s.begin(), s.end());
		return s;
	};
	simulated out;
	auto add = [&](sample s, std::vector<uint8_t> pat, std::vector<uint8_t> mat, std::vector<uint8_t> err, bool founder) {
		out.samples.push_back(std::move(s));
		out.paternal.push_back(std::move(pat));
		out.maternal.push_back(std::move(mat));
		out.errorSite.push_back(std::move(err));
		out.isFounder.push_back(founder);
	};
	for (const family_spec& fs : fams) {
		const std::vector<uint8_t> F0 = founderHap(), F1 = founderHap(), M0 = founderHap(), M1 = founderHap();
		const std::string fname = fs.prefix + "_father", mname = fs.prefix + "_mother";
		std::vector<uint8_t> none(static_cast<size_t>(nsites), 0);
		if (fs.fatherInRun) {
			sample s{fname, "0", "0", "1", "", "", 2};
			phaseWithSwitches(F0, F1, randomSwitches(fs.fatherSwitches), false, s.h0, s.h1);
			add(s, F0, F1, none, true);
		}
		if (fs.motherInRun) {
			sample s{mname, "0", "0", "2", "", "", 2};
			phaseWithSwitches(M0, M1, randomSwitches(fs.motherSwitches), false, s.h0, s.h1);
			add(s, M0, M1, none, true);
		}
		for (int c = 0; c < fs.children; ++c) {
			std::vector<uint8_t> pat = recombine(F0, F1, rng), mat = recombine(M0, M1, rng);
			// Errors flip only the observed copies, while pat and mat keep the truth; two draws of
			// one site on the same haplotype flip it back, yet err stays 1.
			std::vector<uint8_t> obsP = pat, obsM = mat, err(static_cast<size_t>(nsites), 0);
			std::uniform_int_distribution<int> site(0, nsites - 1);
			for (int e = 0; e < fs.childErrors; ++e) {
				const int l = site(rng);
				err[l] = 1;
				if (std::bernoulli_distribution(0.5)(rng)) obsP[l] ^= 1;
				else obsM[l] ^= 1;
			}
			// The population phasing leaves the child's haplotypes in an
			// arbitrary order with switches every so often. Two switches
			// round a single heterozygous site would look like a genotyping
			// error to any model, so they stay at least 25 sites apart.
			std::vector<int> switches;
			std::geometric_distribution<int> gap(1.0 / fs.childSwitchEvery);
			// geometric_distribution counts failures, so with childSwitchEvery 150 a gap averages
			// 149 and switches lie about 174 sites apart, never fewer than 25 after the first.
			for (int l = gap(rng); l < nsites; l += 25 + gap(rng)) switches.push_back(l);
			// Children alternate sex 1, 2 by index; a parent outside the run is named ghost, which
			// matches no sample.
			sample s{fs.prefix + "_child" + std::to_string(c), fs.fatherInRun ? fname : "ghost", fs.motherInRun ? mname : "ghost",
			         c % 2 ? "2" : "1", "", "", 2};
			// A random start orientation decides which observed haplotype lands in h0.
			phaseWithSwitches(obsP, obsM, switches, std::bernoulli_distribution(0.5)(rng), s.h0, s.h1);
			add(s, pat, mat, err, false);
		}
	}
	return out;
}

}  // namespace pedtest
