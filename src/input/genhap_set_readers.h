#pragma once
// What the readers hand to a run's haplotype set: the haplotypes of a
// reference panel and the phased haplotypes of a HAPS/SAMPLE file. Here,
// above the set's layer, so that genhap_set knows nothing of the readers.
// Main thread only.

class genhap_set;
class haplotype_reader;
class reference_reader;

// Appends the panel's haplotypes (the second one of males left out when
// haploidAware) as reference and founder haplotypes.
void addReferencePanel(genhap_set& GH, const reference_reader& panel, bool haploidAware);

// Copies the file's phased haplotypes into the graphs' slots, matched by
// sample name and by site; a required sample that the file lacks fails.
void copyPhasedHaplotypes(genhap_set& GH, const haplotype_reader& haps);
