#include "utils/staged_outputs.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <dirent.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "utils/futils.h"
#include "utils/stream_codec.h"
#include "utils/sutils.h"

namespace staged_outputs {

namespace {

// The descriptors the process may open (ulimit -n): the soft limit, which
// raiseDescriptorLimit lifts to the hard one at the start.
rlim_t descriptorLimit() {
	struct rlimit limit {};
	if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<int>::max();
	return limit.rlim_cur;
}

// Of those, the ones kept for the run's own work (its inputs, the log and
// the reports, the outputs being written, the folders of a link walk).
rlim_t descriptorReserve(rlim_t limit) { return std::min<rlim_t>(64, limit / 2); }

// The descriptors open now, the count's own folder not included.
rlim_t openDescriptors() {
	rlim_t open = 0;
	if (DIR* folder = ::opendir("/proc/self/fd")) {
		while (const dirent* entry = ::readdir(folder))
			if (entry->d_name[0] != '.') open++;
		::closedir(folder);
		return open - 1;
	}
	const rlim_t last = std::min<rlim_t>(descriptorLimit(), 1 << 16);
	for (rlim_t fd = 0; fd < last; fd++)
		if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) open++;
	return open;
}

// The descriptors open when the run began (its standard streams, and any
// its parent left open), counted once, first thing: they take from the
// limit as the run's own do.
rlim_t openAtStart() {
	static const rlim_t open = openDescriptors();
	return open;
}

// What the run may hold on its files: the limit less the descriptors open
// when it began and the reserve.
rlim_t descriptorBudget(rlim_t limit) {
	const rlim_t taken = openAtStart() + descriptorReserve(limit);
	return limit > taken ? limit - taken : 0;
}

// A descriptor held on a file of the run while the run knows it: a file
// system gives an inode number to a new file only once no name and no
// descriptor holds the old one. Every file of the run is held, up to the
// limit less the reserve.
class held_file {
public:
	held_file() = default;
	held_file(held_file&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
	held_file& operator=(held_file&& other) noexcept {
		std::swap(fd, other.fd);
		return *this;
	}
	~held_file() {
		if (fd < 0) return;
		::close(fd);
		held--;
	}
	// Takes `descriptor` (closed when it cannot be held).
	static held_file take(int descriptor) {
		if (descriptor >= 0 && spare()) return held_file(descriptor);
		if (descriptor >= 0) ::close(descriptor);
		return held_file();
	}
	bool holding() const { return fd >= 0; }
	static bool spare() { return count() < descriptorBudget(descriptorLimit()); }
	static rlim_t count() { return static_cast<rlim_t>(held.load()); }

private:
	explicit held_file(int descriptor) : fd(descriptor) { held++; }
	static inline std::atomic<long> held{0};
	int fd = -1;
};

// The file system's handle of what `at` names from `folder` (with
// AT_EMPTY_PATH, the descriptor's own file; a link not followed): its type
// and bytes. Empty where the file system gives none. Asked for
// identification alone first (which some file systems give where no
// other), then as a kernel before that flag knows it.
std::string handleOf(int folder, const char* at, int flags) {
	constexpr int for_identification = 0x200;  // AT_HANDLE_FID
	alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ];
	auto* handle = reinterpret_cast<file_handle*>(buffer);
	for (const int identification : {for_identification, 0}) {
		handle->handle_bytes = MAX_HANDLE_SZ;
		int mount = 0;
		if (::name_to_handle_at(folder, at, handle, &mount, flags | identification) == 0) {
			std::string text(reinterpret_cast<const char*>(&handle->handle_type), sizeof handle->handle_type);
			text.append(reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes);
			return text;
		}
		if (errno != EINVAL) break;
	}
	return std::string();
}

}  // namespace

bool lastingHandle(const std::string& handle) {
	int type = 0;
	if (handle.size() < sizeof type) return false;
	std::memcpy(&type, handle.data(), sizeof type);
	const size_t bytes = handle.size() - sizeof type;
	// The kernel's own layouts: the inode number (32 or 64 bits), then its
	// generation, which a file system that keeps none leaves at 0: such a
	// handle is the inode number again, and a new file may take it.
	size_t generation = 0;
	if ((type == 1 || type == 2) && bytes >= 8) generation = 4;       // 32-bit inode number
	else if ((type == 0x81 || type == 0x82) && bytes >= 12) generation = 8;  // 64-bit inode number
	else return bytes > 0;
	uint32_t value = 0;
	std::memcpy(&value, handle.data() + sizeof type + generation, sizeof value);
	return value != 0;
}

