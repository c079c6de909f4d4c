#pragma once
// A small haplotype set for the writer tests: three sites (one PED site
// with a single known allele, one VCF site with QUAL/FILTER/INFO) and the
// units below, with every haplotype distinct.
//
//   graph 0: haploid  h1 (index 4)
//   graph 1: trio     kid (3), father dad (1, main), mother mom (2, main, no properties)
//   graph 2: unrelated u (0)
//   graph 3: duo      dc (5), father "" (main), mother dm (6, main)
//
// Haplotype h (position in vecH, 0 to 9) carries allele (h >> j) & 1 at
// site j.

#include <memory>
#include <vector>

#include "common/adopt.h"
#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "objects/genotype_graph.h"

struct writer_set {
	std::unique_ptr<snp_set> sites;
	genhap_set GH;

	writer_set() : sites(std::make_unique<snp_set>()) {
		sites->put(std::make_unique<snp>("1", 100, "A", "G", snp_format::ped))->id = "rs1";
		sites->put(std::make_unique<snp>("1", 200, "C", "", snp_format::ped))->id = "rs2";
		snp* s2 = sites->put(std::make_unique<snp>("1", 300, "T", "C", snp_format::vcf));
		s2->id = "rs3";
		s2->properties = {"50", "PASS", "DP=4"};
		sites->indexing();

		auto* hap = new genotype_graph(unit_type::haploid, 0);
		hap->pushChild("h1", 4, {"fh", "0"});
		auto* trio = new genotype_graph(unit_type::trio, 1);
		trio->pushChild("kid", 3, {"fk", "0", "x"});
		trio->pushFather("dad", true, 1, {"fd", "0"});
		trio->pushMother("mom", true, 2, {});
		auto* unr = new genotype_graph(unit_type::unrelated, 2);
		unr->pushChild("u", 0, {"fu", "0"});
		auto* duo = new genotype_graph(unit_type::duo, 3);
		duo->pushChild("dc", 5, {"fc", "0"});
		duo->pushFather("", true, -1, {});
		duo->pushMother("dm", true, 6, {"fm", "0"});
		std::vector<genotype_graph*> graphs = {hap, trio, unr, duo};
		GH.initialise(adopt(graphs), sites.get());
		for (size_t h = 0; h < GH.vecH.size(); h++)
			for (int j = 0; j < 3; j++) GH.vecH[h].set(j, (h >> j) & 1);
	}
};
