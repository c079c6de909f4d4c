// The ordered jobs of the random starts: prepared and committed in order
// whatever the threads, a failure committed as failed and raised once, no
// later job committed; idle threads help the running jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kv_jobs.h"

namespace {

struct Record {
  std::vector<int64_t> prepared, committed;
  std::vector<bool> failed;
  std::atomic<int64_t> in_flight{0}, most_in_flight{0};  // prepared and not yet committed
};

// n jobs on `threads` threads; job `bad` throws from its run. Later jobs
// take less time, so that they end before the earlier ones.
std::string runJobs(int64_t n, int threads, int64_t bad, Record& r) {
  std::vector<int64_t> values(n, -1);
  try {
    kvOrderedJobs(
        n, threads,
        [&](int64_t i) {
          r.prepared.push_back(i);
          const int64_t now = ++r.in_flight;
          for (int64_t most = r.most_in_flight; now > most && !r.most_in_flight.compare_exchange_weak(most, now);) {
          }
        },
        [&](int64_t i) {
          std::this_thread::sleep_for(std::chrono::microseconds(200 * (n - i)));
          if (i == bad) throw std::runtime_error("job " + std::to_string(i));
          values[i] = i * i;
        },
        [&](int64_t i, bool failed) {
          EXPECT_TRUE(failed || values[i] == i * i);
          r.committed.push_back(i);
          r.failed.push_back(failed);
          --r.in_flight;
        });
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(KvJobs, PreparedAndCommittedInOrder) {
  for (int threads : {1, 4}) {
    Record r;
    EXPECT_EQ("", runJobs(20, threads, -1, r));
    std::vector<int64_t> all(20);
    for (int64_t i = 0; i < 20; ++i) all[i] = i;
    EXPECT_EQ(all, r.prepared) << threads;
    EXPECT_EQ(all, r.committed) << threads;
    // The slots of the jobs in flight are reused: never more than a ring's.
    EXPECT_LE(r.most_in_flight, kvJobsInFlight(threads)) << threads;
  }
}

TEST(KvJobs, AFailureIsCommittedAsFailedAndRaisedOnce) {
  for (int threads : {1, 4}) {
    Record r;
    EXPECT_EQ("job 5", runJobs(12, threads, 5, r)) << threads;
    EXPECT_EQ((std::vector<int64_t>{0, 1, 2, 3, 4, 5}), r.committed) << threads;
    EXPECT_EQ((std::vector<bool>{false, false, false, false, false, true}), r.failed) << threads;
  }
}

// Two jobs on six threads, each sharing 300 items with whoever helps: every
// item is taken once, threads without a job join, and an exception of a
// helper's share fails the job that offered it.
TEST(KvJobs, IdleThreadsHelpTheRunningJobs) {
  for (int64_t bad_item : {-1, 250}) {
    std::vector<std::atomic<int>> taken(600);
    std::mutex lock;
    std::set<std::thread::id> workers;
    std::string failure;
    try {
      kvOrderedJobs(
          2, 6, [](int64_t) {},
          [&](int64_t job) {
            std::atomic<int64_t> next{0};
            kvWithHelpers([&] {
              for (int64_t item; (item = next.fetch_add(1)) < 300;) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++taken[job * 300 + item];
                {
                  std::lock_guard<std::mutex> held(lock);
                  workers.insert(std::this_thread::get_id());
                }
                if (job == 1 && item == bad_item) throw std::runtime_error("item " + std::to_string(item));
              }
            });
          },
          [](int64_t, bool) {});
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    if (bad_item < 0) {
      EXPECT_EQ("", failure);
      for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(1, taken[i].load()) << "item " << i;
    } else {
      EXPECT_EQ("item 250", failure);
    }
    EXPECT_GT(workers.size(), 2u);
  }
}

TEST(KvJobs, ThreadCountFromTheEnvironment) {
  setenv("KELVANE_THREADS", "3", 1);
  EXPECT_EQ(3, kvThreadCount());
  setenv("KELVANE_THREADS", "0", 1);
  EXPECT_ANY_THROW(kvThreadCount());
  unsetenv("KELVANE_THREADS");
  EXPECT_GE(kvThreadCount(), 1);
}

}  // namespace
