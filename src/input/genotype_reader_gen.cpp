// Genotype probabilities from GEN/SAMPLE files, hard-called at a threshold.

#include <algorithm>
#include <cmath>
#include <string_view>

#include "input/genotype_planes.h"
#include "input/genotype_reader.h"
#include "utils/text_fields.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

// Shorthand used by the many messages below.
std::string str(int n) { return sutils::int2str(n); }

// How far a probability triple may sum above 1 before it is refused. Files
// written with few decimals do not sum to 1 exactly: with two decimals
// each value is off by up to 0.005, so a triple may exceed 1 by 0.015
// (0.34 0.33 0.34 sums to 1.01), with three by 0.0015 (0.334 0.333 0.334).
// Anything further is no distribution: 0.9 0.9 0.9 would be normalised
// into a confident call out of three contradicting ones.
constexpr double sum_excess_allowed = 0.02;

}  // namespace

// The three tests run in order on values that earlier tests may already have overwritten, so in a
// tie the first value wins. For 0.4 0.4 0.2, the first test sets 1 0 0, and then 1 no longer
// passes p1 >= p0. A called triple is replaced by its one-hot form, which is what Probs stores. An
// uncalled triple is left as it was.
int genotype_reader::hard_call(float& p0, float& p1, float& p2, double threshold, int64_t& fail, int64_t& pass) {
	int call = -1;
	if (threshold < 0) {
		if (p0 >= p1 && p0 >= p2) { p0 = 1.0f; p1 = 0.0f; p2 = 0.0f; call = 0; }
		if (p1 >= p0 && p1 >= p2) { p0 = 0.0f; p1 = 1.0f; p2 = 0.0f; call = 1; }
		if (p2 >= p0 && p2 >= p1) { p0 = 0.0f; p1 = 0.0f; p2 = 1.0f; call = 2; }
	} else {
		// Once normalised, values above 0.5 sum to 1, so a threshold above 0.5 can be met by at
		// most one value. With a threshold of 0.9, the triple 0.05 0.92 0.03 gives call 1.
		if (static_cast<double>(p0) >= threshold) { p0 = 1.0f; p1 = 0.0f; p2 = 0.0f; call = 0; }
		if (static_cast<double>(p1) >= threshold) { p0 = 0.0f; p1 = 1.0f; p2 = 0.0f; call = 1; }
		if (static_cast<double>(p2) >= threshold) { p0 = 0.0f; p1 = 0.0f; p2 = 1.0f; call = 2; }
	}
	if (call < 0) ++fail;
	else ++pass;
	return call;
}

