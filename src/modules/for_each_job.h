#pragma once
// The one parallel loop of vorsken outside the phasing iterations: jobs
// 0 .. n-1, each taken once from a shared counter, on threads made for the
// call and joined before it returns (the graph stages, the read pass of
// the read-aware modes). The phasing iterations run on batch_pool instead.
//
// Fewer than 2 threads: the jobs run in order on the calling thread and
// draw from its current random stream. Otherwise each job draws from a
// stream of its own, derived from a seed taken once from the caller's
// stream and the job's number, so the draws do not depend on which thread
// runs a job or when (with `own_streams` false the jobs draw nothing and
// no seed is taken).
//
// A job that throws stops the loop: no further job starts, the threads
// are joined, and the failure of the lowest failed job is rethrown on the
// calling thread, once. Jobs share nothing but what `fn` shares: a job
// must touch only its own results.

#include <cstdint>
#include <functional>
#include <string>

#include "modules/progress_line.h"

// The progress line of a loop (screen only): prefix, count, "/", total,
// "]", rewritten in place. The calling thread writes `prefix` after each
// job it runs; workers write `worker_prefix` with the count of jobs ended,
// only when it grows. Kept across several loops of one pass (`first`).
struct job_progress {
	std::string prefix;
	std::string worker_prefix;
	int64_t total = 0;  // shown after the slash; a larger count shows as total
	int64_t first = 0;  // jobs ended before the current loop

	progress_line line;
	int64_t shown = 0;  // count of the last line written by a worker

	job_progress(std::string prefix_, std::string worker_prefix_, int64_t total_);
	// Writes the line with `count`; only one thread at a time.
	void show(const std::string& line_prefix, int64_t count);
};

void for_each_job(int n, int threads, const std::function<void(int job)>& fn, job_progress* progress = nullptr,
                  bool own_streams = true);

// The texts of a stage: its title (log only) and the prefixes of the
// progress lines of the calling thread and of the workers.
struct stage_text {
	const char* title;
	const char* prefix;
	const char* worker_prefix;
};

// for_each_job shown as a stage: an empty line and the title (the title
// in the log only), the progress line, then the line of all n jobs and an
// empty line.
void for_each_stage_job(int n, int threads, const stage_text& text, const std::function<void(int job)>& fn);
