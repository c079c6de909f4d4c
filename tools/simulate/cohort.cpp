#include "cohort.h"

#include "sim_random.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace vksim {

namespace {

// Random streams of the stages (see simulate_cohort).
enum stream : uint64_t { stream_map = 1, stream_sites, stream_founders, stream_cohort, stream_observe, stream_reference, stream_reads };

std::string padded(const std::string& prefix, int64_t number, size_t width) {
	std::string digits = std::to_string(number);
	if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
	return prefix + digits;
}

// Distinct positions in [1, length], increasing (Floyd's sampling).
std::vector<int64_t> draw_positions(int64_t count, int64_t length, sim_random& rng) {
	std::unordered_set<int64_t> chosen;
	chosen.reserve(static_cast<size_t>(count) * 2);
	for (int64_t j = length - count + 1; j <= length; ++j) {
		const int64_t t = 1 + static_cast<int64_t>(rng.below(static_cast<uint64_t>(j)));
		if (!chosen.insert(t).second) chosen.insert(j);
	}
	std::vector<int64_t> out(chosen.begin(), chosen.end());
	std::sort(out.begin(), out.end());
	return out;
}

// Builds the haplotypes; keeps the stage's generator and the per-site
// genetic positions in Morgans.
class haplotype_maker {
public:
	haplotype_maker(const sim_options& o, const cohort& c, sim_random& founder_rng)
		: opt(o), n_sites(c.n_sites()), morgan(c.n_sites()) {
		for (size_t s = 0; s < n_sites; ++s) morgan[s] = c.sites[s].cm / 100.0;
		make_founders(founder_rng);
	}

	// A copy of founder segments: the founder changes at exponential
	// genetic distances (rate `generations` per Morgan), and each copied
	// allele mutates with the mutation rate.
	void mosaic(sim_random& rng, uint8_t* out) const {
		const uint64_t k = static_cast<uint64_t>(opt.founders);
		uint64_t f = rng.below(k);
		double next = opt.generations > 0.0 ? morgan[0] + rng.exponential(opt.generations) : 1e300;
		for (size_t s = 0; s < n_sites; ++s) {
			while (morgan[s] >= next) {
				f = (f + 1 + rng.below(k - 1)) % k;
				next += rng.exponential(opt.generations);
			}
			const uint8_t a = founders[f * n_sites + s];
			out[s] = rng.bernoulli(opt.mutation) ? static_cast<uint8_t>(a ^ 1) : a;
		}
	}

	// One meiosis: a recombinant of the parent's two haplotypes, crossovers
	// a Poisson process of one per Morgan, no mutation (so children stay
	// Mendel-consistent with their parents).
	void transmit(sim_random& rng, const uint8_t* h0, const uint8_t* h1, uint8_t* out) const {
		bool from1 = rng.bernoulli(0.5);
		double next = morgan[0] + rng.exponential(1.0);
		for (size_t s = 0; s < n_sites; ++s) {
			while (morgan[s] >= next) {
				from1 = !from1;
				next += rng.exponential(1.0);
			}
			out[s] = from1 ? h1[s] : h0[s];
		}
	}

private:
	const sim_options& opt;
	size_t n_sites;
	std::vector<double> morgan;     // [site]
	std::vector<uint8_t> founders;  // [founder][site], row-major

