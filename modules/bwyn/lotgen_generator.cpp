#include "lotgen.h"
#include "lotgen_internal.h"

#include <fcntl.h>
#include <gsl/gsl_errno.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// A save that fails: why (for the line on standard error) and the status
// savelotgen returns.
struct SaveFailure {
	std::string why;
	int status;
};

// Statuses of a failed save: refused before anything was written, or a
// write or move that failed (GSL's "generic failure", as the library's own
// write reported it).
constexpr int REFUSED = 1;
constexpr int WRITE_FAILED = GSL_EFAILED;

[[noreturn]] void fail(std::string why, int status = REFUSED) {
	throw SaveFailure{std::move(why), status};
}

std::string describe(int error) {
	return std::strerror(error);
}

// A save that succeeded but left something to say.
void warn(const std::string& what) {
	std::fflush(stdout);
	std::cerr << "Warning: " << what << std::endl;
}

// A descriptor, closed with the object.
class Descriptor {
public:
	Descriptor() = default;
	explicit Descriptor(int fd) : fd(fd) {}
	~Descriptor() { reset(); }
	Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
	Descriptor& operator=(Descriptor&& other) noexcept {
		if (this != &other) {
			reset();
			fd = std::exchange(other.fd, -1);
		}
		return *this;
	}
	int get() const { return fd; }
	explicit operator bool() const { return fd >= 0; }
	// Closes it, returning the close's errno, or 0.
	[[nodiscard]] int close() {
		const int result = ::close(std::exchange(fd, -1));
		return result == 0 ? 0 : errno;
	}

private:
	void reset() {
		if (fd >= 0) ::close(fd);
		fd = -1;
	}
	int fd = -1;
};

// Writes the state block through fd: 0, or the errno of the write that
// failed. Its bytes are the library's own state (what gsl_rng_fwrite
// writes and loadlotgen reads back).
[[nodiscard]] int writeState(int fd) {
	const auto* bytes = static_cast<const char*>(gsl_rng_state(lotgen));
	const std::size_t size = gsl_rng_size(lotgen);
	for (std::size_t done = 0; done < size;) {
		const ssize_t n = ::write(fd, bytes + done, size - done);
		if (n < 0 && errno == EINTR) continue;
		if (n <= 0) return n < 0 ? errno : EIO;
		done += static_cast<std::size_t>(n);
	}
	return 0;
}

// As many links as the system follows in one name.
constexpr int MOST_LINKS = 40;

// Where the state of a save goes: a name in a folder held open, so that
// what the save looked at on the way is what it writes in, whatever is
// renamed or linked along the path afterwards.
struct SaveTarget {
	enum Kind {
		STAGED,      // a regular file, or none yet: written beside it and moved over it
		DIRECT,      // written directly: not a regular file (a device, a pipe)
		DESCRIPTOR,  // written directly, through the system's resolution of the link
	} kind = STAGED;
	Descriptor folder;       // O_PATH
	std::string folderName;  // as shown in messages: empty (the working folder) or ending in "/"
	std::string base;        // the name in the folder
	bool exists = false;     // and then what stood at base when looked at,
	struct stat earlier {};
	// held (O_PATH) while the save runs: its inode number cannot be given
	// to a file put in its place, which would pass for it.
	Descriptor held;

	std::string name() const { return folderName + base; }
};

