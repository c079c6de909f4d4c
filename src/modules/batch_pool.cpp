#include "modules/batch_pool.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "utils/lfile.h"
#include "utils/text_fields.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// How long a thread with nothing to do spins before it goes to sleep: about
// what the kernel takes to wake a sleeping thread on a busy machine.
constexpr auto spin_time = std::chrono::microseconds(1000);
// Pauses between two readings of the clock.
constexpr int spin_rounds = 256;

// Tells the core that this is a spin loop: it then yields to the other
// hardware thread and draws less power.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
	asm volatile("yield" ::: "memory");
#else
	std::this_thread::yield();
#endif
}

int64_t nowNs() {
	return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// This thread's number in the pool it works for (0: the calling thread).
thread_local int pool_thread = 0;

struct pool_environment {
	int threads = 0;   // 0: chosen from the load of the machine
	bool stats = false;
};

// The one place that reads the pool's environment variables.
const pool_environment& environment() {
	static const pool_environment env = [] {
		pool_environment e;
		if (const char* t = std::getenv("VORSKEN_POOL_THREADS")) {
			int32_t n = 0;
			if (parseInt32(t, n) != parse_status::ok || n < 1 || n > 4096)
				throw myException(std::string("VORSKEN_POOL_THREADS=") + t +
				                  ": the number of threads must be a whole number from 1 to 4096");
			e.threads = n;
		}
		const char* stats = std::getenv("VORSKEN_POOL_STATS");
		e.stats = stats && *stats && std::string_view(stats) != "0";
		return e;
	}();
	return env;
}

}  // namespace

batch_pool::batch_pool(int threads, int slots, bool share, slot_job job_)
	: n_threads(threads < 1 ? 1 : threads), share_asked(share), sharing(share && n_threads > 1), job(std::move(job_)) {
	shares.resize(static_cast<size_t>(slots < 0 ? 0 : slots));
	for (auto& s : shares) s = std::make_unique<share_state>();
	failures.resize(shares.size());
	taken = std::make_unique<std::atomic<uint64_t>[]>(shares.size());
	for (size_t k = 0; k < shares.size(); k++) taken[k].store(0, std::memory_order_relaxed);
	runner.assign(shares.size(), 0);
	forks.resize(static_cast<size_t>(n_threads));
	for (auto& f : forks) f = std::make_unique<fork_state>();
	waits.resize(static_cast<size_t>(n_threads));
	born = nowNs();
	for (int w = 1; w < n_threads; w++) {
		try {
			workers.emplace_back(&batch_pool::workerLoop, this, w);
		} catch (const std::system_error& e) {
			stop();
			throw myException("Impossible to create worker thread " + std::to_string(w) + " of " + std::to_string(n_threads) + " (" +
			                  e.what() + ")");
		}
	}
}

batch_pool::~batch_pool() { stop(); }

int batch_pool::thisThread() { return pool_thread; }

long batch_pool::othersRunnable(const std::string& loadavg) {
	std::istringstream in(loadavg);
	std::string one, five, fifteen, tasks;
	if (!(in >> one >> five >> fifteen >> tasks)) return -1;
	const size_t slash = tasks.find('/');
	int32_t runnable = 0;
	if (slash == std::string::npos || parseInt32(std::string_view(tasks).substr(0, slash), runnable) != parse_status::ok ||
	    runnable < 0)
		return -1;
	return std::max(0L, static_cast<long>(runnable) - 1);
}

bool batch_pool::taskRunning(const std::string& stat) {
	const size_t close = stat.rfind(')');
	if (close == std::string::npos) return false;
	const size_t state = stat.find_first_not_of(' ', close + 1);
	return state != std::string::npos && stat[state] == 'R';
}

namespace {

// The running threads of this process besides the caller: the load average
// counts them too, and a pool must not give up threads for its own workers
// still spinning at the end of the previous batch.
long ownRunnable() {
	long running = 0;
	std::error_code error;
	// Tasks may end while they are listed: a failed step ends the count.
	for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
	     task.increment(error)) {
		std::ifstream file(task->path() / "stat");
		std::string line;
		if (std::getline(file, line) && batch_pool::taskRunning(line)) ++running;
	}
	return std::max(0L, running - 1);
}

}  // namespace

