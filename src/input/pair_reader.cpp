/*
 * Reads windows of sites into three parallel vectors, one entry per line, turning positions into
 * catalogue indexes through the catalogue's position map; checkAndOrder then rejects repeated
 * identifiers and sorts each window.
 */
#include "input/pair_reader.h"

#include <algorithm>
#include <unordered_map>

#include "containers/snp_set.h"
#include "utils/text_fields.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

pair_reader::pair_reader() = default;

pair_reader::~pair_reader() = default;

void pair_reader::readPairs(const std::string& file, const snp_set* sites) {
	LOG.println("\nReading sets of sites in [" + file + "]");
	ifile fd(file);
	std::string line;
	std::vector<std::string> tokens;
	int windows = 0;
	while (std::getline(fd, line)) {
		// Each line either adds a window or throws, so windows + 1 is the current line of this
		// file, even after earlier calls appended windows from other files.
		const int count = sutils::tokenize(line, tokens);
		if (count < 3)
			throw myException("Line=" + sutils::int2str(windows + 1) + " found=" + sutils::int2str(count) + " expected at least 3 in [" + file + "]");
		IDs.push_back(tokens[0]);
		Origins.push_back(atLine(file, windows + 1));
		Indexes.emplace_back();
		std::vector<int32_t>& window = Indexes.back();
		window.reserve(static_cast<size_t>(count - 1));
		for (int t = 1; t < count; ++t) {
			int32_t bp = 0;
			const parse_status status = parseInt32(tokens[static_cast<size_t>(t)], bp);
			if (status != parse_status::ok)
				throw myException("Line=" + sutils::int2str(windows + 1) + " position=" + tokens[static_cast<size_t>(t)] + integerProblem(status) + " in [" + file + "]");
			// map_snp may hold several sites at one position; a position with none, or with more
			// than one, cannot name a single index and ends the run.
			auto [it, end] = sites->map_snp.equal_range(bp);
			if (it == end) throw myException("No site at position = " + sutils::int2str(bp) + atLine(file, windows + 1));
			if (std::next(it) != end) throw myException("More than 1 site at position = " + sutils::int2str(bp) + atLine(file, windows + 1));
			window.push_back(it->second->idx);
		}
		++windows;
	}
	LOG.println("  * " + sutils::int2str(windows) + " windows read");
	fd.close();
}

void pair_reader::checkAndOrder() {
	std::unordered_map<std::string, size_t> first;   // ID -> its first window
	for (size_t w = 0; w < IDs.size(); w++) {
		const auto [it, added] = first.emplace(IDs[w], w);
		if (!added) throw myException("Duplicate window ID = " + IDs[w] + Origins[w] + " (first" + Origins[it->second] + ")");
	}
	// Sorting keeps repeated indexes: a line listing one position twice keeps both copies.
	for (auto& window : Indexes) std::sort(window.begin(), window.end());
}
