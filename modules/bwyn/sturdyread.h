#pragma once
// Line reader for run files written on any system: a line ends at LF, and
// a CR just before that LF is not part of it. Any other CR stays.

#include <istream>
#include <string>

std::istream& sturdyRead(std::istream& is, std::string& t);
