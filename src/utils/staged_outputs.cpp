#include "utils/staged_outputs.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace staged_outputs {

namespace {

struct registry {
	std::mutex lock;
	bool on = false;
	std::vector<std::pair<std::string, std::string>> files;  // [staged] (final, temporary)
	std::vector<std::string> refused;                          // files whose writing failed unreported
};

registry& state() {
	static registry r;
	return r;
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

namespace {

// stage() with the registry's lock held.
std::string stageHeld(registry& r, const std::string& file) {
	if (!r.on) return file;
	struct stat st {};
	if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return file;
	for (const auto& [final_name, temporary] : r.files)
		if (final_name == file) return temporary;
	const size_t slash = file.find_last_of('/');
	const std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
	const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
	std::string temporary = folder + ".vorsken-" + std::to_string(::getpid()) + "-" + base;
	r.files.emplace_back(file, temporary);
	return temporary;
}

}  // namespace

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

bool commit(std::string& failed) {
	registry& r = state();
	std::lock_guard<std::mutex> guard(r.lock);
	if (!r.refused.empty()) {
		failed = r.refused.front();
		for (const auto& entry : r.files) std::remove(entry.second.c_str());
		r.files.clear();
		r.refused.clear();
		return false;
	}
	for (size_t k = 0; k < r.files.size(); k++) {
		const auto& [final_name, temporary] = r.files[k];
		if (std::rename(temporary.c_str(), final_name.c_str()) != 0) {
			failed = final_name;
			for (size_t j = k; j < r.files.size(); j++) std::remove(r.files[j].second.c_str());
			r.files.clear();
			return false;
		}
	}
	r.files.clear();
	return true;
}

void discard() {
	registry& r = state();
	// Called on the way out of a failed run, possibly while another thread
	// stages a file: wait for it rather than leave a temporary behind.
	std::lock_guard<std::mutex> guard(r.lock);
	for (const auto& entry : r.files) std::remove(entry.second.c_str());
	r.files.clear();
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
		int signal = 0;
		while (sigwait(&stops, &signal) != 0) {}
		// The lock is kept to the end: a thread that stages or creates a
		// file now waits for the process to go.
		registry& r = state();
		r.lock.lock();
		for (const auto& entry : r.files) std::remove(entry.second.c_str());
		r.files.clear();
		std::signal(signal, SIG_DFL);
		sigset_t one;
		sigemptyset(&one);
		sigaddset(&one, signal);
		pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
		raise(signal);
		std::_Exit(128 + signal);
	}).detach();
}

void refuse(const std::string& file) {
	registry& r = state();
	std::lock_guard<std::mutex> guard(r.lock);
	r.refused.push_back(file);
}

}  // namespace staged_outputs
