// Reads a file once through ifile and splits every line into fields, as the
// read pass does, and prints the lines, fields and seconds taken: the floor
// that the pass over the same PIR file is measured against.

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>

#include "input/text_fields.h"
#include "utils/ifile.h"

int main(int argc, char** argv) {
	if (argc != 2) {
		std::cerr << "usage: bench_reads_tokenise FILE\n";
		return 1;
	}
	const auto start = std::chrono::steady_clock::now();
	ifile in;
	if (!in.open(argv[1])) {
		std::cerr << argv[1] << ": cannot open\n";
		return 1;
	}
	std::string line;
	text_fields f;
	int64_t lines = 0, fields = 0;
	while (std::getline(in, line)) {
		lines++;
		fields += f.split(line);
	}
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	std::cout << "lines " << lines << " fields " << fields << " seconds " << seconds << "\n";
	return 0;
}
