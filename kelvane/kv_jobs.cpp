#include "kv_jobs.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kv_common.h"

int kvThreadCount() {
  if (const char* fixed = std::getenv("KELVANE_THREADS")) {
    int64_t n = 0;
    if (!kvParseInt(fixed, 1, 1024, n))
      kvStop(1, false, "KELVANE_THREADS=%s: the number of threads must be a whole number from 1 to 1024\n", fixed);
    return static_cast<int>(n);
  }
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return 1;
  return std::max(1, CPU_COUNT(&mask));
}

namespace {

struct Pipeline {
  Pipeline(const std::function<void(int64_t)>& prepare_job, const std::function<void(int64_t)>& run_job,
           const std::function<void(int64_t, bool)>& commit_job, int64_t n, int threads)
      : prepare(prepare_job), run(run_job), commit(commit_job), window(2 * static_cast<int64_t>(threads)), limit(n),
        done(n, 0), errors(n) {}
  const std::function<void(int64_t)>& prepare;
  const std::function<void(int64_t)>& run;
  const std::function<void(int64_t, bool)>& commit;
  const int64_t window;
  std::mutex lock;
  std::condition_variable changed;
  int64_t limit = 0;      // no job from here on is started
  int64_t next = 0;       // the next job to prepare
  int64_t committed = 0;  // jobs committed
  bool committing = false, stop = false;
  std::vector<char> done;
  std::vector<std::exception_ptr> errors;
  std::exception_ptr failure;

  // Commits every finished job in order; called with the lock held.
  void commitReady(std::unique_lock<std::mutex>& held) {
    while (!committing && !stop && committed < limit && done[committed]) {
      committing = true;
      const int64_t j = committed;
      std::exception_ptr error = errors[j];
      held.unlock();
      try {
        commit(j, error != nullptr);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
      held.lock();
      committing = false;
      if (error) {
        failure = error;
        stop = true;
      } else {
        ++committed;
      }
      changed.notify_all();
    }
  }

  void work() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      changed.wait(held, [&] { return stop || next >= limit || next < committed + window; });
      if (stop || next >= limit) return;
      const int64_t i = next++;
      std::exception_ptr error;
      try {
        prepare(i);
      } catch (...) {
        error = std::current_exception();
      }
      held.unlock();
      if (!error) {
        try {
          run(i);
        } catch (...) {
          error = std::current_exception();
        }
      }
      held.lock();
      errors[i] = error;
      // No job after a failed one starts.
      if (error) limit = std::min(limit, i + 1);
      done[i] = 1;
      commitReady(held);
      changed.notify_all();
    }
  }
};

}  // namespace

void kvOrderedJobs(int64_t n, int threads, const std::function<void(int64_t)>& prepare,
                   const std::function<void(int64_t)>& run, const std::function<void(int64_t, bool)>& commit) {
  threads = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(threads, n)));
  if (threads == 1) {
    for (int64_t i = 0; i < n; ++i) {
      std::exception_ptr error;
      try {
        prepare(i);
        run(i);
      } catch (...) {
        error = std::current_exception();
      }
      commit(i, error != nullptr);
      if (error) std::rethrow_exception(error);
    }
    return;
  }
  Pipeline p(prepare, run, commit, n, threads);
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) {
    // A thread the system refuses leaves the work to the others.
    try {
      pool.emplace_back([&p] { p.work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  p.work();
  for (std::thread& thread : pool) thread.join();
  if (p.failure) std::rethrow_exception(p.failure);
}
