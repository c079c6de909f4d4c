#include "input/key_list.h"

#include "utils/text_fields.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

template <typename AddKey>
void readList(const std::string& file, const std::string& title, const std::string& countText, AddKey addKey) {
	LOG.println(title + file + "]");
	ifile fd(file);
	std::string line;
	int lines = 0;
	while (std::getline(fd, line)) {
		++lines;
		addKey(line, lines);
	}
	fd.close();
	if (lines > 0) LOG.println("  * " + sutils::int2str(lines) + countText);
}

}  // namespace

void readNameList(const std::string& file, const std::string& title, const std::string& countText,
                  std::map<std::string, bool>& keys) {
	readList(file, title, countText, [&](const std::string& line, int) { keys.emplace(line, false); });
}

void readPositionList(const std::string& file, const std::string& title, const std::string& countText,
                      std::map<int32_t, bool>& keys) {
	readList(file, title, countText, [&](const std::string& line, int n) {
		int32_t bp = 0;
		// A wrapped value would silently drop or keep the wrong site.
		const parse_status status = parseLeadingInt32(line, bp);
		if (status != parse_status::ok)
			throw myException("Line=" + sutils::int2str(n) + " position=" + line + integerProblem(status) + " in [" + file + "]");
		keys.emplace(bp, true);
	});
}
