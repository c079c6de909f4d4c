#pragma once
// The generator of every random draw of the phasing (Park-Miller minimal
// standard with a Bays-Durham shuffle), shared by all threads under one
// mutex; a thread can draw from a stream of its own instead for a while
// (the phasing workers do, one stream per batch slot). Plus small
// operations on probability vectors.

#include <cstdint>
#include <string>
#include <vector>

class putils {
public:
	// One generator state. The shared generator is one; a worker's stream
	// is split off it.
	class stream {
	public:
		static constexpr int table_size = 32;
		int64_t seed;
		int64_t iy = 0;
		int64_t iv[table_size] = {};

		double draw();
		// Same reduction as initRandom.
		void reseed(long s);
		// Seeds this stream from two draws of the calling thread's generator.
		void split();
		// Seeds this stream from a seed of drawSeed and a number: streams of
		// one seed and different numbers start far apart on the cycle.
		void derive(uint64_t base, uint64_t index);

	private:
		void advance();
		// Seeds from 64 bits, mixed first, in 1 .. 2^31 - 2.
		void reseedMixed(uint64_t bits);
	};

	// While alive, getRandom on the constructing thread draws from `s`.
	// Scopes nest; each restores the stream that was in use before it.
	class stream_scope {
	public:
		explicit stream_scope(stream& s);
		~stream_scope();
		stream_scope(const stream_scope&) = delete;
		stream_scope& operator=(const stream_scope&) = delete;

	private:
		stream* previous;
	};

	// Seeds the generator; the seed is reduced modulo 2147483647, 0 maps to 1.
	static void initRandom(long s);
	// 62 bits from two draws of the calling thread's generator, to derive
	// streams from.
	static uint64_t drawSeed();
	// The same from two draws of `rng`.
	static uint64_t drawSeed(stream& rng);
	// Uniform in [4.656612875245797e-10, 0.99999988].
	static double getRandom();
	// floor(getRandom() * n).
	static int getRandom(int n);
	static int64_t getSeed();
	// Version-4 UUID from the operating system's entropy source.
	static std::string getRandomID();

	// The stream getRandom draws from on the calling thread: its own while
	// a stream_scope is alive, otherwise the shared generator, which the
	// caller may then draw from directly only while no other thread draws.
	static stream& currentStream();

	// Index drawn in proportion to w; total is the sum of w. w must not be empty.
	static int sample(const std::vector<double>& w, double total);
	// The same, drawn from `rng`.
	static int sample(const std::vector<double>& w, double total, stream& rng);
	static void normalise(std::vector<double>& v);
	static double entropy(const std::vector<double>& p);
	static double KLdistance(const std::vector<double>& P, const std::vector<double>& Q);
};
