#pragma once
// The worker threads of the phasing iterations: one batch after another of
// slots (one individual each) run at once, and, within a slot, windows that
// the other threads of the batch help with once their own slots are done.
//
// A pool serves one or more iterations. Thread w of T (0: the calling thread)
// starts with slot w of each batch (the w-th of the order the batch gives),
// so that with one slot per thread a slot's buffers stay in one core's
// caches; then it takes, in order, the slots that no thread has started:
// with more slots than threads, the batch ends about when its work does
// rather than when the thread dealt the slowest slots does (the sooner if
// the batch gives its longest slots first), and a thread the kernel has
// not yet woken does not hold up the batch.
// A thread with nothing to do spins briefly (a wake-up through the kernel
// can take as long as a batch) and then sleeps until there is work again.
//
// Failures: an exception of a slot is kept; once every slot of the batch
// has ended, run() rethrows, on the calling thread, the failure of the
// lowest failed slot. An exception of a shared window is kept with its
// share and rethrown to the slot's owner by shareWindows (the lowest
// failed window), once every window of the share has ended.
//
// Results: a slot's and a window's values must depend only on their
// inputs, whichever thread runs them (a slot's job draws from a stream of
// the slot's own). The pool itself draws nothing.
//
// Environment, read once per process (tests and benchmarks):
// VORSKEN_POOL_THREADS=n fixes the threads of every pool at n (at most the
// slots); VORSKEN_POOL_STATS=1 writes, when a pool stops, one line to
// standard error with the time its threads spent working and waiting.
//
// Threads: run() and the constructor, destructor and stop() on the calling
// thread only; shareWindows() from inside a slot's job.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class batch_pool {
public:
	using slot_job = std::function<void(int slot)>;
	// Window w of a share; helper is -1 on the owner's thread, otherwise the
	// helping thread's number (1 .. T-1, or 0 for the calling thread), for
	// the scratch space it uses.
	using window_job = std::function<void(int w, int helper)>;

	// threads: of the iteration, the calling thread included (at least 1);
	// slots: the most slots a batch has; share: whether threads done with
	// their slots help with windows. Throws myException when a thread
	// cannot be created, after joining those already started.
	batch_pool(int threads, int slots, bool share, slot_job job);
	~batch_pool();
	batch_pool(const batch_pool&) = delete;
	batch_pool& operator=(const batch_pool&) = delete;

	int threads() const { return n_threads; }
	// The number of the pool thread calling (0: the calling thread of run(),
	// or any thread that is no pool's), for the buffers of the slot it runs.
	static int thisThread();
	int slots() const { return static_cast<int>(shares.size()); }
	// Whether threads done with their slots help with windows (the
	// constructor's `share`, as given).
	bool sharesWindows() const { return share_asked; }

	// Time of the pool's threads since it was made, in seconds: `wall` the
	// pool's life; `spin` and `sleep` summed over the threads, spent waiting
	// for work (spinning burns a core, sleeping does not); `serial` the
	// calling thread's time outside run(), while the others wait for the
	// next batch.
	// Where the threads waited (spin and sleep summed): `between` for the
	// next batch, `tail` in a batch with nothing left to take, `owner` for
	// windows of its own slot run by others, `fork` for the other half of a
	// forkJoin.
	enum wait_kind { between, tail, owner, fork, wait_kinds };
	struct clock_totals {
		double wall = 0, spin = 0, sleep = 0, serial = 0;
		double waited[wait_kinds] = {};
		int threads = 0;
		long batches = 0;
	};
	clock_totals clocks() const;

	// How many threads to start for batches of `slots` slots (a caller
	// whose batches hold several slots per thread passes the threads it
	// wants): one per slot while the cores can hold them beside what else
	// runs; on a machine whose cores other programs keep busy, fewer (at
	// least half), each running more slots of a batch, since a batch waits
	// for its last slot and every thread more is one more that may be off
	// its core then.
	// VORSKEN_POOL_THREADS overrides it. Which thread runs a slot never
	// changes a result.
	static int threadsFor(int slots);
	// The same from the cores this process may use and the runnable tasks
	// of other programs (negative: unknown, all slots get a thread).
	static int threadsFor(int slots, int cores, long others);
	// The runnable tasks of a /proc/loadavg line ("0.52 0.58 0.59 3/412
	// 12345"), the reading thread left out; -1 when the line does not read.
	static long othersRunnable(const std::string& loadavg);
	// Whether a /proc/<pid>/task/<tid>/stat line shows a running task (state
	// R after the command name, which may itself hold ") R").
	static bool taskRunning(const std::string& stat);

	// Runs slots 0 .. slots-1 (at most the constructor's count) and returns
	// once all have ended; rethrows the failure of the lowest failed slot.
	// order (slots values, a permutation, or none: by number) is the order
	// in which the threads take the slots: thread w starts with order[w].
	void run(int slots, const int* order = nullptr);
	// Work between two batches that the threads share: jobs 0 .. n-1, each
	// taken once from a shared counter (so they start in the order of their
	// numbers, and a job may wait for lower ones to end), on the pool's
	// threads; returns once all have ended and rethrows a failure. With
	// n <= 1, on the calling thread.
	void forEach(int n, const std::function<void(int job)>& job);
	// Joins the workers; run() is not called after.
	void stop();

	// From slot's job: runs windows 0 .. count-1, the owner first in order,
	// the other threads of the batch as they come free; returns once every
	// window has ended. A helper's number is that of its thread, never the
	// one of the thread running `slot`.
	void shareWindows(int slot, int count, const window_job& window);

	// From a window of a slot's job: runs `first` on this thread and
	// `second` on another thread of the batch if one is free to take it,
	// else after `first` here; returns once both have ended and rethrows
	// the failure of `first`, else that of `second` (which does not run
	// when `first` failed here). The helper number is as for windows.
	using pass_job = std::function<void(int helper)>;
	void forkJoin(const pass_job& first, const pass_job& second);