	// Independent sites across founders; about one site in seven is a rare
	// variant carried by a single founder, the others have a frequency
	// uniform in [0.05, 0.95]. Every site is polymorphic among founders.
	void make_founders(sim_random& rng) {
		const size_t k = static_cast<size_t>(opt.founders);
		founders.assign(k * n_sites, 0);
		for (size_t s = 0; s < n_sites; ++s) {
			if (rng.bernoulli(0.15)) {
				founders[rng.below(k) * n_sites + s] = 1;
				continue;
			}
			const double p = 0.05 + 0.9 * rng.uniform();
			size_t carriers = 0;
			for (size_t f = 0; f < k; ++f) {
				founders[f * n_sites + s] = rng.bernoulli(p) ? 1 : 0;
				carriers += founders[f * n_sites + s];
			}
			if (carriers == 0 || carriers == k) {
				uint8_t& flip = founders[rng.below(k) * n_sites + s];
				flip ^= 1;
			}
		}
	}
};

void make_sites(const sim_options& o, cohort& c) {
	sim_random rng(o.seed, stream_sites);
	const std::vector<int64_t> positions = draw_positions(o.sites, o.length_bp, rng);
	static const char bases[] = "ACGT";
	c.sites.resize(positions.size());
	for (size_t s = 0; s < positions.size(); ++s) {
		sim_site& site = c.sites[s];
		site.position = positions[s];
		site.id = "rs" + std::to_string(s + 1);
		const uint64_t b0 = rng.below(4);
		const uint64_t b1 = (b0 + 1 + rng.below(3)) % 4;
		site.a0 = std::string(1, bases[b0]);
		site.a1 = std::string(1, bases[b1]);
		site.cm = c.map.centimorgan(site.position);
	}
}

void make_people(const sim_options& o, cohort& c, sim_random& rng) {
	const size_t width = std::max<size_t>(4, std::to_string(o.samples).size());
	int64_t next_id = 1;
	auto add = [&](const std::string& family, const std::string& father, const std::string& mother, int sex) -> sim_person& {
		sim_person p;
		p.id = padded("s", next_id++, width);
		p.family = family.empty() ? p.id : family;
		p.father = father;
		p.mother = mother;
		p.sex = sex;
		c.people.push_back(p);
		return c.people.back();
	};
	auto random_sex = [&]() { return rng.bernoulli(0.5) ? 1 : 2; };
	for (int64_t i = 0; i < o.unrelated(); ++i) add("", "0", "0", random_sex());
	for (int64_t t = 0; t < o.trios; ++t) {
		const std::string fam = padded("trio", t + 1, width);
		const std::string dad = add(fam, "0", "0", 1).id;
		const std::string mum = add(fam, "0", "0", 2).id;
		add(fam, dad, mum, random_sex());
	}
	for (int64_t d = 0; d < o.duos; ++d) {
		const std::string fam = padded("duo", d + 1, width);
		const bool father_known = d % 2 == 0;
		const std::string parent = add(fam, "0", "0", father_known ? 1 : 2).id;
		add(fam, father_known ? parent : "0", father_known ? "0" : parent, random_sex());
	}
}

void make_haplotypes(const sim_options& o, cohort& c, const haplotype_maker& maker, sim_random& rng) {
	const size_t m = c.n_sites();
	c.haps.assign(c.people.size() * 2 * m, 0);
	auto hap = [&](size_t person, int k) { return c.haps.data() + (person * 2 + static_cast<size_t>(k)) * m; };
	auto founder_pair = [&](bool haploid, uint8_t* h0, uint8_t* h1) {
		maker.mosaic(rng, h0);
		if (haploid) std::copy(h0, h0 + m, h1);
		else maker.mosaic(rng, h1);
	};
	std::vector<uint8_t> hidden(2 * m);  // [2][site]: the parent a duo leaves out
	for (size_t i = 0; i < c.people.size(); ++i) {
		const sim_person& p = c.people[i];
		const bool haploid = c.haploid(p);
		auto find = [&](const std::string& id) {
			for (size_t j = 0; j < i; ++j) if (c.people[j].id == id) return j;
			return i;
		};
		const bool has_father = p.father != "0", has_mother = p.mother != "0";
		if (!has_father && !has_mother) {
			founder_pair(haploid, hap(i, 0), hap(i, 1));
			continue;
		}
		// Haplotypes of the two parents; the one a duo lacks is drawn here
		// and kept out of the cohort.
		const uint8_t *f0 = nullptr, *f1 = nullptr, *m0 = nullptr, *m1 = nullptr;
		if (has_father) {
			const size_t f = find(p.father);
			f0 = hap(f, 0);
			f1 = hap(f, 1);
		}
		if (has_mother) {
			const size_t mo = find(p.mother);
			m0 = hap(mo, 0);
			m1 = hap(mo, 1);
		}
		if (!has_father || !has_mother) {
			founder_pair(o.chrX && !has_father, hidden.data(), hidden.data() + m);
			(has_father ? m0 : f0) = hidden.data();
			(has_father ? m1 : f1) = hidden.data() + m;
		}
		// On X a son takes nothing from his father; a father passes his
		// single X whole (both copies are equal, so transmit keeps it).
		maker.transmit(rng, m0, m1, hap(i, 1));
		if (haploid) std::copy(hap(i, 1), hap(i, 1) + m, hap(i, 0));
		else maker.transmit(rng, f0, f1, hap(i, 0));
	}
}

void observe_genotypes(const sim_options& o, cohort& c) {
	sim_random rng(o.seed, stream_observe);
	const size_t m = c.n_sites();
	c.genotypes.assign(c.people.size() * m, 0);
	for (size_t i = 0; i < c.people.size(); ++i) {
		const bool haploid = c.haploid(c.people[i]);
		for (size_t s = 0; s < m; ++s) {
			// Three draws per genotype whatever the rates, so one rate does
			// not shift the draws of the other.
			const double u_missing = rng.uniform(), u_error = rng.uniform(), u_which = rng.uniform();
			int8_t g = static_cast<int8_t>(c.hap(i, 0, s) + c.hap(i, 1, s));
			if (u_missing < o.missing) g = -1;
			else if (u_error < o.error) {
				if (haploid) g = static_cast<int8_t>(2 - g);
				else g = static_cast<int8_t>((g + (u_which < 0.5 ? 1 : 2)) % 3);
			}
			c.genotypes[i * m + s] = g;
		}
	}
}

// Reads of each observed genotype: a Poisson number, each showing one of the
// genotype's two alleles (a haploid male's one), the other allele with the
// base error. The probabilities are the normalised likelihoods of the three
// genotypes (two for a haploid male), that is posteriors under a flat prior.
void observe_reads(const sim_options& o, cohort& c) {
	sim_random rng(o.seed, stream_reads);
	const size_t m = c.n_sites();
	const double e = o.base_error;
	c.read_probs.assign(c.people.size() * m * 3, 0.0f);
	for (size_t i = 0; i < c.people.size(); ++i) {
		const bool haploid = c.haploid(c.people[i]);
		for (size_t s = 0; s < m; ++s) {
			const int8_t g = c.genotype(i, s);
			if (g < 0) continue;
			const uint64_t n = rng.poisson(o.depth);
			int64_t shown1 = 0;
			for (uint64_t r = 0; r < n; ++r) {
				const bool carries1 = rng.uniform() < g / 2.0;
				shown1 += rng.bernoulli(e) ? !carries1 : carries1;
			}
			const double shown0 = static_cast<double>(n) - static_cast<double>(shown1);
			double like[3];
			for (int k = 0; k < 3; ++k) {
				const double p1 = k / 2.0 * (1.0 - e) + (1.0 - k / 2.0) * e;
				like[k] = haploid && k == 1 ? 0.0 : std::pow(p1, static_cast<double>(shown1)) * std::pow(1.0 - p1, shown0);
			}
			const double sum = like[0] + like[1] + like[2];
			float* out = c.read_probs.data() + (i * m + s) * 3;
			for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(like[k] / sum);
		}
	}
}

void make_reference(const sim_options& o, cohort& c, const haplotype_maker& maker) {
	sim_random rng(o.seed, stream_reference);
	const size_t m = c.n_sites();
	const size_t width = std::max<size_t>(4, std::to_string(o.ref_samples).size());
	c.ref_haps.assign(static_cast<size_t>(o.ref_samples) * 2 * m, 0);
	for (int64_t r = 0; r < o.ref_samples; ++r) {
		const int sex = rng.bernoulli(0.5) ? 1 : 2;
		const sim_person p{std::string("REF"), padded("r", r + 1, width), std::string("0"), std::string("0"), sex};
		uint8_t* h0 = c.ref_haps.data() + static_cast<size_t>(2 * r) * m;
		maker.mosaic(rng, h0);
		if (c.haploid(p)) std::copy(h0, h0 + m, h0 + m);
		else maker.mosaic(rng, h0 + m);
		c.reference.push_back(p);
	}
}

}

cohort simulate_cohort(const sim_options& o) {
	validate(o);
	cohort c;
	c.chr = o.chromosome();
	c.chrX = o.chrX;
	sim_random map_rng(o.seed, stream_map);
	c.map = make_genetic_map(o.length_bp, o.rate, map_rng);
	make_sites(o, c);
	sim_random founder_rng(o.seed, stream_founders);
	const haplotype_maker maker(o, c, founder_rng);
	sim_random cohort_rng(o.seed, stream_cohort);
	make_people(o, c, cohort_rng);
	make_haplotypes(o, c, maker, cohort_rng);
	observe_genotypes(o, c);
	if (o.depth > 0) observe_reads(o, c);
	make_reference(o, c, maker);
	return c;
}

}