void genotype_reader::readGenotypeTarsel(const std::string& gen, const std::string& sample, double threshold, bool keep) {
	std::string line;
	text_fields fields;

	LOG.println("\nReading sample list in [" + sample + "]");
	// Used later to skip the GEN columns of samples the filter dropped, and to find the panel
	// index for the others.
	std::vector<int> samplePanel;   // [sample line] panel index or -1
	sample_tally samples;
	{
		ifile fd(sample);
		int sexColumn = -1, fatherColumn = -1, motherColumn = -1;
		if (std::getline(fd, header)) {
			dropCarriageReturn(header);
			const int n = fields.split(header);
			for (int c = 0; c < n; ++c) {
				const std::string_view name = fields[static_cast<size_t>(c)];
				if (name == "sex" || name == "gender") sexColumn = c;
				if (name == "ID_father") fatherColumn = c;
				if (name == "ID_mother") motherColumn = c;
			}
		}
		if (fatherColumn >= 0) LOG.println("  * Column ID_father detected (idx=" + str(fatherColumn) + ")");
		if (motherColumn >= 0) LOG.println("  * Column ID_mother detected (idx=" + str(motherColumn) + ")");
		if (sexColumn >= 0) LOG.println("  * Column gender detected (idx=" + str(sexColumn) + ")");
		if (sexColumn < 0 && chrX) throw myException("You need to specify the gender of the samples when using --chrX option! [" + sample + "] has no sex column");
		std::getline(fd, types);
		dropCarriageReturn(types);
		// Every row must reach the last column the header announces.
		const int needed = std::max({sexColumn, fatherColumn, motherColumn}) + 1;
		const reading_scope scope(*this, sample);
		// Lines counted over the whole file: the two header lines come first.
		for (int l = 3; std::getline(fd, line); ++l) {
			reading_line = l;
			const int count = fields.split(line);
			if (count <= 2) throw myException("Line=" + str(l) + " found=" + str(count) + " fields, expected more that 3 in [" + sample + "]");
			if (count < needed)
				throw myException("Line=" + str(l) + " found=" + str(count) + " fields, expected at least " + str(needed) + " (columns of the header) in [" + sample + "]");
			// The identifier comes from column 1. Properties keep column 0 and columns 2 onwards.
			if (!putInd(fields.str(1))) {
				samplePanel.push_back(-1);
				++samples.removed;
				continue;
			}
			const size_t i = IDs.size() - 1;
			samples.fathers.push_back(fatherColumn >= 0 ? fields.str(static_cast<size_t>(fatherColumn)) : std::string("0"));
			samples.mothers.push_back(motherColumn >= 0 ? fields.str(static_cast<size_t>(motherColumn)) : std::string("0"));
			// Without a sex column every sample is female and counted as such.
			Sex[i] = sexColumn >= 0 && readSexCode(fields[static_cast<size_t>(sexColumn)], sample, l, IDs[i], samples.unknown_codes);
			if (Sex[i]) ++samples.males;
			else ++samples.females;
			std::vector<std::string>& props = Properties[i];
			props.push_back(fields.str(0));
			for (int c = 2; c < count; ++c) props.push_back(fields.str(static_cast<size_t>(c)));
			samplePanel.push_back(static_cast<int>(i));
			++samples.kept;
		}
		fd.close();
	}
	sample_source = "[" + sample + "]";
	// Counts every row, kept or not.
	samples_seen = static_cast<int64_t>(samplePanel.size());
	closeSampleList(samples, sample);

	if (threshold >= 0)
		LOG.println("\nReading site list and genotypes in [" + gen + "] with a calling threshold of " + sutils::double2str(threshold, 4));
	else
		LOG.println("\nReading site list and genotypes in [" + gen + "] with highest probability");
	const size_t S3 = 3 * samplePanel.size();
	// The 5 leading fields are chromosome, identifier, position and the two alleles. The 6-field
	// layout has one more field at index 2. With 2 sample rows, a line holds 11 or 12 fields.
	const int layout1 = static_cast<int>(S3 + 5), layout2 = static_cast<int>(S3 + 6);
	const std::string where = " in [" + gen + "]";
	planes::site_buffer buffer(G0, G1, Missing);
	// Sized for every panel sample, so the sample indices p used below fit.
	buffer.begin(IDs.size());
	int keptSites = 0, removedSites = 0;
	bool newLayout = false;
	int64_t pass = 0, fail = 0;
	ifile fd(gen);
	const reading_scope scope(*this, gen);
	for (int l = 1; std::getline(fd, line); ++l) {
		reading_line = l;
		const int count = fields.split(line);
		if (count != layout1 && count != layout2)
			throw myException("Line=" + str(l) + " found=" + str(count) + " fields, expected=" + str(layout1) + " or " + str(layout2) + " (5 or 6 + 3 x the " +
			                  std::to_string(samplePanel.size()) + " samples of [" + sample + "])" + where);
		// Decided again on each line; the log at the end reflects only the last line.
		newLayout = count == layout2;
		const size_t lead = newLayout ? 6 : 5;
		const int32_t bp = newLayout ? positionFieldOfLongerLayout(fields, lead - 3, l, gen, layout1) : positionField(fields, lead - 3, l, gen);
		snp* site = putSnp(fields.str(0), bp, fields.str(lead - 2), fields.str(lead - 1), newLayout ? snp_format::gen_six : snp_format::gen);
		// A refused site writes nothing and skips buffer.next(), so the planes stay aligned with
		// the catalogue.
		if (site == nullptr) {
			++removedSites;
			continue;
		}
		site->id = fields.str(1);
		if (newLayout) site->properties.push_back(fields.str(2));
		for (size_t s = 0; s < samplePanel.size(); ++s) {
			const int p = samplePanel[s];
			if (p < 0) continue;
			float v[3];
			for (size_t g = 0; g < 3; ++g) {
				double value = 0.0;
				// Columns are indexed by sample row s, including rows of dropped samples.
				const parse_status status = parseReal(fields[lead + 3 * s + g], value);
				v[g] = static_cast<float>(value);
				// A negative or infinite probability would reach the
				// likelihoods as not-a-number.
				if (status != parse_status::ok || !(v[g] >= 0.0f) || !std::isfinite(v[g]))
					throw myException("Line=" + str(l) + " sample=" + IDs[static_cast<size_t>(p)] + " found=" + sutils::printable(fields[lead + 3 * s + g]) + " expected a finite probability of 0 or more" + where);
			}
			const float sum = (v[0] + v[1]) + v[2];
			if (!std::isfinite(sum))
				throw myException("Line=" + str(l) + " sample=" + IDs[static_cast<size_t>(p)] + " probabilities sum to an infinite value" + where);
			if (static_cast<double>(sum) > 1.0 + sum_excess_allowed) {
				const size_t f = lead + 3 * s;
				throw myException("Line=" + str(l) + " sample=" + IDs[static_cast<size_t>(p)] + " found=" + sutils::printable(fields[f]) + " " +
				                  sutils::printable(fields[f + 1]) + " " + sutils::printable(fields[f + 2]) + ": the probabilities sum to " +
				                  sutils::double2str(sum, 4) + ", more than 1 + " + sutils::double2str(sum_excess_allowed, 2) + " (rounding)" + where);
			}
			// For example, 0.34 0.33 0.34 sums to 1.01 and becomes about 0.3366 0.3267 0.3366. An
			// all-zero triple becomes 0.332 0.334 0.334. Under highest probability that is called
			// 1, since p1 wins the tie with p2. Under a threshold above 0.334 it is no call.
			if (sum != 0.0f)
				for (float& x : v) x = static_cast<float>(static_cast<double>(x) / static_cast<double>(sum));
			else {
				v[0] = 0.332f;
				v[1] = 0.334f;
				v[2] = 0.334f;
			}
			const int call = hard_call(v[0], v[1], v[2], threshold, fail, pass);
			const size_t i = static_cast<size_t>(p);
			// Call 1 sets only G1, giving (0,1,0), heterozygous. Call 2 gives (1,1,0).
			if (call < 0) buffer.set(i, false, false, true);
			else if (call == 0) buffer.set(i, false, false, false);
			else if (call == 1) buffer.set(i, false, true, false);
			else buffer.set(i, true, true, false);
			if (keep) {
				std::vector<float>& probs = Probs[i];
				probs.push_back(v[0]);
				// The hard call is already made, so zeroing the heterozygote of a chrX male
				// changes only the stored probabilities.
				probs.push_back(chrX && Sex[i] ? 0.0f : v[1]);
				probs.push_back(v[2]);
			}
		}
		// The buffer appends to the planes every 256 sites.
		buffer.next();
		++keptSites;
	}
	fd.close();
	// Appends the last partial block; without it those sites would have no genotypes.
	buffer.shrink();
	closeSiteList(keptSites + removedSites, gen);
	if (newLayout) LOG.println("  * New GEN/SAMPLE format detected");
	LOG.println("  * " + str(keptSites) + " sites included");
	if (removedSites > 0) LOG.println("  * " + str(removedSites) + " sites excluded");
	const double total = static_cast<double>(pass + fail);
	// Percentages are taken over kept sites times kept samples. total is positive whenever either
	// line prints.
	if (pass > 0) LOG.println("  * genotypes passing the threshold (= " + sutils::double2str(100.0 * static_cast<double>(pass) / total, 1) + " %)");
	if (fail > 0) LOG.println("  * genotypes NOT passing the threshold (= " + sutils::double2str(100.0 * static_cast<double>(fail) / total, 1) + " %)");
}
