/*
 * Implements the format-independent parts of the panel: adding samples and sites with their
 * checks, turning parent names into links and family numbers, reading a sex file and resetting one
 * site. A format reader calls putInd for each sample row, so every per-sample vector grows by one
 * in step and a sample's index is its position in IDs. It then calls closeSampleList, which
 * resolves the parents once all samples exist. It calls putSnp for each site row and closeSiteList
 * after the last one. While a reader's reading_scope is alive, where() adds the file and line to
 * the messages thrown here.
 */
#include "input/genotype_reader.h"

#include "utils/text_fields.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

genotype_reader::genotype_reader(filter_reader& filter_, bool chrX_)
	: filter(filter_), chrX(chrX_), S(std::make_unique<snp_set>()) {}

// Frees S unless a mode took it (take_sites) to keep for the run.
genotype_reader::~genotype_reader() = default;

// index_of_id catches up lazily with IDs. If IDs grew from 3 to 5 entries, only entries 3 and 4
// are added. If IDs shrank, the map is rebuilt from empty. If the entry found names a different
// string, IDs was changed in place and the map is rebuilt in full. emplace keeps the first index
// of a repeated identifier, so the earliest sample wins.
int genotype_reader::getInd(const std::string& id) const {
	// IDs may have been appended to (or, in tests, rebuilt) behind our back:
	// catch up before answering, and rebuild when an entry no longer agrees.
	if (indexed_ids > IDs.size()) {
		index_of_id.clear();
		indexed_ids = 0;
	}
	for (; indexed_ids < IDs.size(); ++indexed_ids)
		index_of_id.emplace(IDs[indexed_ids], static_cast<int>(indexed_ids));
	auto it = index_of_id.find(id);
	if (it == index_of_id.end()) return -1;
	if (IDs[static_cast<size_t>(it->second)] == id) return it->second;
	index_of_id.clear();
	for (size_t i = 0; i < IDs.size(); ++i) index_of_id.emplace(IDs[i], static_cast<int>(i));
	it = index_of_id.find(id);
	return it == index_of_id.end() ? -1 : it->second;
}

// Empty while no reader is running, so messages raised outside a reader carry no location.
std::string genotype_reader::where() const { return reading_file ? atLine(*reading_file, reading_line) : std::string(); }

bool genotype_reader::putInd(const std::string& id) {
	// getInd only sees kept samples, so an identifier that repeats one the filter dropped is not
	// caught here.
	if (getInd(id) >= 0) throw myException("Two individuals or more have the following ID : " + sutils::printable(id) + where());
	if (!filter.checkInd(id)) return false;
	const int index = static_cast<int>(IDs.size());
	IDs.push_back(id);
	// Defaults: female, no parents. closeSampleList or readSex set the real values later.
	Sex.push_back(false);
	Fathers.push_back(-1);
	Mothers.push_back(-1);
	Children.emplace_back();
	famID.push_back(-1);
	Order.push_back(index);
	Properties.emplace_back();
	G0.emplace_back();
	G1.emplace_back();
	Missing.emplace_back();
	Scaffold.emplace_back();
	Probs.emplace_back();
	return true;
}

snp* genotype_reader::putSnp(const std::string& chr, int bp, const std::string& a0, const std::string& a1, snp_format code) {
	// Checked on every site line, kept or not: two chromosomes with
	// increasing positions would otherwise be phased as one.
	if (!chromosome_seen) {
		chromosome = chr;
		chromosome_seen = true;
	} else if (chr != chromosome)
		throw myException("More than one chromosome in the genotype input: [" + sutils::printable(chromosome) + "] and [" + sutils::printable(chr) + "], which starts" + where() +
		                  "; phase one chromosome per run");
	// The chromosome check above runs before the filter, so a refused line on another chromosome
	// still throws.
	if (!filter.checkSnp(bp) || bp < 0) return nullptr;
	// Only the last stored site is compared, so refused sites never take part in the order check.
	// Equal positions pass, and only the same position with the same alleles counts as a
	// duplicate.
	if (S->size() > 0) {
		const int prev = S->getByIndex(S->size() - 1)->bp;
		if (bp < prev)
			throw myException("Wrong ordering in physical positions curr_pos=" + sutils::int2str(bp) + " prev_pos=" + sutils::int2str(prev) + where());
	}
	// PED sites learn their alleles from the genotypes (pushAllele checks
	// them there); PLINK writes "0" for an allele it does not know.
	if (code != snp_format::ped)
		checkAlleles(a0, a1, bp, code == snp_format::vcf ? vcf_allele_columns : site_allele_columns, code == snp_format::bed ? "0" : "", reading_line,
		             reading_file ? *reading_file : std::string());
	if (S->getByRef(bp, a0, a1) != nullptr)
		throw myException("Duplicate site pos=" + sutils::int2str(bp) + " ref=" + sutils::printable(a0) + " alt=" + sutils::printable(a1) + where());
	return S->put(std::make_unique<snp>(chr, bp, a0, a1, code));
}

