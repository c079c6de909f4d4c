#include "utils/staged_outputs.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/futils.h"
#include "utils/stream_codec.h"
#include "utils/sutils.h"

namespace staged_outputs {

namespace {

struct staged_file {
	std::string final_name;
	std::string temporary;
};

struct registry {
	std::mutex lock;
	bool on = false;
	bool moving = false;              // the moves have begun: the outputs are the run's from here on
	std::vector<staged_file> files;   // [staged]
	std::vector<std::string> refused; // files whose writing failed unreported
};

// Never destroyed: the signal thread may still wait on the lock while the
// process exits.
registry& state() {
	static registry* r = new registry;
	return *r;
}

// A name of this run beside `file`: ".vorsken-<pid>" and `mark` before its
// name. A name that this would push past the folder's limit keeps the end
// of its name (its ending, which chooses the compression) behind the
// file's `number` in the registry, which keeps the cut names apart.
std::string runName(const std::string& file, const char* mark, size_t number) {
	const std::string folder = futils::folderOf(file);
	const std::string base = file.substr(folder.size());
	const std::string prefix = ".vorsken-" + std::to_string(::getpid()) + mark;
	const size_t limit = futils::nameLimit(folder);
	if (prefix.size() + base.size() <= limit) return folder + prefix + base;
	const std::string numbered = prefix + std::to_string(number) + "-";
	if (numbered.size() >= limit) return folder + prefix + base;
	return folder + numbered + base.substr(base.size() - std::min(base.size(), limit - numbered.size()));
}

// stage() with the registry's lock held.
std::string stageHeld(registry& r, const std::string& file) {
	if (!r.on) return file;
	struct stat st {};
	if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return file;
	for (const staged_file& f : r.files)
		if (f.final_name == file) return f.temporary;
	r.files.push_back({file, runName(file, "-", r.files.size())});
	return r.files.back().temporary;
}

void removeStaged(registry& r, size_t from = 0) {
	for (size_t k = from; k < r.files.size(); k++) std::remove(r.files[k].temporary.c_str());
	r.files.clear();
}

// What stood at a final name before its move.
struct earlier_file {
	bool existed = false;
	std::string kept;  // its name while the moves run; empty when it could not be kept
	bool aside = false;  // kept by moving it: nothing is at the final name until the move
};

// Keeps the file at `final_name` under a name of the run: a second link to
// it, so that the final name never goes missing, or, where the file system
// has no hard links, the file itself moved aside.
earlier_file keep(const std::string& final_name, size_t number) {
	earlier_file earlier;
	struct stat st {};
	earlier.existed = ::lstat(final_name.c_str(), &st) == 0;
	if (!earlier.existed || S_ISDIR(st.st_mode)) return earlier;
	earlier.kept = runName(final_name, ".earlier-", number);
	// One left by a run killed outright whose number this process took.
	::unlink(earlier.kept.c_str());
	if (::link(final_name.c_str(), earlier.kept.c_str()) == 0) return earlier;
	earlier.aside = std::rename(final_name.c_str(), earlier.kept.c_str()) == 0;
	if (!earlier.aside) earlier.kept.clear();
	return earlier;
}

// Puts back what stood at `final_name`: the kept file over it, or nothing
// when there was none. False when that cannot be done; a kept file that
// cannot be moved back stays where it is.
bool putBack(const std::string& final_name, const earlier_file& earlier) {
	if (!earlier.kept.empty()) {
		if (std::rename(earlier.kept.c_str(), final_name.c_str()) != 0) return false;
		// A rename between two links of one file leaves both.
		::unlink(earlier.kept.c_str());
		return true;
	}
	if (earlier.existed) return false;
	return ::unlink(final_name.c_str()) == 0 || errno == ENOENT;
}

std::string bracketed(const std::vector<std::string>& files) {
	std::vector<std::string> names;
	for (const std::string& f : files) names.push_back("[" + f + "]");
	return sutils::joined(names);
}

// Undoes the moves before the one at `failed`, which did not happen, and
// says what the outputs hold now.
std::string undo(const std::vector<staged_file>& files, const std::vector<earlier_file>& earlier, size_t failed) {
	std::vector<std::string> moved_back, replaced;
	auto lost = [&](size_t j, const char* state) {
		const std::string where = !earlier[j].kept.empty() ? "the earlier file is [" + earlier[j].kept + "]"
		                          : earlier[j].existed   ? "the earlier file could not be kept"
		                                                 : "it could not be removed";
		replaced.push_back("[" + files[j].final_name + "] " + state + " (" + where + ")");
	};
	for (size_t j = 0; j < failed; j++) {
		if (putBack(files[j].final_name, earlier[j])) moved_back.push_back(files[j].final_name);
		else lost(j, "holds this run's results");
	}
	// The failed one is untouched unless its earlier file was moved aside.
	std::vector<std::string> as_before = moved_back;
	const earlier_file& last = earlier[failed];
	if (!last.aside && !last.kept.empty()) ::unlink(last.kept.c_str());
	if (!last.aside || putBack(files[failed].final_name, last)) as_before.push_back(files[failed].final_name);
	else lost(failed, "is missing");
	if (replaced.empty()) {
		if (moved_back.empty()) return std::string();
		const bool one = moved_back.size() == 1;
		return "; no output is replaced: " + bracketed(moved_back) + ", moved before it, " + (one ? "is put back as it was" : "are put back as they were");
	}
	for (size_t j = failed + 1; j < files.size(); j++) as_before.push_back(files[j].final_name);
	std::string text = "; " + sutils::joined(replaced);
	if (!as_before.empty()) text += "; " + bracketed(as_before) + (as_before.size() == 1 ? " is as it was" : " are as they were");
	return text;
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

std::string stage(const std::string& file) {
	registry& r = state();
	std::lock_guard<std::mutex> guard(r.lock);
	return stageHeld(r, file);
}

bool create(const std::string& file, const std::function<bool(const std::string&)>& open) {
	registry& r = state();
	std::lock_guard<std::mutex> guard(r.lock);
	return open(stageHeld(r, file));
}

bool commit(std::string& message) {
	registry& r = state();
	std::lock_guard<std::mutex> guard(r.lock);
	if (!r.refused.empty()) {
		message = failedOutput(r.refused.front());
		removeStaged(r);
		r.refused.clear();
		return false;
	}
	r.moving = true;
	std::vector<earlier_file> earlier;  // [staged]
	for (size_t k = 0; k < r.files.size(); k++) {
		const staged_file& f = r.files[k];
		earlier.push_back(keep(f.final_name, k));
		if (std::rename(f.temporary.c_str(), f.final_name.c_str()) == 0) {
			pauseForTests();
			continue;
		}
		message = failedOutput(f.final_name) + undo(r.files, earlier, k);
		removeStaged(r, k);
		return false;
	}
	for (const earlier_file& e : earlier)
		if (!e.kept.empty()) ::unlink(e.kept.c_str());
	r.files.clear();
	return true;
}

void discard() {
	registry& r = state();
	// Called on the way out of a failed run, possibly while another thread
	// stages a file: wait for it rather than leave a temporary behind.
	std::lock_guard<std::mutex> guard(r.lock);
	removeStaged(r);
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
			removeStaged(r);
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
