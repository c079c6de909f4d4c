#include "lotgen.h"

#include <gsl/gsl_errno.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>

namespace bwyn {

gsl_rng* lotgen = nullptr;

namespace {

// GSL's default error handler aborts the process, and a module must never
// end its host: library failures are taken as returned statuses instead.
class QuietGslErrors {
public:
	QuietGslErrors() : previous(gsl_set_error_handler_off()) {}
	~QuietGslErrors() { gsl_set_error_handler(previous); }
	QuietGslErrors(const QuietGslErrors&) = delete;
	QuietGslErrors& operator=(const QuietGslErrors&) = delete;

private:
	gsl_error_handler_t* previous;
};

struct FileCloser {
	void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct RngFree {
	void operator()(gsl_rng* r) const { gsl_rng_free(r); }
};
using RngPtr = std::unique_ptr<gsl_rng, RngFree>;

RngPtr newGenerator() {
	QuietGslErrors quiet;
	gsl_rng_env_setup();
	RngPtr r(gsl_rng_alloc(gsl_rng_default));
	if (!r) throw std::string("Unable to allocate the random generator!");
	return r;
}

// The old generator goes only once the new one exists, so a failed
// allocation leaves the host with the generator it had.
void install(RngPtr r) {
	if (lotgen) gsl_rng_free(lotgen);
	lotgen = r.release();
}

long fileSize(std::FILE* f) {
	if (std::fseek(f, 0, SEEK_END) != 0) return -1;
	const long size = std::ftell(f);
	if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
	return size;
}

}  // namespace

unsigned long makelotgen(bool fast) {
	install(newGenerator());
	if (fast) {
		gsl_rng_set(lotgen, 0);
		return 0;
	}
	return seedlotgen(ULONG_MAX, true);
}

unsigned long seedlotgen(unsigned long seed, bool verbose) {
	if (seed != 0) {
		if (verbose) std::printf("Using specified seed %lu\n", seed);
	} else {
		FilePtr device(std::fopen("/dev/random", "rb"));
		if (device) {
			unsigned long got = 0;
			if (std::fread(&got, sizeof got, 1, device.get()) < 1) {
				if (verbose) {
					std::fflush(stdout);
					std::cerr << "Warning: LOTGEN read of " << got
						<< " is not of expected size. This is usually not a problem and occurs in some environments including cygwin."
						<< std::endl;
				}
				// A partial read alone could repeat between runs.
				got ^= static_cast<unsigned long>(std::time(nullptr));
			}
			seed = got;
			if (verbose) std::printf("Got seed %lu from /dev/random\n", seed);
		} else {
			seed = static_cast<unsigned long>(std::time(nullptr));
			if (verbose) std::printf("Got seed %lu from time()\n", seed);
		}
	}
	gsl_rng_set(lotgen, seed);
	return seed;
}

int loadlotgen(const std::string& fname) {
	RngPtr loaded = newGenerator();
	FilePtr in(std::fopen(fname.c_str(), "rb"));
	if (!in) {
		makelotgen(false);
		return 1;
	}
	// The state block has one size per generator type: a file of any other
	// size belongs to another type or is damaged, and reading it would
	// leave a half-restored generator.
	int status = GSL_EFAILED;
	const long size = fileSize(in.get());
	if (size >= 0 && static_cast<unsigned long>(size) == gsl_rng_size(loaded.get())) {
		QuietGslErrors quiet;
		status = gsl_rng_fread(in.get(), loaded.get());
	}
	in.reset();
	if (status != GSL_SUCCESS) {
		loaded.reset();
		makelotgen(false);
		return status;
	}
	install(std::move(loaded));
	return 0;
}

int savelotgen(const std::string& fname) {
	if (!lotgen) return 1;
	std::FILE* out = std::fopen(fname.c_str(), "wb");
	if (!out) return 1;
	int status;
	{
		QuietGslErrors quiet;
		status = gsl_rng_fwrite(out, lotgen);
	}
	// The block may sit in the stream's buffer until it is closed: a full
	// disk shows only here.
	if (std::fclose(out) != 0 && status == GSL_SUCCESS) status = GSL_EFAILED;
	return status;
}

void freelotgen() {
	if (lotgen) gsl_rng_free(lotgen);
	lotgen = nullptr;
}

}  // namespace bwyn
