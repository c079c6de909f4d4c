#include "utils/staged_outputs.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "utils/futils.h"
#include "utils/stream_codec.h"
#include "utils/sutils.h"

namespace staged_outputs {

namespace {

// A descriptor held on a file of the run (a staged file, a kept earlier
// file) while the run looks at it by name: a file system gives an inode
// number to a new file only once no name and no descriptor holds the old
// one, so while this is open, a file found at the name with that number is
// this file, not another made after it was removed. At most a quarter of
// the descriptors the process may open are held, so that a run of many
// outputs never runs short of them for its own files; beyond, and where
// none could be had, the comparison stands alone.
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
	// A duplicate of `descriptor` held, when the share allows it.
	static held_file duplicate(int descriptor) { return spare() ? held_file(::fcntl(descriptor, F_DUPFD_CLOEXEC, 3)) : held_file(); }
	// `name` itself opened to be held (a link is not followed), when the
	// share allows it.
	static held_file open(const std::string& name) { return spare() ? held_file(::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)) : held_file(); }
	int descriptor() const { return fd; }

private:
	explicit held_file(int descriptor) : fd(descriptor) {
		if (fd >= 0) held++;
	}
	static bool spare() {
		static const rlim_t share = [] {
			struct rlimit limit {};
			return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur / 4 : rlim_t{1024};
		}();
		return static_cast<rlim_t>(held.load()) < share;
	}
	static inline std::atomic<long> held{0};
	int fd = -1;
};

struct staged_file {
	std::string final_name;  // as the run names it: the messages say this
	std::string target;      // what it reaches through its links: the move goes there
	std::string temporary;
	dev_t device = 0;  // the temporary as made: only this file is moved or removed
	ino_t inode = 0;
	held_file held;  // keeps the temporary's inode number its own until the run ends
};