namespace {

// The handle of the open file `fd` when it stays the file's for the file's
// life; empty otherwise. A FUSE file system's handle is the number its
// daemon gives the node, and a new one comes once the kernel forgets the
// inode (memory pressure, any time): no handle there. VORSKEN_TEST_NO_HANDLE
// makes every file system give none, as where the system refuses handles.
std::string lastingHandleOf(int fd) {
	const char* refused_text = std::getenv("VORSKEN_TEST_NO_HANDLE");
	const bool refused = refused_text && *refused_text;
	constexpr long fuse_magic = 0x65735546;
	struct statfs fs {};
	if (refused || ::fstatfs(fd, &fs) != 0 || static_cast<long>(fs.f_type) == fuse_magic) return std::string();
	std::string handle = handleOf(fd, "", AT_EMPTY_PATH);
	return lastingHandle(handle) ? handle : std::string();
}

// A descriptor that keeps the regular file open as `path` (O_PATH) open
// for reading or writing, changing nothing: on FUSE a path descriptor
// keeps the kernel's node but not the daemon's file, whose inode number
// then goes to the next file made. -1 when neither can be had, with errno
// EMFILE or ENFILE where a limit of descriptors refused it, else 0.
int openedAgain(int path, const struct stat& as) {
	const std::string self = "/proc/self/fd/" + std::to_string(path);
	int shortage = 0;
	for (const int access : {O_RDONLY, O_WRONLY}) {
		const int fd = ::open(self.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		if (fd < 0 && (errno == EMFILE || errno == ENFILE)) shortage = errno;
		if (fd < 0) continue;
		if (struct stat st {}; ::fstat(fd, &st) == 0 && st.st_dev == as.st_dev && st.st_ino == as.st_ino) return fd;
		::close(fd);
	}
	errno = shortage;
	return -1;
}

// Where the descriptors the run may hold on its files come from, as words:
// "the limit of 200, ulimit -n, less 3 open when the run began and 64 for
// its own work".
std::string budgetText(rlim_t limit) {
	return "the limit of " + std::to_string(limit) + ", ulimit -n, less " + std::to_string(openAtStart()) + " open when the run began and " +
	       std::to_string(descriptorReserve(limit)) + " for its own work";
}

// Why a file of the run could not be told apart from a file made later at
// its name, to follow a colon: every descriptor the run may hold on its
// files is held, and the file system gives no lasting handle.
std::string shortfall() {
	const rlim_t limit = descriptorLimit();
	return "the run holds a descriptor on each file it writes under a name of its own or keeps beside an output, and the " +
	       std::to_string(descriptorBudget(limit)) + " it may hold (" + budgetText(limit) +
	       ") are taken, where the file system gives no lasting handle to tell the file apart instead; a higher limit lets the run go on";
}

// A descriptor refused with `error`, as words to follow a colon: for a
// limit of descriptors, what holds them.
std::string refusedDescriptor(int error) {
	std::string text = std::strerror(error);
	if (error == EMFILE)
		text += ": the limit of " + std::to_string(descriptorLimit()) + " descriptors (ulimit -n) is reached, with " + std::to_string(openAtStart()) +
		        " open when the run began and " + std::to_string(held_file::count()) + " held on the files of the run; a higher limit lets the run go on";
	else if (error == ENFILE)
		text += ": the system's limit of open files is reached";
	return text;
}

// What tells a file of the run (a staged file, a kept earlier file) from a
// file made at its name after it was removed, which may take the freed
// inode number: its device, inode and type, with a descriptor held open
// on it, so that its inode number stays its own. Past the descriptors the
// run may hold, the file system's handle of it stands in, where it lasts;
// where neither can be had, it cannot be told apart (told() is false) and
// the run does not go on with it.
class file_mark {
public:
	file_mark() = default;
	// The open file `fd`.
	static file_mark of(int fd) {
		file_mark mark = read(fd);
		const bool spare = held_file::spare();
		const int copy = spare ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
		if (copy < 0 && spare) mark.failure = errno;
		mark.keep(copy, fd);
		return mark;
	}
	// The file at `name` itself (a link there not followed).
	static file_mark at(const std::string& name) {
		// What is noted is what the descriptor holds.
		const int path = ::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
		if (path < 0) {
			// No descriptor at all: device and inode as the name shows them,
			// so that the file is still put back or removed, and why.
			file_mark mark;
			mark.failure = errno;
			if (struct stat st {}; ::lstat(name.c_str(), &st) == 0) mark.note(st);
			return mark;
		}
		file_mark mark = read(path);
		struct stat st {};
		int open = -1;
		if (mark.kind == S_IFREG && ::fstat(path, &st) == 0 && (open = openedAgain(path, st)) < 0)
			// Short of descriptors, the path descriptor is no stand-in (on
			// FUSE it keeps no inode number): the handle is, where it lasts.
			mark.failure = errno;
		mark.keep(open >= 0 ? open : mark.failure ? -1 : path, path);
		if (open >= 0 || mark.failure) ::close(path);
		return mark;
	}
	bool told() const { return known && (held.holding() || !handle.empty()); }
	// Why the file is not told apart, to follow a colon; the error that
	// refused a descriptor on it (0: none was left to hold).
	std::string why() const { return failure ? refusedDescriptor(failure) : shortfall(); }
	int failed() const { return failure; }
	mode_t type() const { return kind; }
	// The file at `name` (a link there not followed), or open as `fd`, is
	// this one.
	bool isAt(const std::string& name) const {
		file_mark now;
		struct stat st {};
		if (!known || ::lstat(name.c_str(), &st) != 0) return false;
		now.note(st);
		if (!held.holding() && !handle.empty()) now.handle = handleOf(AT_FDCWD, name.c_str(), 0);
		return same(now);
	}
	bool isOpen(int fd) const {
		file_mark now = read(fd);
		if (!held.holding() && !handle.empty()) now.handle = handleOf(fd, "", AT_EMPTY_PATH);
		return same(now);
	}

private:
	static file_mark read(int fd) {
		file_mark mark;
		if (struct stat st {}; ::fstat(fd, &st) == 0) mark.note(st);
		return mark;
	}
	void note(const struct stat& st) {
		known = true;
		device = st.st_dev;
		inode = st.st_ino;
		kind = st.st_mode & S_IFMT;
	}
	// Holds `fd` (taken) on this file while descriptors are spare; past
	// them, notes the lasting handle of the file open as `of`.
	void keep(int fd, int of) {
		if (known && fd >= 0 && held_file::spare()) {
			held = held_file::take(fd);
			return;
		}
		if (known) handle = lastingHandleOf(of);
		if (fd >= 0) ::close(fd);
	}
	// Without a descriptor or a handle (a file moved aside that could be
	// neither): device and inode alone, the best left to go by.
	bool same(const file_mark& now) const {
		return known && now.known && now.device == device && now.inode == inode && now.kind == kind &&
		       (held.holding() || handle.empty() || now.handle == handle);
	}
	bool known = false;
	int failure = 0;  // why no descriptor could be had on it, when one could not
	dev_t device = 0;
	ino_t inode = 0;
	mode_t kind = 0;
	held_file held;      // keeps the inode number the file's own
	std::string handle;  // past the descriptors: its lasting handle, if any
};

struct staged_file {
	std::string final_name;  // as the run names it: the messages say this
	std::string target;      // what it reaches through its links: the move goes there
	std::string temporary;
	file_mark mark;  // the temporary as made: only this file is moved or removed
};

// The regular file at `name` is the run's file of `mark`.
bool holds(const std::string& name, const file_mark& mark) { return mark.type() == S_IFREG && mark.isAt(name); }

// The staged file is still the file the run made at its name.
bool ownFile(const staged_file& f) { return holds(f.temporary, f.mark); }

// The file moved to the final name is the one the run made.
bool movedOwn(const staged_file& f) { return holds(f.target, f.mark); }

struct registry {
	std::mutex lock;
	bool on = false;
	bool moving = false;              // the moves have begun: the outputs are the run's from here on
	std::vector<staged_file> files;   // [staged]
	std::vector<std::string> refused; // files whose writing failed unreported
	std::vector<std::string> placed;  // [moved] final names, once every move succeeded
	std::string left;                 // the kept names that a commit that succeeded could not remove
};

// Never destroyed: the signal thread may still wait on the lock while the
// process exits.
registry& state() {
	static registry* r = new registry;
	return *r;
}

const std::string& runPrefix() {
	static const std::string prefix = ".vorsken-" + std::to_string(::getpid());
	return prefix;
}

// The longest path the system takes, without its final NUL.
constexpr size_t path_limit = PATH_MAX - 1;
// Names of the run tried for one file before giving up, and the widest
// number of a file that namesNeed answers for.
constexpr size_t attempts = 100;
constexpr size_t widest_number = 999999;

// A name of this run beside `file`: the run's prefix and `mark` before its
// name. A name that this would push past the folder's limit, or a path
// past the system's, keeps the end of its name (the ending) behind the
// file's `number` in the registry, which keeps the cut names apart; so
// does every `attempt` after the first, made when the name before it was
// taken. Empty when not even the number fits beside the folder.
std::string runName(const std::string& file, const char* mark, size_t number, size_t attempt = 0) {
	const std::string folder = futils::folderOf(file);
	const std::string base = file.substr(folder.size());
	const std::string prefix = runPrefix() + mark;
	const size_t limit = std::min(futils::nameLimit(folder), folder.size() < path_limit ? path_limit - folder.size() : 0);
	if (attempt == 0 && prefix.size() + base.size() <= limit) return folder + prefix + base;
	std::string numbered = prefix + std::to_string(number);
	if (attempt > 0) numbered += '.' + std::to_string(attempt);
	numbered += '-';
	if (numbered.size() > limit) return std::string();
	return folder + numbered + base.substr(base.size() - std::min(base.size(), limit - numbered.size()));
}

// Makes a new file of this run beside `file`, never through a name that is
// taken (a planted link included): the first free name of runName. The
// descriptor of the new file, and its name in `name`; -1 when none can be
// made.
int openRunFile(const std::string& file, const char* mark, size_t number, std::string& name) {
	for (size_t attempt = 0; attempt < attempts; attempt++) {
		name = runName(file, mark, number, attempt);
		if (name.empty()) {
			errno = ENAMETOOLONG;
			return -1;
		}
		if (const int fd = futils::openNew(name); fd >= 0 || errno != EEXIST) return fd;
	}
	return -1;
}

// create() with the registry's lock held. Where `file` is written
// directly, sets `direct` and opens nothing: that open may wait (a FIFO
// waits for its reader), and is made without the lock.
int createHeld(registry& r, const std::string& file, bool& direct) {
	direct = !r.on;
	if (direct) return -1;
	for (const staged_file& f : r.files) {
		if (f.final_name != file) continue;
		// Opened again by its name, which is only followed to the file the
		// run made: no link, no new file.
		const int fd = ::open(f.temporary.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
		if (fd >= 0 && f.mark.isOpen(fd)) return fd;
		if (fd >= 0) ::close(fd);
		errno = EEXIST;
		return -1;
	}
	const link_walk walk = futils::followLinks(file);
	if (!walk.refusal.empty()) {
		errno = ELOOP;
		return -1;
	}
	struct stat st {};
	direct = walk.descriptor || (::stat(walk.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
	if (direct) return -1;
	staged_file staged;
	staged.final_name = file;
	staged.target = walk.target;
	const int fd = openRunFile(walk.target, "-", r.files.size(), staged.temporary);
	if (fd < 0) return fd;
	if (::fstat(fd, &st) != 0) {
		const int error = errno;
		::close(fd);
		::unlink(staged.temporary.c_str());
		errno = error;
		return -1;
	}
	staged.mark = file_mark::of(fd);
	if (!staged.mark.told()) {
		// No handle, and no descriptor left to hold: a file made at its name
		// after a removal could pass for it. The run needs more descriptors.
		const int error = staged.mark.failed() ? staged.mark.failed() : EMFILE;
		::close(fd);
		::unlink(staged.temporary.c_str());
		errno = error;
		return -1;
	}
	r.files.push_back(std::move(staged));
	return fd;
}

// Names of the run that could not be removed ("[name] (reason)"), for the
// message that ends the run: never left behind without a word.
std::string leftText(const std::vector<std::string>& left) {
	if (left.empty()) return std::string();
	return "; " + sutils::joined(left) + (left.size() == 1 ? ", a name made by the run, could not be removed" : ", names made by the run, could not be removed");
}

// Removes a name of the run, when it still holds the file the run made
// there; notes it in `left` when the removal fails.
void removeOwn(const std::string& name, const file_mark& mark, std::vector<std::string>& left) {
	if (!mark.isAt(name)) return;
	if (::unlink(name.c_str()) != 0 && errno != ENOENT) left.push_back("[" + name + "] (" + std::strerror(errno) + ")");
}

std::vector<std::string> removeStaged(registry& r, size_t from = 0) {
	std::vector<std::string> left;
	for (size_t k = from; k < r.files.size(); k++) removeOwn(r.files[k].temporary, r.files[k].mark, left);
	r.files.clear();
	return left;
}

// What stood at a final name before its move.
struct earlier_file {
	bool existed = false;
	bool folder = false;  // a folder: not kept, and its move fails
	std::string kept;  // its name while the moves run; empty when it could not be kept
	std::string why;   // why it could not be kept
	bool aside = false;  // kept by moving it: nothing is at the final name until the move
	// The earlier file as kept: only this file is put back or removed (a
	// link put at the final name after its links were followed is kept as
	// a link).
	file_mark mark;
};

// Moves `from` to `to` unless `to` is taken.
bool renameNew(const std::string& from, const std::string& to) {
	if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
	// A file system that cannot promise it: the name is tested first.
	if (errno != EINVAL && errno != ENOSYS) return false;
	struct stat st {};
	if (::lstat(to.c_str(), &st) == 0) {
		errno = EEXIST;
		return false;
	}
	return std::rename(from.c_str(), to.c_str()) == 0;
}

// Keeps the file at `target` under a new name of the run: a second link to
// it, so that the final name never goes missing, or, where the file system
// has no hard links, the file itself moved aside. A name that is taken is
// never replaced: the next one is tried. The kept file is noted
// (file_mark) as it stands at the kept name.
earlier_file keep(const std::string& target, size_t number) {
	earlier_file earlier;
	struct stat st {};
	earlier.existed = ::lstat(target.c_str(), &st) == 0;
	earlier.folder = earlier.existed && S_ISDIR(st.st_mode);
	if (!earlier.existed || earlier.folder) return earlier;
	for (size_t attempt = 0; attempt < attempts; attempt++) {
		const std::string name = runName(target, ".earlier-", number, attempt);
		if (name.empty()) {
			earlier.why = std::strerror(ENAMETOOLONG);
			return earlier;
		}
		if (::link(target.c_str(), name.c_str()) == 0 || (errno != EEXIST && (earlier.aside = renameNew(target, name)))) {
			earlier.kept = name;
			earlier.mark = file_mark::at(name);
			// A second name that could not be told from a file made at it
			// later is no safe keeping: taken back, and the moves refused. A
			// file moved aside stays kept, as it is the only name left of it.
			if (!earlier.mark.told() && !earlier.aside) {
				if (struct stat now {}; ::lstat(name.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) ::unlink(name.c_str());
				earlier.kept.clear();
				earlier.why = earlier.mark.why();
			}
			return earlier;
		}
		if (errno != EEXIST) {
			earlier.why = std::strerror(errno);
			return earlier;
		}
	}
	earlier.why = "every name of the run beside it was taken";
	return earlier;
}

// How a put back, or a release, went.
enum class outcome {
	done,          // the earlier file is back, or there was none and nothing is left
	failed,        // the earlier file could not be put back; it stays at its kept name
	kept_replaced, // another file stands at the kept name: neither it nor the output was touched
	foreign,       // a file put at the kept name while it moved went to the final name
	other,         // the final name holds neither the run's file nor the earlier one: left alone
};

// Puts back what stood at the final name of `f`: the kept file over it, or
// nothing when there was none. The kept name is moved only while it holds
// the earlier file, and the run's file removed only while the final name
// holds it: other files are left alone.
outcome putBack(const staged_file& f, const earlier_file& earlier, std::vector<std::string>& left) {
	if (!earlier.kept.empty()) {
		if (!earlier.mark.isAt(earlier.kept)) return outcome::kept_replaced;
		if (std::rename(earlier.kept.c_str(), f.target.c_str()) != 0) return outcome::failed;
		if (!earlier.mark.isAt(f.target)) return outcome::foreign;
		// A rename between two links of one file leaves both.
		removeOwn(earlier.kept, earlier.mark, left);
		return outcome::done;
	}
	if (earlier.existed) return outcome::failed;
	struct stat st {};
	if (::lstat(f.target.c_str(), &st) != 0) return errno == ENOENT ? outcome::done : outcome::failed;
	if (!movedOwn(f)) return outcome::other;
	return ::unlink(f.target.c_str()) == 0 || errno == ENOENT ? outcome::done : outcome::failed;
}

// Lets go of the earlier file of an output not moved: its second link is
// removed while the final name still holds it (else the kept name is all
// that is left of it, and stays), or the file moved aside is put back.
outcome release(const staged_file& f, const earlier_file& earlier, std::vector<std::string>& left) {
	if (earlier.aside) return putBack(f, earlier, left);
	if (earlier.kept.empty()) return outcome::done;
	if (!earlier.mark.isAt(f.target)) return earlier.mark.isAt(earlier.kept) ? outcome::failed : outcome::kept_replaced;
	removeOwn(earlier.kept, earlier.mark, left);
	return outcome::done;
}

// What the final name of `f` holds now, as words for a message.
const char* holdsNow(const staged_file& f) {
	struct stat st {};
	if (::lstat(f.target.c_str(), &st) != 0) return "is missing";
	return movedOwn(f) ? "holds this run's results" : "holds another file";
}

std::string bracketed(const std::vector<std::string>& files) {
	std::vector<std::string> names;
	for (const std::string& f : files) names.push_back("[" + f + "]");
	return sutils::joined(names);
}

// Undoes the moves before the one at `failed`, which did not happen, and
// lets go of the earlier files of the rest; says what each output name
// holds now, and which names of the run are left.
std::string undo(const std::vector<staged_file>& files, const std::vector<earlier_file>& earlier, size_t failed) {
	std::vector<std::string> moved_back, replaced, left;
	// An output whose earlier file is not back: what its name holds now,
	// and where the earlier file is.
	auto lost = [&](size_t j, outcome how) {
		const earlier_file& e = earlier[j];
		const std::string where =
			how == outcome::kept_replaced ? "its earlier file was kept as [" + e.kept + "], where another process put another file, left as it is"
			: how == outcome::foreign     ? "the file that another process put at [" + e.kept + "] while the earlier file moved back"
			: how == outcome::other       ? "put there by another process, and left as it is"
			: !e.kept.empty()             ? "the earlier file is [" + e.kept + "]"
			: e.existed                   ? "the earlier file could not be kept"
			                              : "it could not be removed";
		replaced.push_back("[" + files[j].final_name + "] " + holdsNow(files[j]) + " (" + where + ")");
	};
	for (size_t j = 0; j < failed; j++) {
		const outcome how = putBack(files[j], earlier[j], left);
		if (how == outcome::done) moved_back.push_back(files[j].final_name);
		else lost(j, how);
	}
	std::vector<std::string> as_before = moved_back;
	// The rest are untouched unless their earlier file was moved aside.
	for (size_t j = failed; j < earlier.size(); j++) {
		const outcome how = release(files[j], earlier[j], left);
		if (how == outcome::done) as_before.push_back(files[j].final_name);
		else lost(j, how);
	}
	for (size_t j = earlier.size(); j < files.size(); j++) as_before.push_back(files[j].final_name);
	std::string text;
	if (replaced.empty()) {
		if (!moved_back.empty()) {
			const bool one = moved_back.size() == 1;
			text = "; no output is replaced: " + bracketed(moved_back) + ", moved before it, " + (one ? "is put back as it was" : "are put back as they were");
		}
	} else {
		text = "; " + sutils::joined(replaced);
		if (!as_before.empty()) text += "; " + bracketed(as_before) + (as_before.size() == 1 ? " is as it was" : " are as they were");
	}
	return text + leftText(left);
}

}  // namespace

void enable() {
	registry& r = state();
	std::lock_guard<std::mutex> guard(r.lock);
	r.on = true;
}

bool enabled() {
	registry& r = state();
	std::lock_guard<std::mutex> guard(r.lock);
	return r.on;
}

int create(const std::string& file) {
	registry& r = state();
	std::unique_lock<std::mutex> guard(r.lock);
	bool direct = false;
	const int fd = createHeld(r, file, direct);
	if (!direct) return fd;
	// A stop signal takes the lock to remove the staged files: a run that
	// waits here for a FIFO's reader still stops.
	guard.unlock();
	return futils::openDirect(file);
}

std::string stagedName(const std::string& file) {
	registry& r = state();
	std::lock_guard<std::mutex> guard(r.lock);
	for (const staged_file& f : r.files)
		if (f.final_name == file) return f.temporary;
	return std::string();
}

bool commit(std::string& message) {
	registry& r = state();
	std::lock_guard<std::mutex> guard(r.lock);
	if (!r.refused.empty()) {
		message = failedOutput(r.refused.front()) + leftText(removeStaged(r));
		r.refused.clear();
		return false;
	}
	r.moving = true;
	// Every earlier file has its second name before the first move: a move
	// that fails later can then always put it back.
	std::vector<earlier_file> earlier;  // [staged]
	for (size_t k = 0; k < r.files.size(); k++) {
		earlier.push_back(keep(r.files[k].target, k));
		if (!earlier[k].existed || earlier[k].folder || !earlier[k].kept.empty()) continue;
		message = "Impossible to replace file [" + r.files[k].final_name +
		          "]: its earlier file could not be kept under a second name beside it while the outputs move (" + earlier[k].why + ")";
		earlier.pop_back();
		const std::string state = undo(r.files, earlier, 0);
		message += state.empty() ? "; no output is replaced" : state;
		message += leftText(removeStaged(r));
		return false;
	}
	for (size_t k = 0; k < r.files.size(); k++) {
		const staged_file& f = r.files[k];
		// A file put at the staged name by another process is not the run's
		// output: it is neither moved nor removed.
		const bool moved = ownFile(f) && std::rename(f.temporary.c_str(), f.target.c_str()) == 0;
		if (moved && movedOwn(f)) {
			pauseForTests();
			continue;
		}
		// What was put at the staged name between that look and the move
		// went in its place: the earlier file goes back over it at once, or,
		// where there was none, what this move put there is taken away.
		size_t undone = k;
		std::vector<std::string> left;
		if (moved) {
			const bool back = !earlier[k].kept.empty() ? putBack(f, earlier[k], left) == outcome::done
			                                           : !earlier[k].existed && (::unlink(f.target.c_str()) == 0 || errno == ENOENT);
			if (back) earlier[k] = earlier_file{};
			else undone = k + 1;
		}
		struct stat st {};
		const bool removed = !moved && ::lstat(f.temporary.c_str(), &st) != 0 && errno == ENOENT;
		const bool replaced = moved || (!removed && !ownFile(f));
		message = (removed    ? "Impossible to write file [" + f.final_name + "]: its staged file [" + f.temporary + "] was removed while the run went on"
		           : replaced ? "Impossible to write file [" + f.final_name + "]: its staged file [" + f.temporary +
		                            "] was replaced by another file while the run went on"
		                      : failedOutput(f.final_name)) +
		          undo(r.files, earlier, undone);
		for (const std::string& l : removeStaged(r, k)) left.push_back(l);
		message += leftText(left);
		return false;
	}
	std::vector<std::string> left;
	for (const earlier_file& e : earlier)
		if (!e.kept.empty()) removeOwn(e.kept, e.mark, left);
	r.left = leftText(left);
	for (const staged_file& f : r.files) r.placed.push_back(f.final_name);
	r.files.clear();
	return true;
}

std::string placed() {
	registry& r = state();
	std::lock_guard<std::mutex> guard(r.lock);
	return bracketed(r.placed);
}

size_t namesNeed(const std::string& file) {
	const link_walk walk = futils::followLinks(file);
	// Written directly: no name of the run is made beside it.
	if (walk.descriptor) return 0;
	const std::string folder = futils::folderOf(walk.target);
	// The longest of the run's names, with its number and attempt at their
	// widest, and none of the final name kept.
	const std::string numbered = runPrefix() + ".earlier-" + std::to_string(widest_number) + "." + std::to_string(attempts - 1) + "-";
	const size_t limit = std::min(futils::nameLimit(folder), path_limit);
	return numbered.size() > limit || folder.size() + numbered.size() > path_limit ? folder.size() + numbered.size() : 0;
}

void raiseDescriptorLimit() {
	// Counted before the run opens anything of its own.
	(void)openAtStart();
	struct rlimit limit {};
	if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
	rlim_t to = limit.rlim_max;
	if (to == RLIM_INFINITY) {
		// The most the system lets a process open.
		unsigned long most = 0;
		if (FILE* f = std::fopen("/proc/sys/fs/nr_open", "re")) {
			if (std::fscanf(f, "%lu", &most) != 1) most = 0;
			std::fclose(f);
		}
		if (most <= limit.rlim_cur) return;
		to = most;
	}
	limit.rlim_cur = to;
	(void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::string holdRefusal(const std::vector<std::string>& files) {
	size_t need = 0;
	std::vector<std::string> folders;
	for (const std::string& file : files) {
		const link_walk walk = futils::followLinks(file);
		if (walk.descriptor || !walk.refusal.empty()) continue;
		struct stat st {};
		const bool exists = ::stat(walk.target.c_str(), &st) == 0;
		if (exists && !S_ISREG(st.st_mode)) continue;
		// The staged file, and the earlier file kept beside it.
		need += exists ? 2 : 1;
		folders.push_back(futils::folderOf(walk.target));
	}
	const rlim_t limit = descriptorLimit();
	if (need <= descriptorBudget(limit)) return std::string();
	for (const std::string& folder : folders) {
		const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
		const bool lasting = fd >= 0 && !lastingHandleOf(fd).empty();
		if (fd >= 0) ::close(fd);
		if (lasting) continue;
		struct rlimit hard {};
		(void)::getrlimit(RLIMIT_NOFILE, &hard);
		const std::string most = hard.rlim_max == RLIM_INFINITY ? std::string("none") : std::to_string(hard.rlim_max);
		return "The run needs more descriptors than it may open: it holds one on each of the " + std::to_string(need) +
		       " files it writes under names of its own or keeps beside its outputs while they move (so that no file made later at one of "
		       "their names passes for it), and may hold " +
		       std::to_string(descriptorBudget(limit)) + " (" + budgetText(limit) + "; the hard limit is " + most + "), and the file system of [" +
		       (folder.empty() ? "." : folder) + "] gives no lasting handle that could tell them apart instead; raise the limit, or write fewer outputs in one run";
	}
	return std::string();
}

std::string whyNotCreated(int error, const std::string& otherwise) {
	// Every descriptor the run may hold is held, or the limit itself is
	// reached by what else is open.
	if (error == EMFILE && !held_file::spare()) return std::string(": ") + std::strerror(error) + " (" + shortfall() + ")";
	if (error == EMFILE || error == ENFILE) return ": " + refusedDescriptor(error);
	return otherwise;
}

std::string discard() {
	registry& r = state();
	// Called on the way out of a failed run, possibly while another thread
	// stages a file: wait for it rather than leave a temporary behind.
	std::lock_guard<std::mutex> guard(r.lock);
	return leftText(removeStaged(r));
}

std::string leftBehind() {
	registry& r = state();
	std::lock_guard<std::mutex> guard(r.lock);
	return r.left.empty() ? std::string() : r.left.substr(2);
}

void discardOnSignals() {
	sigset_t stops;
	sigemptyset(&stops);
	// A signal the run was started to ignore (SIGHUP under nohup, SIGINT
	// of a background job) stays ignored.
	for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
		struct sigaction current {};
		if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&stops, signal);
	}
	if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) return;
	std::thread([stops] {
		for (;;) {
			int signal = 0;
			if (sigwait(&stops, &signal) != 0) continue;
			registry& r = state();
			r.lock.lock();
			// Once the moves have begun (this waits for them when they run)
			// the earlier files are replaced: ending now would report a
			// stopped run over the run's own outputs. The run ends as it
			// would have, with its own status.
			if (r.moving) {
				r.lock.unlock();
				continue;
			}
			// The lock is kept to the end: a thread that stages or creates a
			// file now waits for the process to go.
			if (const std::string left = leftText(removeStaged(r)); !left.empty()) std::fprintf(stderr, "%s\n", left.substr(2).c_str());
			std::signal(signal, SIG_DFL);
			sigset_t one;
			sigemptyset(&one);
			sigaddset(&one, signal);
			pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
			raise(signal);
			std::_Exit(128 + signal);
		}
	}).detach();
}

void refuse(const std::string& file) {
	registry& r = state();
	std::lock_guard<std::mutex> guard(r.lock);
	r.refused.push_back(file);
}

void pauseForTests() {
	static const long pause = [] {
		const char* text = std::getenv("VORSKEN_TEST_PAUSE_MS");
		return text ? std::strtol(text, nullptr, 10) : 0L;
	}();
	if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
}

}  // namespace staged_outputs
