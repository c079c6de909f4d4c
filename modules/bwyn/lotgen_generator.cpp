#include "lotgen.h"
#include "lotgen_internal.h"

#include <fcntl.h>
#include <gsl/gsl_errno.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Writes the state into the file itself (no temporary): 1 when it cannot
// be opened, else the status of the write. follow: the name may be a link
// the system resolves (one naming an open descriptor); otherwise a link
// put at the name since it was looked at is not written through.
int writeInPlace(const std::string& name, bool follow) {
	const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
	const int fd = ::open(name.c_str(), flags, 0666);
	if (fd < 0) return 1;
	std::FILE* out = ::fdopen(fd, "wb");
	if (!out) {
		::close(fd);
		return 1;
	}
	int status = writeState(out);
	if (std::fclose(out) != 0 && status == GSL_SUCCESS) status = GSL_EFAILED;
	return status;
}

// The folder part of a file name, with its last "/"; empty for a name in
// the working folder.
std::string folderOf(const std::string& name) {
	const std::size_t slash = name.find_last_of('/');
	return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// As many links as the system follows in one name.
constexpr int MOST_LINKS = 40;

// Where the state of a save goes.
struct SaveTarget {
	enum Kind {
		STAGED,      // a regular file, or none yet: written beside it and moved over it
		DIRECT,      // written directly: not a regular file (a device, a pipe)
		DESCRIPTOR,  // written directly, through the system's resolution of the link
		REFUSED,     // not followed; why says so
	} kind = STAGED;
	std::string name;
	std::string why;
};

// Follows the links at fname as the system would, with the rule of
// fs.protected_symlinks applied whatever the system's setting: in a folder
// that is sticky and writable by others, a link is followed only when it
// belongs to the caller or to the folder's owner; else anyone could make
// the save write a file of their choosing. A link that leads to no file
// within the links the system follows is refused, not replaced. A link on
// the proc file system (/dev/stdout, /dev/fd/N) stands for an open
// descriptor and its text ("pipe:[N]", "/x/gone (deleted)") is no path:
// the system's own resolution of the name is written.
SaveTarget saveTarget(const std::string& fname) {
	std::string name = fname;
	for (int hop = 0;; ++hop) {
		struct stat link {};
		if (::lstat(name.c_str(), &link) != 0) return {SaveTarget::STAGED, name, {}};
		if (!S_ISLNK(link.st_mode)) return {S_ISREG(link.st_mode) ? SaveTarget::STAGED : SaveTarget::DIRECT, name, {}};
		const std::string folder = folderOf(name);
		const char* where = folder.empty() ? "." : folder.c_str();
		struct statfs system {};
		if (::statfs(where, &system) == 0 && system.f_type == PROC_SUPER_MAGIC)
			return {SaveTarget::DESCRIPTOR, name, {}};
		if (hop == MOST_LINKS)
			return {SaveTarget::REFUSED, name,
				"the link " + fname + " leads to no file within the " + std::to_string(MOST_LINKS) +
					" links the system follows"};
		struct stat shared {};
		if (::stat(where, &shared) == 0 && (shared.st_mode & S_ISVTX) && (shared.st_mode & S_IWOTH) &&
			link.st_uid != ::geteuid() && link.st_uid != shared.st_uid)
			return {SaveTarget::REFUSED, name,
				"the link " + name + " belongs to another user (uid " + std::to_string(link.st_uid) +
					") in a folder all may write to (sticky), where the links of others are not followed"};
		char named[PATH_MAX];
		const ssize_t length = ::readlink(name.c_str(), named, sizeof named);
		if (length <= 0 || static_cast<std::size_t>(length) >= sizeof named)
			return {SaveTarget::REFUSED, name, "the link " + name + " cannot be read"};
		const std::string text(named, static_cast<std::size_t>(length));
		// A relative link names a file in the link's own folder.
		name = text[0] == '/' ? text : folder + text;
	}
}

// Would a write of the earlier file itself be refused (its mode, its
// owner, a read-only file system)? Such a file is not replaced either: the
// move would take from its owner a file the caller may only read.
bool mayNotWrite(const std::string& earlier) {
	const int fd = ::open(earlier.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
	if (fd >= 0) {
		::close(fd);
		return false;
	}
	return errno == EACCES || errno == EPERM || errno == EROFS;
}

// A save refused before anything is written: why, on standard error, and
// the nonzero result.
int refuseSave(const std::string& fname, const std::string& why) {
	std::fflush(stdout);
	std::cerr << "Can't save the generator to " << fname << ": " << why << std::endl;
	return 1;
}

// Is the temporary's name still the file this save made (and wrote)? Only
// that file is moved into place or removed.
bool stillMade(const std::string& temporary, const struct stat& made) {
	struct stat now {};
	return ::lstat(temporary.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino;
}

// The name the temporary of target takes at the given attempt (from 0):
// ".lotgen-<pid>-" before the target's name first, then, where that name
// is taken or too long, ".lotgen-<pid>-<attempt>-" before as much of the
// end of the name as the folder's name limit and PATH_MAX leave room for
// (a name near the limit would otherwise have no temporary). Empty where
// not even the prefix fits.
std::string temporaryName(const std::string& target, int attempt) {
	const std::string folder = folderOf(target);
	const std::string base = target.substr(folder.size());
	const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
	const std::size_t nameLimit = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
	// Room for the name within PATH_MAX, its terminating NUL included.
	const std::size_t pathRoom = folder.size() < PATH_MAX - 1 ? PATH_MAX - 1 - folder.size() : 0;
	const std::size_t room = std::min(nameLimit, pathRoom);
	const std::string prefix = ".lotgen-" + std::to_string(::getpid()) + "-";
	if (attempt == 0 && prefix.size() + base.size() <= room) return folder + prefix + base;
	const std::string numbered = prefix + std::to_string(attempt) + "-";
	if (numbered.size() > room) return {};
	return folder + numbered + base.substr(base.size() - std::min(base.size(), room - numbered.size()));
}

// Opens a new temporary file beside target, never through a name that
// exists (a link planted there is neither written through nor removed):
// a name that is taken gives way to the next. The descriptor, or -1 with
// errno set; ENAMETOOLONG when no temporary name fits.
int openTemporary(const std::string& target, std::string& temporary) {
	// Each taken name is one planted or left by a run killed outright
	// whose process number this one has; a hundred is beyond chance.
	for (int attempt = 0; attempt < 100; ++attempt) {
		temporary = temporaryName(target, attempt);
		if (temporary.empty()) {
			errno = ENAMETOOLONG;
			return -1;
		}
		const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (fd >= 0 || errno != EEXIST) return fd;
	}
	return -1;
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
	const SaveTarget reached = saveTarget(fname);
	if (reached.kind == SaveTarget::REFUSED) return refuseSave(fname, reached.why);
	// A device, a pipe or a descriptor holds no earlier state to keep.
	if (reached.kind != SaveTarget::STAGED) return writeInPlace(reached.name, reached.kind == SaveTarget::DESCRIPTOR);
	const std::string& target = reached.name;
	struct stat st {};
	const bool exists = ::lstat(target.c_str(), &st) == 0;
	if (exists && mayNotWrite(target))
		return refuseSave(fname, "the earlier file " + target + " may not be written by this process, and is left as it is");
	// Written beside the target and moved over it only when whole, so a
	// save cut short (full disk, file-size limit) leaves the earlier state.
	std::string temporary;
	const int fd = openTemporary(target, temporary);
	if (fd < 0) {
		// A folder that takes no new file may still let the file be
		// rewritten; any other failure would also stop the rewrite, after
		// it had emptied the earlier file.
		const bool folderClosed = errno == EACCES || errno == EPERM || errno == EROFS;
		return folderClosed ? writeInPlace(target, false) : 1;
	}
	struct stat made {};
	if (::fstat(fd, &made) != 0) {
		::close(fd);
		std::remove(temporary.c_str());
		return 1;
	}
	std::FILE* out = ::fdopen(fd, "wb");
	if (!out) {
		::close(fd);
		if (stillMade(temporary, made)) std::remove(temporary.c_str());
		return 1;
	}
	int status = writeState(out);
	// The file keeps the permissions it had, as when it was rewritten in place.
	if (exists && status == GSL_SUCCESS && ::fchmod(fd, st.st_mode & 07777) != 0) status = GSL_EFAILED;
	if (status == GSL_SUCCESS && ::fsync(fd) != 0) status = GSL_EFAILED;
	if (std::fclose(out) != 0 && status == GSL_SUCCESS) status = GSL_EFAILED;
	// Whatever has taken the temporary's name since (in a folder others may
	// write to) is neither moved into place nor removed.
	if (!stillMade(temporary, made)) return status == GSL_SUCCESS ? GSL_EFAILED : status;
	if (status == GSL_SUCCESS && std::rename(temporary.c_str(), target.c_str()) != 0) status = GSL_EFAILED;
	if (status != GSL_SUCCESS) std::remove(temporary.c_str());
	return status;
}

void freelotgen() {
	if (lotgen) gsl_rng_free(lotgen);
	lotgen = nullptr;
}

}  // namespace bwyn