bool genotype_reader::readSexCode(std::string_view code, const std::string& file, int64_t line, const std::string& id, int& unknown_codes) {
	// Only "1" gives male; every other accepted code falls through to female.
	if (code == "1") return true;
	if (code == "2" || code == "0" || code == "-9" || code == "NA") return false;
	if (chrX)
		throw myException("Sample " + sutils::printable(id) + " has the sex code [" + sutils::printable(code) + "]" + atLine(file, line) +
		                  "; --chrX needs 1 (male) or 2 (female)");
	++unknown_codes;
	return false;
}

void genotype_reader::warnSexCodes(int unknown_codes, const std::string& file) const {
	if (unknown_codes > 0)
		LOG.warning(sutils::int2str(unknown_codes) + " samples have a sex code other than 1 (male), 2 (female), 0, -9 or NA (unknown) in [" + file +
		            "]: read as female");
}

void genotype_reader::closeSampleList(const sample_tally& tally, const std::string& file) {
	warnSexCodes(tally.unknown_codes, file);
	LOG.println("  * " + sutils::int2str(tally.kept) + " samples included");
	if (tally.removed > 0) LOG.println("  * " + sutils::int2str(tally.removed) + " samples excluded");
	if (chrX) LOG.println("  * " + sutils::int2str(tally.males) + " males / " + sutils::int2str(tally.females) + " females");
	// tally.fathers[i] and tally.mothers[i] must line up with IDs[i], which holds when the panel
	// had no samples before this list.
	indexingPedigrees(tally.fathers, tally.mothers);
}

void genotype_reader::closeSiteList(int64_t seen, const std::string& file) {
	S->indexing();
	site_source = "[" + file + "]";
	sites_seen = seen;
	filter.warnBeyondDefaultWindow(site_source);
}

// Two passes are needed because a sample's Children list is only complete after every sample is
// linked. A sample counts as unrelated only when it has no parents and no children.
void genotype_reader::indexingPedigrees(const std::vector<std::string>& fathers, const std::vector<std::string>& mothers) {
	const size_t n = IDs.size();
	int trios = 0, duos = 0, unrelated = 0, families = 0;
	for (size_t i = 0; i < n; ++i) {
		int father = i < fathers.size() ? getInd(fathers[i]) : -1;
		int mother = i < mothers.size() ? getInd(mothers[i]) : -1;
		const int self = static_cast<int>(i);
		if (father == self || mother == self) {
			LOG.warning("Sample " + IDs[i] + " is named as its own parent: that link is ignored");
			if (father == self) father = -1;
			if (mother == self) mother = -1;
		}
		if (father >= 0 && father == mother) {
			LOG.warning("Sample " + IDs[i] + " has " + IDs[static_cast<size_t>(father)] + " as both father and mother: both links are ignored");
			father = mother = -1;
		}
		Fathers[i] = father;
		Mothers[i] = mother;
		if (father >= 0) Children[static_cast<size_t>(father)].push_back(static_cast<int>(i));
		if (mother >= 0) Children[static_cast<size_t>(mother)].push_back(static_cast<int>(i));
	}
	for (size_t i = 0; i < n; ++i) {
		const bool hasFather = Fathers[i] >= 0, hasMother = Mothers[i] >= 0;
		if (hasFather && hasMother) ++trios;
		else if (hasFather || hasMother) ++duos;
		else if (Children[i].empty()) ++unrelated;
	}
	std::vector<int> members;
	// Samples already numbered add no members, so families counts only new groups. For father 0,
	// mother 1 and child 2, j = 0 numbers all three as family 0 and j = 1 and 2 add nothing,
	// giving families = 1. famID must still be -1 everywhere when this loop starts.
	for (size_t j = 0; j < n; ++j) {
		members.clear();
		indexingFamily(static_cast<int>(j), families, members);
		if (!members.empty()) ++families;
	}
	LOG.println("  * " + sutils::int2str(unrelated) + " unrelateds / " + sutils::int2str(duos) + " duos / " + sutils::int2str(trios) + " trios in " + sutils::int2str(families) + " different families");
}

