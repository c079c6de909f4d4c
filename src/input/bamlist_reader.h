#pragma once
// A list of three columns per line (two texts and an integer), loaded as
// three parallel lists.

#include <string>
#include <vector>

class bamlist_reader {
public:
	std::vector<std::string> col1;  // [line]
	std::vector<std::string> col2;  // [line]
	std::vector<int> col3;          // [line]

	bamlist_reader();
	~bamlist_reader();

	void readBamList(const std::string& file);
};
