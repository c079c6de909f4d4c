#pragma once
// The output filter: the samples and sites that every writer of phased
// results (and the pedigree correction, when it copies haplotypes in and
// out) keeps. A copy of the input filter's sample and site lists with its
// own position window (containers/sample_site_filter.h); it has no group
// lists, which only apply to reading. Owned by the mode; filled once, then
// only queried, on the main thread.

#include "containers/sample_site_filter.h"

class filter_writer : public sample_site_filter {
public:
	// Copies the input filter's sample and site lists and its window; the
	// output window then replaces the window.
	void initialise(const sample_site_filter& input) { sample_site_filter::operator=(input); }
	using sample_site_filter::initialise;
};
