#include "utils/putils.h"

#include "utils/lfile.h"

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cmath>
#include <mutex>

namespace {

// ran1 constants: Park-Miller minimal standard with a Bays-Durham shuffle.
constexpr int64_t IA = 16807;
constexpr int64_t IM = 2147483647;
constexpr int64_t IQ = 127773;
constexpr int64_t IR = 2836;
constexpr int NTAB = putils::stream::table_size;
constexpr int64_t NDIV = 1 + (IM - 1) / NTAB;	// 67108864
constexpr double AM = 4.656612875245797e-10;	// 1 / IM
constexpr double RNMX = 1.0 - 1.2e-7;

// State of the shared generator; guarded by mutex_lotgen. std::mutex is
// constant-initialised, so it is usable from process start and never
// re-initialised.
std::mutex mutex_lotgen;
putils::stream shared{-123456789};

// The stream getRandom draws from on this thread; null for the shared one.
thread_local putils::stream* current = nullptr;

uint64_t splitmix64(uint64_t x) {
	x += 0x9E3779B97F4A7C15ULL;
	x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
	x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
	return x ^ (x >> 31);
}

}

void putils::stream::advance() {
	const int64_t k = seed / IQ;
	seed = IA * (seed - k * IQ) - IR * k;
	if (seed < 0) seed += IM;
}

double putils::stream::draw() {
	if (seed <= 0 || iy == 0) {
		seed = std::max<int64_t>(-seed, 1);
		for (int j = NTAB + 7; j >= 0; --j) {
			advance();
			if (j < NTAB) iv[j] = seed;
		}
		iy = iv[0];
	}
	advance();
	const int j = static_cast<int>(iy / NDIV);
	iy = iv[j];
	iv[j] = seed;
	return std::min(AM * static_cast<double>(iy), RNMX);
}

void putils::stream::reseed(long s) {
	// Reduced into 1 .. IM-1: a state of 0 would stick at 0 and a state of
	// IM or more would index outside the shuffle table.
	int64_t r = static_cast<int64_t>(s) % IM;
	if (r < 0) r += IM;
	if (r == 0) r = 1;
	seed = -r;
	iy = 0;
}

void putils::stream::split() {
	reseedMixed(drawSeed());
}

void putils::stream::derive(uint64_t base, uint64_t index) {
	reseedMixed(base ^ splitmix64(index));
}

void putils::stream::reseedMixed(uint64_t bits) {
	reseed(static_cast<long>(splitmix64(bits) % static_cast<uint64_t>(IM - 1)) + 1);
}

uint64_t putils::drawSeed() {
	if (current) return drawSeed(*current);
	std::lock_guard<std::mutex> lock(mutex_lotgen);
	return drawSeed(shared);
}

uint64_t putils::drawSeed(stream& rng) {
	// Two draws of 31 bits, mixed by the caller, so that a stream lands
	// anywhere on the generator's cycle rather than next to the parent's
	// own states.
	const uint64_t hi = static_cast<uint64_t>(rng.draw() * static_cast<double>(IM));
	const uint64_t lo = static_cast<uint64_t>(rng.draw() * static_cast<double>(IM));
	return hi << 31 | lo;
}

putils::stream_scope::stream_scope(stream& s) : previous(current) {
	current = &s;
}

putils::stream_scope::~stream_scope() {
	current = previous;
}

void putils::initRandom(long s) {
	std::lock_guard<std::mutex> lock(mutex_lotgen);
	shared.reseed(s);
}

double putils::getRandom() {
	if (current) return current->draw();
	std::lock_guard<std::mutex> lock(mutex_lotgen);
	return shared.draw();
}

int putils::getRandom(int n) {
	return static_cast<int>(std::floor(getRandom() * n));
}

int64_t putils::getSeed() {
	std::lock_guard<std::mutex> lock(mutex_lotgen);
	return shared.seed;
}

std::string putils::getRandomID() {
	// Seeded from the operating system's entropy source; independent of the
	// phasing generator and of --seed.
	boost::uuids::random_generator gen;
	return boost::uuids::to_string(gen());
}

putils::stream& putils::currentStream() { return current ? *current : shared; }

int putils::sample(const std::vector<double>& w, double total) {
	if (current) return sample(w, total, *current);
	std::lock_guard<std::mutex> lock(mutex_lotgen);
	return sample(w, total, shared);
}

int putils::sample(const std::vector<double>& w, double total, stream& rng) {
	if (w.empty()) throw myException("Sampling from an empty set of weights");
	const double u = rng.draw() * total;
	double sum = w[0];
	const int n = static_cast<int>(w.size());
	for (int i = 0; i < n - 1; ++i) {
		if (sum > u) return i;
		sum += w[i + 1];
	}
	return n - 1;
}

void putils::normalise(std::vector<double>& v) {
	double sum = 0.0;
	for (double x : v) sum += x;
	if (sum == 0.0) return;
	for (double& x : v) x /= sum;
}

double putils::entropy(const std::vector<double>& p) {
	double e = 0.0;
	for (double x : p)
		if (x > 0.0) e += x * std::log(x);
	return e;
}

double putils::KLdistance(const std::vector<double>& P, const std::vector<double>& Q) {
	if (P.size() != Q.size())
		throw myException("KLdistance: distributions of " + std::to_string(P.size()) + " and " + std::to_string(Q.size()) + " values");
	const size_t n = P.size();
	double d = 0.0;
	for (size_t i = 0; i < n; ++i)
		if (P[i] > 0.0 && Q[i] > 0.0) d += P[i] * (std::log(P[i]) - std::log(Q[i]));
	return d;
}
