#pragma once
// Turns the genotype panel into genotype graphs: one new graph per job
// record of the data checker (haploid, unrelated, duo with the parent's
// genotypes, trio with both parents'). The graph of record k goes to slot k
// of `graphs` (after those of earlier runs), so the list comes out in job
// order whatever the number of threads. The builder owns the graphs until
// the caller moves `graphs` on to the haplotype set.
//
// Threads: as stage_workers. Each job reads only the panel and its own
// record and writes only its own slot.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/genotype_reader.h"
#include "modules/stage_workers.h"
#include "objects/genotype_graph.h"

class builder : public stage_workers {
public:
	std::vector<std::unique_ptr<genotype_graph>> graphs;  // [job] built graphs
	const genotype_reader& reader;
	const std::vector<std::map<std::string, int>>& jobs;  // [job] records

	builder(const genotype_reader& reader, const std::vector<std::map<std::string, int>>& jobs, int n_workers);
	~builder() override;

	void build();
	// Builds the graph of one record and appends it to `graphs`; a record
	// of unknown type or naming samples outside the panel is a fatal error.
	void build(const std::map<std::string, int>& job);

protected:
	void job(int k) override;

private:
	size_t first_slot = 0;   // slot of job 0 of the current run

	// The graph of one record; throws myException on a bad record.
	std::unique_ptr<genotype_graph> make(const std::map<std::string, int>& job) const;
};

// Thread body of a run: the worker loop on the builder given.
void* builder_callback(void* ptr);
