/*
 * Loads the sample, site and group lists from files into the filter maps, and refuses an include
 * list that names nothing. After the checks have marked the entries they met, it warns about
 * unmatched entries, explains why filtering left nothing, and warns about sites cut by the default
 * window end. The file fields accumulate every file read into a list, so messages can name them
 * all.
 */
#include "input/filter_reader.h"

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "input/key_list.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

std::string keyText(const std::string& key) { return sutils::printable(key); }
std::string keyText(int32_t key) { return sutils::int2str(key); }

// Appends to `files` the name of one more file a list was read from.
void addFile(std::string& files, const std::string& file) { files += (files.empty() ? "" : ", ") + file; }

template <typename Key>
bool anyMatched(const std::map<Key, bool>& keys) {
	for (const auto& [key, met] : keys)
		if (met) return true;
	return false;
}

// The warning of one list whose entries a check never met: how many, and
// the first few of them.
template <typename Key>
void warnList(const std::map<Key, bool>& keys, const std::string& entries, const std::string& list, const std::string& file,
              const std::string& what) {
	constexpr int shown = 5;
	int unmatched = 0;
	std::string first;
	for (const auto& [key, met] : keys) {
		if (met) continue;
		// Only the first five unmatched keys are named, in map order; the rest are counted.
		if (unmatched < shown) first += (unmatched ? ", " : "") + keyText(key);
		++unmatched;
	}
	if (unmatched == 0) return;
	LOG.warning(sutils::int2str(unmatched) + " of the " + sutils::int2str(static_cast<int>(keys.size())) + " " + entries + " of the " + list + " [" +
	            file + "] " + (unmatched == 1 ? "matches" : "match") + " no " + what + ": " + first + (unmatched > shown ? ", ..." : ""));
}

// Why an exclude and an include list (and the window, when given) left
// none of `count` entities of `input`; or that it held none. The lists are
// named with their files and options (`options`: exclude, then include).
template <typename Key>
std::string removedAll(const std::map<Key, bool>& exclude, const std::string& excludeFile, const std::map<Key, bool>& include,
                       const std::string& includeFile, const std::string& entity, const std::array<const char*, 2>& options,
                       const std::string& window, int64_t count, const std::string& input) {
	if (count == 0) return input + " holds no " + entity;
	const std::string of = " the " + std::to_string(count) + " " + entity + "s of " + input;
	const std::string excludeList = "the " + entity + " exclude list [" + excludeFile + "] of " + options[0];
	const std::string includeList = "the " + entity + " include list [" + includeFile + "] of " + options[1];
	// An include list that met nothing is named as the sole cause; otherwise every active list and
	// the window are listed together.
	if (!include.empty() && !anyMatched(include)) return includeList + " names none of" + of;
	std::vector<std::string> causes;
	if (!exclude.empty()) causes.push_back(excludeList);
	if (!include.empty()) causes.push_back(includeList);
	if (!window.empty()) causes.push_back(window);
	return sutils::joined(causes) + " removed all" + of;
}

// An include list that names nothing would include everything, since an
// empty include list is no filter: the opposite of what it says.
void refuseEmptyInclude(int keys, const std::string& file, const std::string& option, const std::string& entities) {
	// keys is the count returned by the list reader.
	if (keys == 0)
		throw myException("The include list [" + file + "] of " + option + " names no " + entities +
		                  ": it is empty or blank, and an empty include list would keep every " + entities);
}

}  // namespace

filter_reader::filter_reader() = default;

filter_reader::~filter_reader() = default;

void filter_reader::readIndIncludeList(const std::string& file) {
	refuseEmptyInclude(readNameList(file, "\nReading individuals to include from input file in [", " individuals found in the include list", indInclude), file,
	                   "--include-ind", "sample");
	addFile(indIncludeFile, file);
}

void filter_reader::readIndExcludeList(const std::string& file) {
	readNameList(file, "\nReading individuals to exclude from input file in [", " individuals found in the exclude list", indExclude);
	addFile(indExcludeFile, file);
}

void filter_reader::readSnpIncludeList(const std::string& file) {
	refuseEmptyInclude(readPositionList(file, "\nReading SNPs to include from input file in [", " snps found in the include list", snpInclude), file,
	                   "--include-snp", "site");
	addFile(snpIncludeFile, file);
}

