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
      kvStop(1, "KELVANE_THREADS=%s: the number of threads must be a whole number from 1 to 1024\n", fixed);
    return static_cast<int>(n);
  }
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return 1;
  return std::max(1, CPU_COUNT(&mask));
}

namespace {

// Work open to the threads of kvOrderedJobs that have nothing to run
// (kvWithHelpers); lives on the stack of the thread that offered it, which
// waits until no helper is inside before it returns.
struct Offer {
  const std::function<void()>* work = nullptr;
  int inside = 0;       // helpers in `work`
  bool taking = true;   // no helper call has returned yet: there may be something left to take
  std::exception_ptr error;  // the first helper's exception
};

// Where the threads of kvOrderedJobs meet: the offers open and the one lock
// and signal of every wait, so that a thread waiting for a job also sees an
// offer. Every field under `lock`.
struct Hub {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Offer*> open;
};

Hub& hub() {
  static Hub h;
  return h;
}

// The open offer with the fewest helpers that may still have work, if any.
Offer* pickOffer(Hub& h) {
  Offer* best = nullptr;
  for (Offer* o : h.open)
    if (o->taking && (!best || o->inside < best->inside)) best = o;
  return best;
}

// One helper call of `o`, entered and left under the lock.
void help(Hub& h, Offer& o, std::unique_lock<std::mutex>& held) {
  ++o.inside;
  held.unlock();
  std::exception_ptr error;
  try {
    (*o.work)();
  } catch (...) {
    error = std::current_exception();
  }
  held.lock();
  --o.inside;
  o.taking = false;
  if (error && !o.error) o.error = error;
  h.changed.notify_all();
}

struct Pipeline {
  Pipeline(const std::function<void(int64_t)>& prepare_job, const std::function<void(int64_t)>& run_job,
           const std::function<void(int64_t, bool)>& commit_job, int64_t n, int threads)
      : prepare(prepare_job), run(run_job), commit(commit_job), window(kvJobsInFlight(threads)), limit(n),
        done(window, 0), errors(window) {}
  const std::function<void(int64_t)>& prepare;
  const std::function<void(int64_t)>& run;
  const std::function<void(int64_t, bool)>& commit;
  const int64_t window;
  // Under the hub's lock.
  int64_t limit = 0;      // no job from here on is started
  int64_t next = 0;       // the next job to prepare
  int64_t committed = 0;  // jobs committed
  int64_t running = 0;    // jobs prepared and not yet done
  bool committing = false, stop = false;
  // Of the jobs in flight, job i at i % window: the count of jobs never
  // sizes anything.
  std::vector<char> done;
  std::vector<std::exception_ptr> errors;
  std::exception_ptr failure;

  // Commits every finished job in order; called with the lock held.
  void commitReady(std::unique_lock<std::mutex>& held) {
    while (!committing && !stop && committed < limit && done[committed % window]) {
      committing = true;
      const int64_t j = committed;
      std::exception_ptr error = errors[j % window];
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
        done[j % window] = 0;
        errors[j % window] = nullptr;
        ++committed;
      }
      hub().changed.notify_all();
    }
  }

  // Prepares, runs and commits job i; called and left with the lock held.
  void runJob(std::unique_lock<std::mutex>& held) {
    const int64_t i = next++;
    ++running;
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
    errors[i % window] = error;
    // No job after a failed one starts.
    if (error) limit = std::min(limit, i + 1);
    done[i % window] = 1;
    --running;
    commitReady(held);
    hub().changed.notify_all();
  }

  // A thread's loop: the next job when one may start, else a helper call of
  // an open offer, until every job started has ended.
  void work() {
    Hub& h = hub();
    std::unique_lock<std::mutex> held(h.lock);
    for (;;) {
      const bool starting = !stop && next < limit;
      if (starting && next < committed + window) {
        runJob(held);
      } else if (!starting && running == 0) {
        return;
      } else if (Offer* o = pickOffer(h)) {
        help(h, *o, held);
      } else {
        h.changed.wait(held);
      }
    }
  }
};

}  // namespace

void kvWithHelpers(const std::function<void()>& work) {
  Hub& h = hub();
  Offer offer;
  offer.work = &work;
  {
    std::lock_guard<std::mutex> held(h.lock);
    h.open.push_back(&offer);
  }
  h.changed.notify_all();
  std::exception_ptr error;
  try {
    work();
  } catch (...) {
    error = std::current_exception();
  }
  {
    std::unique_lock<std::mutex> held(h.lock);
    h.open.erase(std::find(h.open.begin(), h.open.end(), &offer));
    h.changed.wait(held, [&] { return offer.inside == 0; });
  }
  if (!error) error = offer.error;
  if (error) std::rethrow_exception(error);
}

int64_t kvJobsInFlight(int threads) { return threads > 1 ? 2 * static_cast<int64_t>(threads) : 1; }

void kvOrderedJobs(int64_t n, int threads, const std::function<void(int64_t)>& prepare,
                   const std::function<void(int64_t)>& run, const std::function<void(int64_t, bool)>& commit) {
  if (n <= 0) return;
  threads = std::max(1, threads);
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
