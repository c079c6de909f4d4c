#pragma once
// A genetic map: base-pair positions with cumulative centiMorgan values,
// both non-decreasing. Only loads and checks the file; the site catalogue
// sets and interpolates the sites' positions from the two lists.

#include <string>
#include <vector>

class gmap_reader {
public:
	std::vector<int> vec_pos;       // [line], non-decreasing
	std::vector<double> vec_cm;     // [line], parallel to vec_pos, non-decreasing

	gmap_reader();
	~gmap_reader();

	// Appends the map's lines; a malformed line ends the run.
	void readGeneticMapFile(const std::string& file);
};
