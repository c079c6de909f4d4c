#pragma once
// The output filter: the samples and sites that every writer of phased
// results (and the pedigree correction, when it copies haplotypes in and
// out) keeps. A copy of the input filter's sample and site lists with its
// own position window; it has no group lists, which only apply to reading.
// An exclusion always wins over an inclusion; a site include list never
// widens the window. Owned by the mode; filled once, then only queried, on
// the main thread.

#include <cstdint>
#include <map>
#include <string>

class filter_reader;

class filter_writer {
public:
	// Only the presence of a key matters; the flag is never read.
	std::map<std::string, bool> indExclude;
	std::map<std::string, bool> indInclude;
	std::map<int32_t, bool> snpExclude;
	std::map<int32_t, bool> snpInclude;
	int32_t L;  // inclusive
	int32_t R;  // exclusive

	filter_writer();
	~filter_writer();

	// Copies the input filter's sample and site lists and its window.
	void initialise(const filter_reader& input);
	void setL(int32_t bound) { L = bound; }
	void setR(int32_t bound) { R = bound; }

	bool checkInd(const std::string& name) const;
	bool checkSnp(int32_t bp) const;

	void readIndExcludeList(const std::string& file);
	void readIndIncludeList(const std::string& file);
	void readSnpExcludeList(const std::string& file);
	void readSnpIncludeList(const std::string& file);
};
