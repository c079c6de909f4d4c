/*
 * Both list readers share one loop that strips each line and hands its key, with its line number
 * counted from 1, to a callback that stores it in the caller's map.
 */
#include "input/key_list.h"

#include <string_view>

#include "utils/text_fields.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

// Trims blanks, tabs and carriage returns from both ends, so two blanks, rs1, a tab and a carriage
// return give rs1; an all-blank line gives an empty view.
std::string_view stripped(std::string_view line) {
	const char* const space = " \t\r";
	const size_t first = line.find_first_not_of(space);
	if (first == std::string_view::npos) return {};
	return line.substr(first, line.find_last_not_of(space) - first + 1);
}

template <typename AddKey>
int readList(const std::string& file, const std::string& title, const std::string& countText, AddKey addKey) {
	LOG.println(title + file + "]");
	ifile fd(file);
	std::string line;
	int lines = 0, keyLines = 0;
	while (std::getline(fd, line)) {
		++lines;
		const std::string_view key = stripped(line);
		if (key.empty()) continue;
		addKey(key, lines);
		++keyLines;
	}
	fd.close();
	// The count line reports every line read, blank ones included, while the return value counts
	// only the lines that gave a key.
	if (lines > 0) LOG.println("  * " + sutils::int2str(lines) + countText);
	return keyLines;
}

}  // namespace

int readNameList(const std::string& file, const std::string& title, const std::string& countText,
                 std::map<std::string, bool>& keys) {
	// emplace leaves an existing key's flag as it is, so a repeat neither adds an entry nor resets
	// a flag already set.
	return readList(file, title, countText, [&](std::string_view key, int) { keys.emplace(key, false); });
}

int readPositionList(const std::string& file, const std::string& title, const std::string& countText,
                     std::map<int32_t, bool>& keys) {
	text_fields fields;
	return readList(file, title, countText, [&](std::string_view key, int n) {
		fields.split(key);
		int32_t bp = 0;
		const parse_status status = parseInt32(fields[0], bp);
		if (status != parse_status::ok)
			throw myException("Line=" + sutils::int2str(n) + " position=" + sutils::printable(fields[0]) + integerProblem(status) + " in [" + file + "]");
		if (bp < 0) throw myException("Line=" + sutils::int2str(n) + " position=" + sutils::printable(fields[0]) + " is negative in [" + file + "]");
		keys.emplace(bp, false);
	});
}