void filter_reader::readSnpExcludeList(const std::string& file) {
	readPositionList(file, "\nReading SNPs to exclude from input file in [", " snps found in the exclude list", snpExclude);
	addFile(snpExcludeFile, file);
}

void filter_reader::readGrpIncludeList(const std::string& file) {
	refuseEmptyInclude(readNameList(file, "\nReading groups to include from input file in [", " groups found in the include list", grpInclude), file,
	                   "--include-grp", "group");
	addFile(grpIncludeFile, file);
}

void filter_reader::readGrpExcludeList(const std::string& file) {
	readNameList(file, "\nReading groups to exclude from input file in [", " groups found in the exclude list", grpExclude);
	addFile(grpExcludeFile, file);
}

// Both the population and the group label are looked up. An exclusion of either label rejects the
// sample; otherwise a match of either label includes it.
bool filter_reader::checkGrp(const std::string& population, const std::string& group) {
	bool excluded = false, included = false;
	for (const std::string* label : {&population, &group}) {
		if (const auto it = grpExclude.find(*label); it != grpExclude.end()) excluded = it->second = true;
		if (const auto it = grpInclude.find(*label); it != grpInclude.end()) included = it->second = true;
	}
	if (excluded) return false;
	return grpInclude.empty() || included;
}

void filter_reader::warnUnmatched(const std::string& samples, const std::string& sites) {
	// Each kind of warning is given at most once per reader.
	if (!samplesWarned) {
		warnList(indExclude, "names", "sample exclude list", indExcludeFile, "sample of " + samples);
		warnList(indInclude, "names", "sample include list", indIncludeFile, "sample of " + samples);
		samplesWarned = true;
	}
	if (!sitesWarned) {
		warnList(snpExclude, "positions", "site exclude list", snpExcludeFile, "site of " + sites);
		warnList(snpInclude, "positions", "site include list", snpIncludeFile, "site of " + sites);
		sitesWarned = true;
	}
}

void filter_reader::warnUnmatchedGroups(const std::string& panel) {
	if (groupsWarned) return;
	warnList(grpExclude, "labels", "group exclude list", grpExcludeFile, "population or group of " + panel);
	warnList(grpInclude, "labels", "group include list", grpIncludeFile, "population or group of " + panel);
	groupsWarned = true;
}

void filter_reader::warnBeyondDefaultWindow(const std::string& input) {
	if (window_end_default && beyond_window > 0) {
		// windowBound of infinity is the largest bound, 2^31, which keeps every position.
		const std::string past = std::to_string(windowBound(std::numeric_limits<double>::infinity()));
		LOG.warning(std::to_string(beyond_window) + " sites of " + input + " lie at or beyond position " + std::to_string(to) +
		            ", the default end of the input window, and are left out (the first at pos=" + sutils::int2str(first_beyond) + "); --input-to " + past +
		            " keeps them, and --output-to " + past + " writes them");
	}
	// The count is cleared whether or not a warning was given, so the next input counts afresh.
	beyond_window = 0;
}

std::string filter_reader::removedAllSamples(int64_t count, const std::string& input) const {
	return removedAll(indExclude, indExcludeFile, indInclude, indIncludeFile, "sample", {"--exclude-ind", "--include-ind"}, {}, count, input);
}

std::string filter_reader::removedAllSites(int64_t count, const std::string& input) const {
	// The window is part of the explanation only for sites.
	return removedAll(snpExclude, snpExcludeFile, snpInclude, snpIncludeFile, "site", {"--exclude-snp", "--include-snp"},
	                  "the input window [" + std::to_string(from) + ", " + std::to_string(to) + ")", count, input);
}

void filter_reader::requireSamples(const std::string& task, size_t kept, int64_t seen, const std::string& input) const {
	// seen is the number of entities before filtering; 0 gives the message that the input holds
	// none.
	if (kept == 0) throw myException("No sample to " + task + ": " + removedAllSamples(seen, input));
}

void filter_reader::requireSites(const std::string& task, size_t kept, int64_t seen, const std::string& input) const {
	if (kept == 0) throw myException("No site to " + task + ": " + removedAllSites(seen, input));
}
