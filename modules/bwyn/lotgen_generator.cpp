#include "lotgen.h"
#include "lotgen_internal.h"

#include <gsl/gsl_errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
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

// The state of GSL's Mersenne twisters (mt19937 and its 1998 and 1999
// seedings), as the library lays it out and writes it.
constexpr int MT_WORDS = 624;
struct MtState {
	unsigned long mt[MT_WORDS];  // [word], 32 bits used in each
	int mti;                     // next word to give out; MT_WORDS: regenerate first
};

bool isMersenneTwister(const gsl_rng* r) {
	return r->type == gsl_rng_mt19937 || r->type == gsl_rng_mt19937_1999 || r->type == gsl_rng_mt19937_1998;
}

// A block of the right size can still be no state the library ever wrote:
// a position outside the words is read as an index (far outside: a crash
// on the first draw), words wider than 32 bits give uniforms of 1 or more,
// and when the 19937 bits the twister regenerates from are all zero every
// later draw is 0, on which rnd() draws again without end. The layouts of
// the other generator types are not known here: their blocks are taken as
// read.
bool plausibleState(const gsl_rng* r) {
	if (!isMersenneTwister(r) || gsl_rng_size(r) != sizeof(MtState)) return true;
	const auto* s = static_cast<const MtState*>(gsl_rng_state(r));
	if (s->mti < 0 || s->mti > MT_WORDS) return false;
	if (std::any_of(std::begin(s->mt), std::end(s->mt), [](unsigned long w) { return w > 0xffffffffUL; })) return false;
	const bool upperBitClear = (s->mt[0] & 0x80000000UL) == 0;
	return !(upperBitClear && std::all_of(s->mt + 1, s->mt + MT_WORDS, [](unsigned long w) { return w == 0; }));
}

// Writes the state block to out; nonzero when it did not reach the file
// whole (the block may sit in the stream's buffer until the close, so a
// full disk shows only there).
int writeState(std::FILE* out) {
	int status;
	{
		QuietGslErrors quiet;
		status = gsl_rng_fwrite(out, lotgen);
	}
	if (std::fflush(out) != 0 && status == GSL_SUCCESS) status = GSL_EFAILED;
	return status;
}

// 1 when the file cannot be opened, else the status of the write.
int writeInPlace(const std::string& target) {
	std::FILE* out = std::fopen(target.c_str(), "wb");
	if (!out) return 1;
	int status = writeState(out);
	if (std::fclose(out) != 0 && status == GSL_SUCCESS) status = GSL_EFAILED;
	return status;
}

// Where a save puts its state: a symbolic link is followed, so the link
// stays and its target gets the new state, as when the file was written
// through it in place.
std::string saveTarget(const std::string& fname) {
	struct stat st {};
	if (::lstat(fname.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return fname;
	std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(fname.c_str(), nullptr), &std::free);
	return resolved ? std::string(resolved.get()) : fname;
}

}  // namespace

void throwNoGenerator(const char* caller) {
	throw std::string("No generator in ") + caller + ": call makelotgen or loadlotgen first!";
}

unsigned long makelotgen(bool fast) {
	install(newGenerator());
	if (fast) {
		gsl_rng_set(lotgen, 0);
		return 0;
	}
	return seedlotgen(ULONG_MAX, true);
}

unsigned long seedlotgen(unsigned long seed, bool verbose) {
	gsl_rng* const generator = liveGenerator("seedlotgen");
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
	gsl_rng_set(generator, seed);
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
	if (status == GSL_SUCCESS && !plausibleState(loaded.get())) status = GSL_EFAILED;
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
	const std::string target = saveTarget(fname);
	struct stat st {};
	const bool exists = ::stat(target.c_str(), &st) == 0;
	// A device or a pipe holds no earlier state to keep.
	if (exists && !S_ISREG(st.st_mode)) return writeInPlace(target);
	// Written beside the target and moved over it only when whole, so a
	// save cut short (full disk, file-size limit) leaves the earlier state.
	const std::size_t slash = target.find_last_of('/');
	const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
	const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
	const std::string temporary = folder + ".lotgen-" + std::to_string(::getpid()) + "-" + base;
	std::FILE* out = std::fopen(temporary.c_str(), "wb");
	// A folder that takes no new file may still let the file be rewritten.
	if (!out) return writeInPlace(target);
	int status = writeState(out);
	// The file keeps the permissions it had, as when it was rewritten in place.
	if (exists && status == GSL_SUCCESS && ::fchmod(::fileno(out), st.st_mode & 07777) != 0) status = GSL_EFAILED;
	if (status == GSL_SUCCESS && ::fsync(::fileno(out)) != 0) status = GSL_EFAILED;
	if (std::fclose(out) != 0 && status == GSL_SUCCESS) status = GSL_EFAILED;
	if (status == GSL_SUCCESS && std::rename(temporary.c_str(), target.c_str()) != 0) status = GSL_EFAILED;
	if (status != GSL_SUCCESS) std::remove(temporary.c_str());
	return status;
}

void freelotgen() {
	if (lotgen) gsl_rng_free(lotgen);
	lotgen = nullptr;
}

}  // namespace bwyn
