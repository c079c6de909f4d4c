#pragma once
// The pattern every thread-pool stage shares: jobs 0 .. N-1 handed out one
// at a time from a counter under a mutex, run in order on the calling
// thread when fewer than two workers are asked for, otherwise on worker
// threads created for the run and joined at its end; progress lines on the
// screen; and fatal errors of a job reported once, on the calling thread.
//
// Threads: the run operation is called from the main thread; the workers
// exist only inside it. i_workers and the failure record are touched only
// under mutex_workers, progress lines are written only under mutex_output.
// A progress line counts finished jobs (one atomic counter) and is written
// only when the count it shows grows, so it never goes backwards; a line
// shorter than the one before is padded to clear the rest of it.
// A job that fails (myException, std::bad_alloc, any std::exception) is
// recorded, the other workers take no further job, all are joined, and the
// run ends the process through LOG.error with the job's text.
//
// Random draws: run on the calling thread, the jobs draw from the shared
// generator in job order; on worker threads each job draws from its own
// stream, derived from a seed the run takes from the shared generator and
// the job's number, so the results do not depend on the scheduling.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/progress_line.h"

class stage_workers {
public:
	int i_workers;                        // next job to hand out
	int n_workers;                        // worker threads asked for
	std::mutex mutex_workers;             // guards i_workers and the failure record
	std::mutex mutex_output;              // guards the workers' progress lines
	std::vector<std::thread> id_workers;  // [worker], n_workers handles when above 1

	stage_workers(const stage_workers&) = delete;
	stage_workers& operator=(const stage_workers&) = delete;

	// The loop of one worker thread: takes the next job until none is left
	// or a job has failed.
	void work();

protected:
	// title goes to the log only; the prefixes start the progress lines of
	// the run itself and of its workers. Without verbose nothing is written.
	stage_workers(int n_workers, std::string title, std::string driver_prefix, std::string worker_prefix, bool verbose);
	virtual ~stage_workers();

	// Runs jobs 0 .. N-1; body(self) is the stage's thread body.
	void runJobs(int N, void* (*body)(void*), void* self);
	// Job k of the current run; reports failures by throwing.
	virtual void job(int k) = 0;

	// Runs a per-job operation called directly (outside a run): a failure is
	// a fatal error at once.
	template <class F>
	static void direct(F&& operation) {
		try {
			operation();
		} catch (...) {
			fatal(failureText());
		}
	}
	[[noreturn]] static void fatal(const std::string& text);

private:
	std::string title;
	std::string driver_prefix;
	std::string worker_prefix;
	bool verbose;
	int n_jobs = 0;
	bool stopped = false;
	std::string failure;
	uint64_t run_seed = 0;  // of the jobs' streams, when on worker threads
	std::atomic<int> finished{0};  // jobs of the run that ended
	int shown = 0;                 // count of the last progress line, under mutex_output
	progress_line line;            // under mutex_output

	void progress(const std::string& prefix, int count);
	void record(const std::string& text);
};
