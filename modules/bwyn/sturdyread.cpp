/*
 * Reads one line, then drops a single trailing CR.
 */
#include "sturdyread.h"

std::istream& sturdyRead(std::istream& is, std::string& t) {
	std::getline(is, t);
	if (!is.fail() && !t.empty() && t.back() == '\r') t.pop_back();
	return is;
}