int batch_pool::threadsFor(int slots, int cores, long others) {
	if (slots <= 1 || cores <= 0 || others < 0) return std::max(1, slots);
	const long room = 7L * cores / 4 - others;
	return static_cast<int>(std::clamp<long>(room, (slots + 1) / 2, slots));
}

int batch_pool::threadsFor(int slots) {
	if (slots <= 1) return std::max(1, slots);
	if (environment().threads > 0) return std::min(environment().threads, slots);
	int cores = 0;
#if defined(__linux__)
	cpu_set_t set;
	CPU_ZERO(&set);
	if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
#endif
	std::ifstream file("/proc/loadavg");
	std::string line;
	if (!std::getline(file, line)) return slots;
	long others = othersRunnable(line);
	if (others > 0) others = std::max(0L, others - ownRunnable());
	return threadsFor(slots, cores, others);
}

void batch_pool::signal() {
	// The change is made before; taking the lock orders it before the
	// wait of any thread that checked its condition under the lock.
	{ std::lock_guard<std::mutex> guard(lock); }
	wake.notify_all();
}

template <class Ready>
void batch_pool::idleUntil(int worker, wait_kind kind, Ready ready) {
	if (ready()) return;
	wait_clock& clock = waits[static_cast<size_t>(worker)];
	const int64_t start = nowNs();
	const int64_t until = start + std::chrono::duration_cast<std::chrono::nanoseconds>(spin_time).count();
	int64_t now = start;
	do {
		for (int k = 0; k < spin_rounds; k++) {
			if (ready()) {
				now = nowNs();
				clock.spin += now - start;
				clock.waited[kind] += now - start;
				return;
			}
			spinPause();
		}
		now = nowNs();
	} while (now < until);
	clock.spin += now - start;
	std::unique_lock<std::mutex> guard(lock);
	wake.wait(guard, ready);
	const int64_t end = nowNs();
	clock.sleep += end - now;
	clock.waited[kind] += end - start;
}

void batch_pool::stop() {
	stopping.store(true, std::memory_order_release);
	signal();
	for (std::thread& t : workers)
		if (t.joinable()) t.join();
	workers.clear();
	if (environment().stats && !reported) report();
	reported = true;
}

batch_pool::clock_totals batch_pool::clocks() const {
	clock_totals c;
	c.threads = n_threads;
	c.batches = batches;
	c.wall = static_cast<double>(nowNs() - born) * 1e-9;
	for (const wait_clock& w : waits) {
		c.spin += static_cast<double>(w.spin) * 1e-9;
		c.sleep += static_cast<double>(w.sleep) * 1e-9;
		for (int k = 0; k < wait_kinds; k++) c.waited[k] += static_cast<double>(w.waited[k]) * 1e-9;
	}
	c.serial = std::max(0.0, c.wall - static_cast<double>(in_run) * 1e-9);
	return c;
}

void batch_pool::report() {
	// Waiting share of the threads' time, and of the processor time they
	// used (a sleeping thread uses none).
	const clock_totals c = clocks();
	const double total = c.wall * c.threads;
	const double busy = total - c.sleep;
	char line[384];
	std::snprintf(line, sizeof line,
	              "batch pool: threads %d batches %ld wall %.4f s spin %.4f s sleep %.4f s serial %.4f s idle %.1f%% wait_cpu %.1f%%"
	              " between %.4f s tail %.4f s owner %.4f s fork %.4f s\n",
	              c.threads, c.batches, c.wall, c.spin, c.sleep, c.serial, total > 0 ? 100.0 * (c.spin + c.sleep) / total : 0.0,
	              busy > 0 ? 100.0 * c.spin / busy : 0.0, c.waited[between], c.waited[tail], c.waited[owner], c.waited[fork]);
	std::cerr << line << std::flush;
}

void batch_pool::workerLoop(int worker) {
	pool_thread = worker;
	uint64_t seen = 0;
	for (;;) {
		idleUntil(worker, between, [&] {
			return stopping.load(std::memory_order_acquire) || generation.load(std::memory_order_acquire) != seen;
		});
		if (stopping.load(std::memory_order_acquire)) return;
		seen = generation.load(std::memory_order_acquire);
		takeSlots(seen, worker);
	}
}

void batch_pool::run(int slots, const int* order) { runWith(slots, job, order); }

