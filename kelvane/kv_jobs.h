// kelvane's threads. The random starts (and the fits of the K choice) are
// independent once their seeds are drawn: they are prepared in order, run
// side by side, and committed in order, so that every file and every sum is
// that of one pass over them, whatever the number of threads.
#pragma once

#include <cstdint>
#include <functional>

// The threads a run uses: the cores the process may run on (its affinity
// mask); the environment variable KELVANE_THREADS, when set, fixes the
// number (a whole number from 1 to 1024), so that tests can compare runs on
// one core and on several.
int kvThreadCount();

// Jobs 0..n-1 on `threads` threads: prepare(i) in order, one at a time;
// run(i) on any thread; commit(i, failed) in order, one at a time, after
// run(i) ended. A thread with no job to start (fewer jobs than threads, the
// last jobs running) helps the running ones through kvWithHelpers until
// every job ended. A job whose prepare or run threw is committed with failed =
// true, then its exception is rethrown on the calling thread once every
// thread stopped; no later job is committed. An exception of commit is
// rethrown the same way. At most kvJobsInFlight(threads) jobs are between
// their prepare and the end of their commit, which bounds the memory of the
// jobs in flight: job i may keep its state in slot i % kvJobsInFlight(threads)
// of a table of that many, free again once job i is committed. With one
// thread everything runs on the calling thread.
void kvOrderedJobs(int64_t n, int threads, const std::function<void(int64_t)>& prepare,
                   const std::function<void(int64_t)>& run, const std::function<void(int64_t, bool)>& commit);
int64_t kvJobsInFlight(int threads);

// Runs `work` on the calling thread while threads of kvOrderedJobs that have
// no job to run may join it, each calling `work` too; returns once every call
// ended. `work` takes its share of something shared (units from a counter)
// and returns only when nothing is left to take: a thread whose call returned
// does not join again. What `work` computes must not depend on how many
// threads joined. An exception of the calling thread's call, else of a
// helper's, is raised here after every call ended. Without kvOrderedJobs'
// threads nobody joins.
void kvWithHelpers(const std::function<void()>& work);