void genotype_reader::indexingFamily(int i, int f, std::vector<int>& members) {
	// An explicit stack: a pedigree as deep as the panel must not exhaust the
	// call stack. A numbered sample is never expanded again, so self-parents
	// and repeated parents end too.
	const int n = static_cast<int>(famID.size());
	std::vector<int> pending{i};
	while (!pending.empty()) {
		const int k = pending.back();
		pending.pop_back();
		// The bounds test also drops the -1 of a missing parent.
		if (k < 0 || k >= n || famID[static_cast<size_t>(k)] >= 0) continue;
		famID[static_cast<size_t>(k)] = f;
		members.push_back(k);
		// Reverse of father, mother, children: the order the relatives of k
		// are reached stays that of a depth-first walk.
		const std::vector<int>& kids = Children[static_cast<size_t>(k)];
		for (auto it = kids.rbegin(); it != kids.rend(); ++it)
			if (famID[static_cast<size_t>(*it)] < 0) pending.push_back(*it);
		if (Mothers[static_cast<size_t>(k)] >= 0) pending.push_back(Mothers[static_cast<size_t>(k)]);
		if (Fathers[static_cast<size_t>(k)] >= 0) pending.push_back(Fathers[static_cast<size_t>(k)]);
	}
}

bool genotype_reader::isFounder(int i) const {
	return Fathers[static_cast<size_t>(i)] < 0 && Mothers[static_cast<size_t>(i)] < 0;
}

// Samples whose planes do not reach the site are skipped. A negative site changes nothing and
// returns 0.
int genotype_reader::resetSnp(bool value, int site) {
	int missing = 0;
	const size_t s = static_cast<size_t>(site);
	for (size_t i = 0; i < IDs.size(); ++i) {
		if (site < 0 || s >= G0[i].size() || s >= G1[i].size() || s >= Missing[i].size()) continue;
		if (Missing[i][s]) ++missing;
		G0[i][s] = value;
		G1[i][s] = value;
		Missing[i][s] = false;
	}
	return missing;
}

void genotype_reader::readSex(const std::string& file) {
	LOG.println("\nReading sex data in [" + file + "]");
	ifile fd(file);
	std::string line;
	text_fields fields;
	// [sample] the line that gave its sex, 0 while none did. A sample named
	// again with the same sex is counted once; with the other sex the file
	// contradicts itself, and whichever line won would be a guess.
	std::vector<int64_t> mentioned(IDs.size(), 0);
	int applied = 0, unknown_codes = 0;
	// Identifiers not in the panel are skipped without a message, but a line that does not hold
	// exactly two fields throws.
	for (int64_t l = 1; std::getline(fd, line); ++l) {
		const int count = fields.split(line);
		if (count != 2) throw myException("Line=" + std::to_string(l) + " found=" + sutils::int2str(count) + " fields, expected 2 in [" + file + "]");
		const int idx = getInd(fields.str(0));
		if (idx < 0) continue;
		const size_t i = static_cast<size_t>(idx);
		int repeated_codes = 0;     // an unknown code repeated is one sample's
		// readSexCode still throws under --chrX for a bad code on a repeated line.
		const bool male = readSexCode(fields[1], file, l, IDs[i], mentioned[i] > 0 ? repeated_codes : unknown_codes);
		if (mentioned[i] > 0) {
			if (male != Sex[i])
				throw myException("Sample " + sutils::printable(IDs[i]) + " is given two sexes in [" + file + "]: " + (Sex[i] ? "male" : "female") + " at line " +
				                  std::to_string(mentioned[i]) + ", " + (male ? "male" : "female") + " at line " + std::to_string(l));
			continue;
		}
		Sex[i] = male;
		mentioned[i] = l;
		++applied;
	}
	fd.close();
	warnSexCodes(unknown_codes, file);
	int unspecified = 0;
	for (int64_t m : mentioned)
		if (m == 0) ++unspecified;
	LOG.println("  * " + sutils::int2str(applied) + " individuals with sex specified");
	if (unspecified > 0) LOG.println("  * " + sutils::int2str(unspecified) + " individuals with unspecified sex (assuming female!)");
}