void batch_pool::forEach(int n, const std::function<void(int job)>& each) {
	if (n <= 1) {
		if (n == 1) each(0);
		return;
	}
	std::atomic<int> next{0};
	runWith(
		std::min({n, n_threads, static_cast<int>(shares.size())}),
		[&](int) {
			for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) each(i);
		},
		nullptr);
}

void batch_pool::runWith(int slots, const slot_job& slot, const int* order) {
	if (slots > static_cast<int>(shares.size())) slots = static_cast<int>(shares.size());
	const int64_t entered = nowNs();
	batches++;
	for (int k = 0; k < slots; k++) failures[k] = nullptr;
	uint64_t gen;
	{
		std::lock_guard<std::mutex> guard(lock);
		finished.store(0, std::memory_order_relaxed);
		batch_slots.store(slots, std::memory_order_relaxed);
		batch_job = &slot;
		batch_order = order;
		gen = generation.load(std::memory_order_relaxed) + 1;
		generation.store(gen, std::memory_order_release);
	}
	wake.notify_all();
	takeSlots(gen, 0);
	idleUntil(0, tail, [&] { return finished.load(std::memory_order_acquire) == slots; });
	in_run += nowNs() - entered;
	for (int k = 0; k < slots; k++)
		if (failures[k]) std::rethrow_exception(failures[k]);
}

void batch_pool::takeSlots(uint64_t gen, int worker) {
	int slots;
	const slot_job* slot;
	const int* order;
	{
		std::lock_guard<std::mutex> guard(lock);
		if (gen != generation.load(std::memory_order_relaxed)) return;
		slots = batch_slots.load(std::memory_order_relaxed);
		slot = batch_job;
		order = batch_order;
	}
	if (worker < slots) runSlot(gen, worker, worker, *slot, order);
	for (int i = n_threads; i < slots; i++) runSlot(gen, i, worker, *slot, order);
	for (int i = 0; i < std::min(slots, n_threads); i++) runSlot(gen, i, worker, *slot, order);
	if (!sharing) return;
	// Then the windows of the slots still running, until the batch ends.
	// (The counter starts again with the next batch: watch the generation
	// too, or a late thread would wait here for a batch it holds up.)
	auto over = [&] {
		return generation.load(std::memory_order_acquire) != gen || finished.load(std::memory_order_acquire) >= slots;
	};
	while (!over())
		if (!helpOnce(worker)) idleUntil(worker, tail, [&] { return over() || anyOpen(); });
}

void batch_pool::runSlot(uint64_t gen, int i, int worker, const slot_job& slot, const int* order) {
	// The place in the order is taken, not the slot: a place still free
	// means the batch is on, so its job and order are still there to read.
	uint64_t last = taken[i].load(std::memory_order_acquire);
	do {
		if (last >= gen) return;
	} while (!taken[i].compare_exchange_weak(last, gen, std::memory_order_acq_rel, std::memory_order_acquire));
	const int k = order ? order[i] : i;
	runner[k] = worker;
	try {
		slot(k);
	} catch (...) {
		failures[k] = std::current_exception();
	}
	// Only the end of the batch wakes anyone: a signal per slot woke every
	// sleeping thread T times a batch, which a loaded machine pays dearly.
	if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == batch_slots.load(std::memory_order_relaxed)) signal();
}

bool batch_pool::anyOpen() const {
	for (const auto& s : shares)
		if (s->open.load(std::memory_order_relaxed)) return true;
	for (const auto& f : forks)
		if (f->open.load(std::memory_order_relaxed)) return true;
	return false;
}

void batch_pool::runWindow(share_state& share, int w, int helper) {
	// Read while the share is still this one: once the last window has
	// ended its owner may set it up anew.
	const int count = share.count;
	try {
		(*share.job)(w, helper);
	} catch (...) {
		std::lock_guard<std::mutex> guard(share.lock);
		if (!share.failure || w < share.failed_window) {
			share.failure = std::current_exception();
			share.failed_window = w;
		}
	}
	if (share.done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) signal();
}

namespace {

// The next window of a share, or -1.
template <class Share>
int takeWindow(Share& share) {
	// Most shares have nothing left: find out without taking the lock.
	if (!share.open.load(std::memory_order_relaxed)) return -1;
	std::lock_guard<std::mutex> guard(share.lock);
	if (!share.job || share.next >= share.count) return -1;
	if (share.next + 1 == share.count) share.open.store(false, std::memory_order_relaxed);
	return share.next++;
}

}  // namespace