// The file at `name` (not followed when it is a link) is the one of
// `device` and `inode`, and of the type `type` (S_IFREG for the files the
// run makes).
bool holds(const std::string& name, dev_t device, ino_t inode, mode_t type = S_IFREG) {
	struct stat st {};
	return ::lstat(name.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_dev == device && st.st_ino == inode;
}

// The staged file is still the file the run made at its name.
bool ownFile(const staged_file& f) { return holds(f.temporary, f.device, f.inode); }

// The file moved to the final name is the one the run made.
bool movedOwn(const staged_file& f) { return holds(f.target, f.device, f.inode); }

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

// create() with the registry's lock held.
int createHeld(registry& r, const std::string& file) {
	if (!r.on) return futils::openDirect(file);
	for (const staged_file& f : r.files) {
		if (f.final_name != file) continue;
		// Opened again by its name, which is only followed to the file the
		// run made: no link, no new file.
		const int fd = ::open(f.temporary.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
		struct stat st {};
		if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == f.device && st.st_ino == f.inode) return fd;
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
	if (walk.descriptor || (::stat(walk.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) return futils::openDirect(file);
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
	staged.device = st.st_dev;
	staged.inode = st.st_ino;
	staged.held = held_file::duplicate(fd);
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
void removeOwn(const std::string& name, dev_t device, ino_t inode, std::vector<std::string>& left, mode_t type = S_IFREG) {
	if (!holds(name, device, inode, type)) return;
	if (::unlink(name.c_str()) != 0 && errno != ENOENT) left.push_back("[" + name + "] (" + std::strerror(errno) + ")");
}

std::vector<std::string> removeStaged(registry& r, size_t from = 0) {
	std::vector<std::string> left;
	for (size_t k = from; k < r.files.size(); k++) removeOwn(r.files[k].temporary, r.files[k].device, r.files[k].inode, left);
	r.files.clear();
	return left;
}

// What stood at a final name before its move.
struct earlier_file {
	bool existed = false;
	bool folder = false;  // a folder: not kept, and its move fails
	std::string kept;  // its name while the moves run; empty when it could not be kept
	bool aside = false;  // kept by moving it: nothing is at the final name until the move
	dev_t device = 0;  // the earlier file as kept: only this file is put back or removed
	ino_t inode = 0;
	mode_t type = S_IFREG;  // a link put at the final name after its links were followed is kept as a link
	held_file held;  // keeps its inode number its own until the run ends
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
// never replaced: the next one is tried. The kept file is noted by device
// and inode as it stands at the kept name.
earlier_file keep(const std::string& target, size_t number) {
	earlier_file earlier;
	struct stat st {};
	earlier.existed = ::lstat(target.c_str(), &st) == 0;
	earlier.folder = earlier.existed && S_ISDIR(st.st_mode);
	if (!earlier.existed || earlier.folder) return earlier;
	for (size_t attempt = 0; attempt < attempts; attempt++) {
		const std::string name = runName(target, ".earlier-", number, attempt);
		if (name.empty()) return earlier;
		if (::link(target.c_str(), name.c_str()) == 0 || (errno != EEXIST && (earlier.aside = renameNew(target, name)))) {
			earlier.kept = name;
			// Noted through a descriptor on what stands at the kept name, so
			// that what is noted is what is held.
			earlier.held = held_file::open(name);
			const int fd = earlier.held.descriptor();
			if (fd >= 0 ? ::fstat(fd, &st) == 0 : ::lstat(name.c_str(), &st) == 0) {
				earlier.device = st.st_dev;
				earlier.inode = st.st_ino;
				earlier.type = st.st_mode & S_IFMT;
			}
			return earlier;
		}
		if (errno != EEXIST) return earlier;
	}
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
		if (!holds(earlier.kept, earlier.device, earlier.inode, earlier.type)) return outcome::kept_replaced;
		if (std::rename(earlier.kept.c_str(), f.target.c_str()) != 0) return outcome::failed;
		if (!holds(f.target, earlier.device, earlier.inode, earlier.type)) return outcome::foreign;
		// A rename between two links of one file leaves both.
		removeOwn(earlier.kept, earlier.device, earlier.inode, left, earlier.type);
		return outcome::done;
	}
	if (earlier.existed) return outcome::failed;
	struct stat st {};
	if (::lstat(f.target.c_str(), &st) != 0) return errno == ENOENT ? outcome::done : outcome::failed;
	if (!movedOwn(f)) return outcome::other;
	return ::unlink(f.target.c_str()) == 0 || errno == ENOENT ? outcome::done : outcome::failed;
}

// Lets go of the earlier file of an output not moved: its second link is
// removed, or the file moved aside is put back.
outcome release(const staged_file& f, const earlier_file& earlier, std::vector<std::string>& left) {
	if (earlier.aside) return putBack(f, earlier, left);
	if (!earlier.kept.empty()) removeOwn(earlier.kept, earlier.device, earlier.inode, left, earlier.type);
	return outcome::done;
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
	// `state`: what the final name holds when its earlier file is not back.
	auto lost = [&](size_t j, outcome how, const char* state) {
		const earlier_file& e = earlier[j];
		const std::string where =
			how == outcome::kept_replaced ? "its earlier file was kept as [" + e.kept + "], where another process put another file, left as it is"
			: how == outcome::foreign     ? "the file that another process put at [" + e.kept + "] while the earlier file moved back"
			: how == outcome::other       ? "put there by another process, and left as it is"
			: !e.kept.empty()             ? "the earlier file is [" + e.kept + "]"
			: e.existed                   ? "the earlier file could not be kept"
			                              : "it could not be removed";
		const bool another = how == outcome::foreign || how == outcome::other;
		replaced.push_back("[" + files[j].final_name + "] " + (another ? "holds another file" : state) + " (" + where + ")");
	};
	for (size_t j = 0; j < failed; j++) {
		const outcome how = putBack(files[j], earlier[j], left);
		if (how == outcome::done) moved_back.push_back(files[j].final_name);
		else lost(j, how, "holds this run's results");
	}
	std::vector<std::string> as_before = moved_back;
	// The rest are untouched unless their earlier file was moved aside.
	for (size_t j = failed; j < earlier.size(); j++) {
		const outcome how = release(files[j], earlier[j], left);
		if (how == outcome::done) as_before.push_back(files[j].final_name);
		else lost(j, how, "is missing");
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
	std::lock_guard<std::mutex> guard(r.lock);
	return createHeld(r, file);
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
		          "]: its earlier file could not be kept under a second name beside it while the outputs move";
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
		if (!e.kept.empty()) removeOwn(e.kept, e.device, e.inode, left, e.type);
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