private:
	struct share_state {
		std::mutex lock;                 // guards job, next, count, failure, failed_window
		const window_job* job = nullptr;  // while windows are handed out
		int count = 0;
		int next = 0;
		std::atomic<bool> open{false};   // windows left to hand out (a hint read without the lock)
		std::atomic<int> done{0};        // windows ended
		int failed_window = 0;
		std::exception_ptr failure;
	};

	// The second half of a forkJoin of thread t, for the others to take.
	struct fork_state {
		std::mutex lock;                 // guards job, taken
		const pass_job* job = nullptr;
		bool taken = false;
		std::atomic<bool> open{false};   // job waiting for a thread (a hint read without the lock)
		std::atomic<bool> done{false};   // a taker has ended it
		std::exception_ptr failure;      // the taker's, read once done
	};

	const int n_threads;
	const bool share_asked;
	const bool sharing;
	const slot_job job;
	std::vector<std::thread> workers;            // [thread - 1]
	std::vector<std::unique_ptr<share_state>> shares;  // [slot]
	std::vector<std::exception_ptr> failures;    // [slot]
	std::vector<std::unique_ptr<fork_state>> forks;  // [thread]
	std::unique_ptr<std::atomic<uint64_t>[]> taken;  // [place in the order] generation of the batch that last took it
	std::vector<int> runner;                     // [slot] the thread running it (written by that thread)

	// [thread] waiting time in nanoseconds, each written by its own thread
	// only (kept a cache line apart); read once the threads are joined.
	struct alignas(64) wait_clock {
		int64_t spin = 0, sleep = 0;
		int64_t waited[wait_kinds] = {};
	};
	std::vector<wait_clock> waits;
	int64_t born = 0;         // steady clock at construction
	int64_t in_run = 0;       // the calling thread's time inside run()
	long batches = 0;
	bool reported = false;

	// Batch state: written under `lock`, atomics so that a thread can watch
	// them while it spins.
	std::mutex lock;
	std::condition_variable wake;   // a batch started, a slot or a share ended, windows opened, stop
	std::atomic<uint64_t> generation{0};
	std::atomic<int> batch_slots{0};
	const slot_job* batch_job = nullptr;   // the batch's job (guarded by lock)
	const int* batch_order = nullptr;      // the order slots are taken in, or none
	std::atomic<int> finished{0};
	std::atomic<bool> stopping{false};

	// run() with `slot` instead of the constructor's job for this batch.
	void runWith(int slots, const slot_job& slot, const int* order);
	void workerLoop(int worker);
	void takeSlots(uint64_t gen, int worker);
	// Runs the i-th slot of batch `gen` in its order on this thread unless
	// another thread took it first (or the batch is over: a late thread
	// takes nothing, and reads neither the job nor the order).
	void runSlot(uint64_t gen, int i, int worker, const slot_job& slot, const int* order);
	// The second half of another thread's fork, else one window of any
	// open share; false when there is neither.
	bool helpOnce(int worker);
	bool helpFork(int worker);
	// The owner's side of a share: open it, let windows run, and wait.
	// Hands out windows 0 .. count-1 of the slot; finishShare then runs
	// those nobody took, waits for the rest and rethrows the failure of the
	// lowest failed window.
	void openShare(int slot, int count, const window_job& window);
	void finishShare(int slot);
	bool anyOpen() const;
	// Spins, then sleeps until ready() holds; ready is read under `lock`
	// too, so that no signal is missed.
	template <class Ready>
	void idleUntil(int worker, wait_kind kind, Ready ready);
	void signal();
	void runWindow(share_state& share, int w, int helper);
	void report();
};