bool batch_pool::helpFork(int worker) {
	for (int k = 1; k < n_threads; k++) {
		fork_state& f = *forks[static_cast<size_t>((worker + k) % n_threads)];
		if (!f.open.load(std::memory_order_relaxed)) continue;
		const pass_job* job;
		{
			std::lock_guard<std::mutex> guard(f.lock);
			if (!f.job || f.taken) continue;
			f.taken = true;
			f.open.store(false, std::memory_order_relaxed);
			job = f.job;
		}
		try {
			(*job)(worker);
		} catch (...) {
			f.failure = std::current_exception();
		}
		f.done.store(true, std::memory_order_release);
		return true;
	}
	return false;
}

void batch_pool::forkJoin(const pass_job& first, const pass_job& second) {
	if (!sharing) {
		first(-1);
		second(-1);
		return;
	}
	const int me = pool_thread;
	fork_state& f = *forks[static_cast<size_t>(me)];
	{
		std::lock_guard<std::mutex> guard(f.lock);
		f.job = &second;
		f.taken = false;
		f.failure = nullptr;
		f.done.store(false, std::memory_order_relaxed);
		f.open.store(true, std::memory_order_relaxed);
	}
	signal();
	std::exception_ptr failure;
	try {
		first(-1);
	} catch (...) {
		failure = std::current_exception();
	}
	bool mine;
	{
		std::lock_guard<std::mutex> guard(f.lock);
		mine = !f.taken;
		f.open.store(false, std::memory_order_relaxed);
		f.job = nullptr;
	}
	if (mine) {
		if (failure) std::rethrow_exception(failure);
		second(-1);
		return;
	}
	// The other half is running and about as long as this one was: wait
	// for it without taking other work, whose scratch this thread's window
	// may still need.
	if (!f.done.load(std::memory_order_acquire)) {
		const int64_t start = nowNs();
		for (int k = 1; !f.done.load(std::memory_order_acquire); k++) {
			spinPause();
			if (k % 1024 == 0) std::this_thread::yield();
		}
		const int64_t waited = nowNs() - start;
		waits[static_cast<size_t>(me)].spin += waited;
		waits[static_cast<size_t>(me)].waited[fork] += waited;
	}
	if (!failure) failure = f.failure;
	f.failure = nullptr;
	if (failure) std::rethrow_exception(failure);
}

bool batch_pool::helpOnce(int worker) {
	if (helpFork(worker)) return true;
	const int n = static_cast<int>(shares.size());
	for (int k = 1; k <= n; k++) {
		share_state& share = *shares[(worker + k) % n];
		const int w = takeWindow(share);
		if (w < 0) continue;
		runWindow(share, w, worker);
		return true;
	}
	return false;
}

void batch_pool::openShare(int slot, int count, const window_job& window) {
	share_state& share = *shares[slot];
	{
		std::lock_guard<std::mutex> guard(share.lock);
		share.count = count;
		share.next = 0;
		share.done.store(0, std::memory_order_relaxed);
		share.failure = nullptr;
		share.failed_window = INT_MAX;
		share.job = &window;
		share.open.store(count > 0, std::memory_order_relaxed);
	}
	if (count > 0) signal();
}

void batch_pool::finishShare(int slot) {
	share_state& share = *shares[slot];
	for (int w; (w = takeWindow(share)) >= 0;) runWindow(share, w, -1);
	// The windows others took: help elsewhere meanwhile.
	const int worker = runner[slot];
	auto ended = [&] { return share.done.load(std::memory_order_acquire) >= share.count; };
	while (!ended())
		if (!helpOnce(worker)) idleUntil(worker, owner, [&] { return ended() || anyOpen(); });
	std::exception_ptr failure;
	{
		std::lock_guard<std::mutex> guard(share.lock);
		share.job = nullptr;
		share.open.store(false, std::memory_order_relaxed);
		failure = share.failure;
		share.failure = nullptr;
	}
	if (failure) std::rethrow_exception(failure);
}

void batch_pool::shareWindows(int slot, int count, const window_job& window) {
	if (count <= 0) return;
	if (!sharing) {
		for (int w = 0; w < count; w++) window(w, -1);
		return;
	}
	openShare(slot, count, window);
	finishShare(slot);
}
