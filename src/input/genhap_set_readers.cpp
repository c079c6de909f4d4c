#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "input/filter_reader.h"
#include "input/haplotype_reader.h"
#include "input/reference_reader.h"

// The reader overloads only hand the readers' members on: this layer needs
// the readers' headers, never their code (it links below them).

void genhap_set::initialise(reference_reader& panel, bool haploidAware) {
	appendReference(panel.H0, panel.H1, panel.Sex, haploidAware);
}

void genhap_set::initialise(haplotype_reader& haps) {
	const snp_set empty;
	copyHaplotypes(haps.IDs, haps.S ? *haps.S : empty, haps.H0, haps.H1, haps.filter.flippable);
}
