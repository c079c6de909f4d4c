#pragma once
// The one generator of every random draw of the phasing (Park-Miller
// minimal standard with a Bays-Durham shuffle), shared by all threads
// under one mutex; plus small operations on probability vectors.

#include <cstdint>
#include <string>
#include <vector>

class putils {
public:
	// Seeds the generator; the seed is reduced modulo 2147483647, 0 maps to 1.
	static void initRandom(long s);
	// Uniform in [4.656612875245797e-10, 0.99999988].
	static double getRandom();
	// floor(getRandom() * n).
	static int getRandom(int n);
	static int64_t getSeed();
	// Version-4 UUID from the operating system's entropy source.
	static std::string getRandomID();

	// Index drawn in proportion to w; total is the sum of w. w must not be empty.
	static int sample(const std::vector<double>& w, double total);
	static void normalise(std::vector<double>& v);
	static double entropy(const std::vector<double>& p);
	static double KLdistance(const std::vector<double>& P, const std::vector<double>& Q);
};