[[nodiscard]] Descriptor openFolder(int at, const std::string& name, const std::string& shown, bool follow) {
	Descriptor folder(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
	if (!folder) fail("the folder " + shown + " cannot be opened (" + describe(errno) + ")");
	return folder;
}

// The parts of a name between its slashes, the last first; "." stands for
// a final slash (what precedes it must be a folder).
std::vector<std::string> partsOf(const std::string& name) {
	std::vector<std::string> parts;
	if (!name.empty() && name.back() == '/') parts.emplace_back(".");
	for (std::size_t end = name.size(); end > 0;) {
		const std::size_t slash = name.find_last_of('/', end - 1);
		const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
		if (begin < end) parts.push_back(name.substr(begin, end - begin));
		if (slash == std::string::npos) break;
		end = slash;
	}
	return parts;
}

// The shown name of the folder above `shown` (whose parts are folders, not
// links: the textual parent is the real one).
std::string parentShown(const std::string& shown) {
	if (shown == "/") return shown;
	if (shown.empty() || shown == "../" || shown.ends_with("/../")) return shown + "../";
	const std::size_t slash = shown.find_last_of('/', shown.size() - 2);
	return slash == std::string::npos ? std::string() : shown.substr(0, slash + 1);
}

bool onProc(int folder) {
	struct statfs system {};
	return ::fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// The rule of fs.protected_symlinks, applied whatever the system's
// setting: in a folder that is sticky and writable by others, a link is
// followed only when it belongs to the caller or to the folder's owner;
// else anyone could choose the file the save writes.
void refuseLinkOfOthers(int folder, const struct stat& link, const std::string& shown) {
	struct stat shared {};
	if (::fstat(folder, &shared) == 0 && (shared.st_mode & S_ISVTX) && (shared.st_mode & S_IWOTH) &&
		link.st_uid != ::geteuid() && link.st_uid != shared.st_uid)
		fail("the link " + shown + " belongs to another user (uid " + std::to_string(link.st_uid) +
			") in a folder all may write to (sticky), where the links of others are not followed");
}

// Follows fname part by part as the system would, every link on the way
// under the rule above, and at most MOST_LINKS of them. A link that leads
// to no file within them is refused, not replaced. A link on the proc file
// system (/dev/stdout, /dev/fd/N) stands for an open descriptor and its
// text ("pipe:[N]", "/x/gone (deleted)") is no path: the system's own
// resolution of it is taken.
SaveTarget saveTarget(const std::string& fname) {
	if (fname.empty()) fail("the name is empty");
	std::vector<std::string> left = partsOf(fname);
	const bool absolute = fname[0] == '/';
	const std::string start = absolute ? "/" : ".";
	SaveTarget t;
	t.folder = openFolder(AT_FDCWD, start, start, true);
	// The working folder is shown as no folder at all.
	if (absolute) t.folderName = start;
	int links = 0;
	while (!left.empty()) {
		const std::string part = std::move(left.back());
		left.pop_back();
		const bool last = left.empty();
		const std::string shown = t.folderName + part;
		if (part == "." || part == "..") {
			if (part == "..") {
				t.folder = openFolder(t.folder.get(), part, shown, false);
				t.folderName = parentShown(t.folderName);
			}
			if (last) fail("it is a folder");
			continue;
		}
		struct stat st {};
		if (::fstatat(t.folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
			const int error = errno;
			if (error == ENOENT && last) {
				t.base = part;
				return t;
			}
			fail((last ? std::string("it") : "the folder " + shown) + " cannot be looked at (" + describe(error) + ")");
		}
		if (S_ISLNK(st.st_mode) && onProc(t.folder.get())) {
			if (last) {
				t.kind = SaveTarget::DESCRIPTOR;
				t.base = part;
				return t;
			}
			t.folder = openFolder(t.folder.get(), part, shown, true);
			t.folderName = shown + "/";
			continue;
		}
		if (S_ISLNK(st.st_mode)) {
			if (++links > MOST_LINKS)
				fail("the link " + fname + " leads to no file within the " + std::to_string(MOST_LINKS) +
					" links the system follows");
			refuseLinkOfOthers(t.folder.get(), st, shown);
			char named[PATH_MAX];
			const ssize_t length = ::readlinkat(t.folder.get(), part.c_str(), named, sizeof named);
			if (length <= 0 || static_cast<std::size_t>(length) >= sizeof named) fail("the link " + shown + " cannot be read");
			const std::string text(named, static_cast<std::size_t>(length));
			const std::vector<std::string> parts = partsOf(text);
			left.insert(left.end(), parts.begin(), parts.end());
			if (text[0] == '/') {
				t.folder = openFolder(AT_FDCWD, "/", "/", true);
				t.folderName.assign(1, '/');
			}
			continue;
		}
		if (last) {
			if (S_ISDIR(st.st_mode)) fail("it is a folder");
			t.kind = S_ISREG(st.st_mode) ? SaveTarget::STAGED : SaveTarget::DIRECT;
			t.base = part;
			t.exists = true;
			t.held = Descriptor(::openat(t.folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
			if (!t.held || ::fstat(t.held.get(), &t.earlier) != 0 || (t.earlier.st_mode & S_IFMT) != (st.st_mode & S_IFMT))
				fail("it changed while it was looked at");
			return t;
		}
		if (!S_ISDIR(st.st_mode)) fail(shown + " is not a folder");
		t.folder = openFolder(t.folder.get(), part, shown, false);
		t.folderName = shown + "/";
	}
	fail("it is a folder");
}

// Would a write of the earlier file itself be refused (its mode, its
// owner, a read-only file system)? Such a file is not replaced either: the
// move would take from its owner a file the caller may only read.
bool mayNotWrite(const SaveTarget& t) {
	const int fd = ::openat(t.folder.get(), t.base.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
	if (fd >= 0) {
		::close(fd);
		return false;
	}
	return errno == EACCES || errno == EPERM || errno == EROFS;
}

// Holds this process the capability to act as the owner of any file
// (root's CAP_FOWNER), which the sticky folder's rule gives way to?
bool mayActForAnyOwner() {
	__user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
	if (::syscall(SYS_capget, &header, data) != 0) return false;
	return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// In a sticky folder a file may be replaced or removed only by its owner,
// the folder's owner, or a process that may act as any owner; its mode may
// still let others write it. The move over such a file failed after the
// whole save had been written, and a save that must fail fails first. A
// sticky folder the caller may not write is no matter: no temporary is made
// there, the file is written in place.
void refuseUnreplaceable(const SaveTarget& t) {
	struct stat folder {};
	if (::fstat(t.folder.get(), &folder) != 0 || !(folder.st_mode & S_ISVTX)) return;
	const uid_t caller = ::geteuid();
	if (t.earlier.st_uid == caller || folder.st_uid == caller || mayActForAnyOwner()) return;
	if (::faccessat(t.folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return;
	fail("the earlier file " + t.name() + " belongs to another user (uid " + std::to_string(t.earlier.st_uid) +
		") in a sticky folder, where only its owner, the folder's owner or root may replace it; it is left as it is");
}

// A state of `size` bytes written from the start of a file would pass the
// file-size limit: the write would be cut short, or the host ended by
// SIGXFSZ, part way.
void refuseAboveSizeLimit(std::size_t size, const std::string& left) {
	rlimit limit {};
	if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || size <= limit.rlim_cur) return;
	fail("the state takes " + std::to_string(size) + " bytes, above the file-size limit of " +
		std::to_string(limit.rlim_cur) + " bytes; " + left);
}

// Would the file open at fd, emptied and given `size` bytes, find the room
// on its file system? Its own blocks come free when it is emptied; the
// blocks kept for the administrator are counted as taken even for root.
// File systems that give no figures (no blocks at all) are taken at their
// word.
void refuseWithoutRoom(int fd, const struct stat& file, std::size_t size, const std::string& left) {
	struct statvfs system {};
	if (::fstatvfs(fd, &system) != 0 || system.f_blocks == 0 || system.f_frsize == 0) return;
	const unsigned long long unit = system.f_frsize;
	const unsigned long long needed = (size + unit - 1) / unit * unit;
	const unsigned long long reserved = system.f_bfree > system.f_bavail ? (system.f_bfree - system.f_bavail) * unit : 0;
	const unsigned long long freed = system.f_bfree * unit + static_cast<unsigned long long>(file.st_blocks) * 512;
	const unsigned long long room = freed > reserved ? freed - reserved : 0;
	if (needed <= room) return;
	fail("the state takes " + std::to_string(size) + " bytes, and its file system has room for " + std::to_string(room) +
		"; " + left);
}

// Writes the state into the file itself (no temporary). follow: the name
// may be a link the system resolves (one naming an open descriptor);
// otherwise a link put at the name since it was looked at is not written
// through. A regular file is emptied only once the state is known to fit.
void writeInPlace(const SaveTarget& t, bool follow) {
	Descriptor fd(::openat(t.folder.get(), t.base.c_str(),
		O_WRONLY | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW)));
	if (!fd) fail("it cannot be opened for writing (" + describe(errno) + ")");
	struct stat file {};
	if (::fstat(fd.get(), &file) != 0) fail("it cannot be looked at (" + describe(errno) + ")");
	const bool regular = S_ISREG(file.st_mode);
	if (regular) {
		const std::string left = "the file is left as it is";
		const std::size_t size = gsl_rng_size(lotgen);
		refuseAboveSizeLimit(size, left);
		refuseWithoutRoom(fd.get(), file, size, left);
		if (::ftruncate(fd.get(), 0) != 0) fail("it cannot be emptied (" + describe(errno) + "); it is left as it is");
	}
	const std::string lost = regular ? "; the earlier state in it is lost" : "";
	if (const int error = writeState(fd.get())) fail("the write failed (" + describe(error) + ")" + lost, WRITE_FAILED);
	if (const int error = fd.close()) fail("the write failed at the close (" + describe(error) + ")" + lost, WRITE_FAILED);
}

// Does name in folder still stand for file (the same inode)?
bool holds(int folder, const std::string& name, const struct stat& file) {
	struct stat now {};
	return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == file.st_dev &&
		now.st_ino == file.st_ino;
}

// The name the temporary of target takes at the given attempt (from 0):
// ".lotgen-<pid>-" before the target's name first, then, where that name
// is taken or too long, ".lotgen-<pid>-<attempt>-" before as much of the
// end of the name as the folder's name limit and PATH_MAX leave room for
// (a name near the limit would otherwise have no temporary; within
// PATH_MAX, a temporary left behind can be named). Empty where not even
// the prefix fits.
std::string temporaryName(const SaveTarget& t, int attempt) {
	const long limit = ::fpathconf(t.folder.get(), _PC_NAME_MAX);
	const std::size_t nameLimit = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
	// Room for the name within PATH_MAX, its terminating NUL included.
	const std::size_t folderLength = t.folderName.size();
	const std::size_t pathRoom = folderLength < PATH_MAX - 1 ? PATH_MAX - 1 - folderLength : 0;
	const std::size_t room = std::min(nameLimit, pathRoom);
	const std::string& base = t.base;
	const std::string prefix = ".lotgen-" + std::to_string(::getpid()) + "-";
	if (attempt == 0 && prefix.size() + base.size() <= room) return prefix + base;
	const std::string numbered = prefix + std::to_string(attempt) + "-";
	if (numbered.size() > room) return {};
	return numbered + base.substr(base.size() - std::min(base.size(), room - numbered.size()));
}

// Opens a new temporary file beside the target, never through a name that
// exists (a link planted there is neither written through nor removed):
// a name that is taken gives way to the next. The descriptor, or none with
// errno set; ENAMETOOLONG when no temporary name fits.
[[nodiscard]] Descriptor openTemporary(const SaveTarget& t, std::string& temporary) {
	// Each taken name is one planted or left by a run killed outright
	// whose process number this one has; a hundred is beyond chance.
	for (int attempt = 0; attempt < 100; ++attempt) {
		temporary = temporaryName(t, attempt);
		if (temporary.empty()) {
			errno = ENAMETOOLONG;
			return Descriptor();
		}
		Descriptor fd(::openat(t.folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
		if (fd || errno != EEXIST) return fd;
	}
	return Descriptor();
}

// The temporary this save made, and the file it made there: removed by
// the save when it fails (only while its name still holds that file), and
// named in the message when it cannot be. The file is held open until the
// save ends: its inode number cannot be given to a file put at its name
// (a racer's link made just after it took the temporary away), which
// would pass for it.
class Temporary {
public:
	Temporary(const SaveTarget& t, std::string name, const struct stat& made, Descriptor held) :
		target(t), base(std::move(name)), made(made), held(std::move(held)) {}

	const std::string& name() const { return base; }
	std::string shown() const { return target.folderName + base; }
	const struct stat& file() const { return made; }
	bool inPlace() const { return holds(target.folder.get(), base, made); }

	// Takes the temporary away; what to add to the failure's message.
	std::string remove() const {
		if (!inPlace())
			return "; what stands at its temporary's name " + shown() + " is not the file it made, and is left alone";
		if (::unlinkat(target.folder.get(), base.c_str(), 0) != 0)
			return "; its temporary " + shown() + " could not be removed (" + describe(errno) + ")";
		return {};
	}

private:
	const SaveTarget& target;
	std::string base;
	struct stat made;
	Descriptor held;
};

// Errors of renameat2 on file systems (or systems) that have no such
// move: a plain rename, which can be neither kept from replacing nor
// undone, takes its place.
bool noRenameFlags(int error) {
	return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

// After a move in which something else than the temporary reached the
// target: a name was put at the temporary's since its last look (a link, in
// a folder others may write to). Puts back what stood at the target, by the
// same move the other way; what to add to the failure's message.
std::string undoMove(const SaveTarget& t, const Temporary& temporary) {
	const int folder = t.folder.get();
	if (t.exists) {
		if (::renameat2(folder, temporary.name().c_str(), folder, t.base.c_str(), RENAME_EXCHANGE) == 0 &&
			holds(folder, t.base, t.earlier))
			return "; the earlier file is back in place, and what took the temporary's name is left at " +
				temporary.shown();
		return "; the earlier file could not be put back: what now stands at " + t.name() + " is not the file this save wrote";
	}
	if (::renameat2(folder, t.base.c_str(), folder, temporary.name().c_str(), RENAME_NOREPLACE) == 0)
		return "; it is taken back to " + temporary.shown() + " and left there, and " + t.name() + " is missing as before";
	return "; it is left at " + t.name() + " (" + describe(errno) + ")";
}

// Moves the temporary over the target, and checks that what reached the
// target is the file the save wrote. An earlier file is swapped with the
// temporary (one atomic move that can be made again backwards), and its
// old name removed after; a missing target is never replaced by the move.
void moveIntoPlace(const SaveTarget& t, const Temporary& temporary) {
	const int folder = t.folder.get();
	const std::string swappedOut = "what took the place of its temporary " + temporary.shown() +
		" between the save's last look and its move reached " + t.name();
	if (!temporary.inPlace())
		fail("its temporary " + temporary.shown() + " was replaced by another file; that file is left alone, and " +
			t.name() + " as it was", WRITE_FAILED);
	const unsigned how = t.exists ? RENAME_EXCHANGE : RENAME_NOREPLACE;
	bool undoable = true;
	if (::renameat2(folder, temporary.name().c_str(), folder, t.base.c_str(), how) != 0) {
		const int error = errno;
		if (!noRenameFlags(error)) {
			const std::string why = error == EEXIST ? "a file was put at its name while the save was written, and is left alone"
			                      : t.exists && error == ENOENT ? "the earlier file was taken away while the save was written"
			                                                    : "the move of its temporary over it failed (" + describe(error) + ")";
			fail(why + temporary.remove(), WRITE_FAILED);
		}
		if (::renameat(folder, temporary.name().c_str(), folder, t.base.c_str()) != 0) {
			const int plain = errno;
			fail("the move of its temporary over it failed (" + describe(plain) + ")" + temporary.remove(), WRITE_FAILED);
		}
		undoable = false;
	}
	if (!holds(folder, t.base, temporary.file()))
		fail(swappedOut + (undoable ? undoMove(t, temporary)
		                            : "; this file system cannot swap names, so the move cannot be undone: " + t.name() +
		                                  " is left as the move made it"),
			WRITE_FAILED);
	if (!undoable || !t.exists) return;
	// The earlier file now stands at the temporary's name.
	if (!holds(folder, temporary.name(), t.earlier)) {
		warn("the generator was saved to " + t.name() + ", but what now stands at " + temporary.shown() +
			", where the earlier file was moved, is not that file; it is left there");
		return;
	}
	if (::unlinkat(folder, temporary.name().c_str(), 0) != 0)
		warn("the generator was saved to " + t.name() + ", but the earlier file, moved to " + temporary.shown() +
			", could not be removed (" + describe(errno) + ")");
}

// Writes the state to a new temporary file beside the target and moves it
// over the target only when whole, so a save cut short (full disk,
// file-size limit) leaves the earlier state.
void saveStaged(const SaveTarget& t) {
	if (t.exists) {
		if (mayNotWrite(t))
			fail("the earlier file " + t.name() + " may not be written by this process, and is left as it is");
		refuseUnreplaceable(t);
	}
	refuseAboveSizeLimit(gsl_rng_size(lotgen), t.exists ? "the earlier file is left as it is" : "nothing is written");
	std::string name;
	Descriptor fd = openTemporary(t, name);
	if (!fd) {
		const int error = errno;
		// A folder that takes no new file may still let the file be
		// rewritten; any other failure would also stop the rewrite, after
		// it had emptied the earlier file.
		const bool folderClosed = error == EACCES || error == EPERM || error == EROFS;
		if (folderClosed && t.exists) return writeInPlace(t, false);
		fail(error == ENAMETOOLONG ? "no name for a temporary file fits beside it"
		                           : "no temporary file can be made beside it (" + describe(error) + ")");
	}
	struct stat made {};
	Descriptor held(::dup(fd.get()));
	if (!held || ::fstat(fd.get(), &made) != 0) {
		const int error = errno;
		const std::string shown = t.folderName + name;
		if (::unlinkat(t.folder.get(), name.c_str(), 0) != 0)
			fail("its temporary " + shown + " cannot be looked at (" + describe(error) + ") nor removed", WRITE_FAILED);
		fail("its temporary " + shown + " cannot be looked at (" + describe(error) + ")", WRITE_FAILED);
	}
	const Temporary temporary(t, name, made, std::move(held));
	const std::string kept = t.exists ? "; the earlier file is left as it was" : "";
	int error = writeState(fd.get());
	// The file keeps the permissions it had, as when it was rewritten in place.
	if (!error && t.exists && ::fchmod(fd.get(), t.earlier.st_mode & 07777) != 0) error = errno;
	if (!error && ::fsync(fd.get()) != 0) error = errno;
	if (const int closed = fd.close(); !error) error = closed;
	if (error)
		fail("the write of its temporary " + temporary.shown() + " failed (" + describe(error) + ")" + kept + temporary.remove(),
			WRITE_FAILED);
	moveIntoPlace(t, temporary);
}

void save(const std::string& fname) {
	if (!lotgen) fail("there is no generator (call makelotgen or loadlotgen first)");
	const SaveTarget t = saveTarget(fname);
	switch (t.kind) {
	case SaveTarget::STAGED: return saveStaged(t);
	// A device, a pipe or a descriptor holds no earlier state to keep.
	case SaveTarget::DIRECT: return writeInPlace(t, false);
	case SaveTarget::DESCRIPTOR: return writeInPlace(t, true);
	}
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
	try {
		save(fname);
		return 0;
	} catch (const SaveFailure& failure) {
		std::fflush(stdout);
		std::cerr << "Can't save the generator to " << fname << ": " << failure.why << std::endl;
		return failure.status;
	}
}

void freelotgen() {
	if (lotgen) gsl_rng_free(lotgen);
	lotgen = nullptr;
}

}  // namespace bwyn
