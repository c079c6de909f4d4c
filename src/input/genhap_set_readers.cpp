/*
 * Adapters from the readers to genhap_set: a panel's haplotypes and sexes go to appendReference, a
 * phased file's to copyHaplotypes, with an empty site set when it holds none.
 */
#include "input/genhap_set_readers.h"

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "input/filter_reader.h"
#include "input/haplotype_reader.h"
#include "input/reference_reader.h"

void addReferencePanel(genhap_set& GH, const reference_reader& panel, bool haploidAware) {
	GH.appendReference(panel.H0, panel.H1, panel.Sex, haploidAware);
}

void copyPhasedHaplotypes(genhap_set& GH, const haplotype_reader& haps) {
	const snp_set empty;
	GH.copyHaplotypes(haps.IDs, haps.S ? *haps.S : empty, haps.H0, haps.H1, haps.filter.flippable);
}
