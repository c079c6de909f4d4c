/*
 * Turns job records into genotype graphs, one per record, through for_each_stage_job, each job
 * writing only its own element of a result vector sized in advance. For each record, make reads
 * the type and sample numbers and checks every number it uses against the shortest panel table. It
 * pushes the child, calls the build that matches the type, then pushes any parent. A bad record
 * throws myException, which for_each_job passes back to the caller of build_graphs.
 */
#include "modules/builder.h"

#include "modules/for_each_job.h"

#include <algorithm>
#include <memory>

#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

// The map is const, so a missing key cannot quietly become 0: it throws, naming the key.
int value(const std::map<std::string, int>& job, const char* key) {
	const auto it = job.find(key);
	if (it == job.end()) throw myException(std::string("Builder: job record without the key [") + key + "]");
	return it->second;
}

// The graph of one record; throws myException on a bad record.
std::unique_ptr<genotype_graph> make(const genotype_reader& reader, const std::map<std::string, int>& job) {
	const int t = value(job, "type");
	if (t < 1 || t > 4) throw myException("Builder: Unknown type of Genotype");
	// All three index keys are read for every type, so even a haploid record must carry idx_father
	// and idx_mother; only the numbers a type actually uses are range-checked.
	const int c = value(job, "idx_child"), f = value(job, "idx_father"), m = value(job, "idx_mother");

	// Every table read below must hold the sample; the checker's records
	// should never fail this, but a record read at -1 or past the end would
	// read outside the panel.
	const size_t n = std::min({reader.IDs.size(), reader.Properties.size(), reader.famID.size(), reader.G0.size(),
	                           reader.G1.size(), reader.Missing.size()});
	// With n = 10, s = 9 gives 9, while s = 10 or s = -1 throws and names the key and the panel
	// size.
	auto sample = [&](int s, const char* key) {
		if (s < 0 || static_cast<size_t>(s) >= n)
			throw myException("Builder: job record of type " + sutils::int2str(t) + " names sample " + sutils::int2str(s) + " as "
				+ key + ", outside the panel of " + sutils::int2str(static_cast<int>(n)) + " samples");
		return static_cast<size_t>(s);
	};
	const size_t C = sample(c, "idx_child");

	// The family id comes from the child's row, whatever the type.
	auto G = std::make_unique<genotype_graph>(static_cast<unit_type>(t), reader.famID[C]);
	G->pushChild(reader.IDs[C], value(job, "ord_child"), reader.Properties[C]);
	auto father = [&](size_t F) {
		G->pushFather(reader.IDs[F], value(job, "main_father") == 1, value(job, "ord_father"), reader.Properties[F]);
	};
	auto mother = [&](size_t M) {
		G->pushMother(reader.IDs[M], value(job, "main_mother") == 1, value(job, "ord_mother"), reader.Properties[M]);
	};
	// t is already known to be 1 to 4, so default handles only type 4, the trio.
	switch (t) {
	case 1:
		G->buildHap(reader.G0[C], reader.Missing[C]);
		break;
	case 2:
		// Scaffold is not part of n, so it gets its own bounds check; a child past its end, or
		// with an empty entry, is built without a scaffold.
		if (C < reader.Scaffold.size() && !reader.Scaffold[C].empty())
			G->buildUnr(reader.G0[C], reader.G1[C], reader.Missing[C], reader.Scaffold[C]);
		else
			G->buildUnr(reader.G0[C], reader.G1[C], reader.Missing[C]);
		break;
	case 3: {
		// A negative father number selects the mother: f = -1, m = 7 gives P = 7 and pushMother.
		// If f is 0 or more, the father is used, whatever m holds.
		const bool byMother = f < 0;
		const size_t P = byMother ? sample(m, "idx_mother") : sample(f, "idx_father");
		G->buildDuo(reader.G0[P], reader.G1[P], reader.Missing[P], reader.G0[C], reader.G1[C], reader.Missing[C]);
		// The parent's main and ord keys are read only here, so a duo needs them for its one
		// parent only.
		if (byMother) mother(P);
		else father(P);
		break;
	}
	default: {
		const size_t F = sample(f, "idx_father"), M = sample(m, "idx_mother");
		G->buildTrio(reader.G0[F], reader.G1[F], reader.Missing[F], reader.G0[M], reader.G1[M], reader.Missing[M],
		             reader.G0[C], reader.G1[C], reader.Missing[C]);
		father(F);
		mother(M);
	}
	}
	return G;
}

}  // namespace

std::vector<std::unique_ptr<genotype_graph>> build_graphs(const genotype_reader& reader,
                                                          const std::vector<std::map<std::string, int>>& jobs, int threads) {
	// The stage's title and the prefixes of its progress lines.
	static const stage_text text{"Building graphs ... ", "\rBuilding graphs [", "\rBuilding graphs ["};
	// Sized before the loop so that concurrent jobs each assign a distinct element and never
	// resize the vector.
	std::vector<std::unique_ptr<genotype_graph>> graphs(jobs.size());
	for_each_stage_job(static_cast<int>(jobs.size()), threads, text,
	                   [&](int k) { graphs[static_cast<size_t>(k)] = make(reader, jobs[static_cast<size_t>(k)]); });
	return graphs;
}
