// The batch pool with fake jobs: every slot and every shared window runs
// exactly once per batch, failures come back once on the calling thread
// after everything has ended, and shared windows give the values of a run
// in order whichever thread takes them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/throws.h"
#include "modules/batch_pool.h"

namespace {

struct shape {
	int threads, slots, batches;
};

const shape shapes[] = {
	{1, 1, 50}, {1, 4, 50}, {2, 2, 300}, {3, 7, 300}, {4, 4, 1000}, {8, 3, 300},
};

TEST(BatchPool, EverySlotRunsOncePerBatch) {
	for (const shape& s : shapes) {
		std::vector<std::atomic<int>> runs(static_cast<size_t>(s.slots));
		for (auto& r : runs) r = 0;
		batch_pool pool(s.threads, s.slots, false, [&](int slot) { runs[slot]++; });
		for (int b = 0; b < s.batches; b++) {
			// A batch may use fewer slots than the pool holds.
			const int used = b % 2 ? s.slots : (s.slots + 1) / 2;
			pool.run(used);
			for (int k = 0; k < s.slots; k++) {
				const int expected = k < (s.slots + 1) / 2 ? b + 1 : (b + 1) / 2;
				ASSERT_EQ(runs[k].load(), expected) << s.threads << " threads, slot " << k << ", batch " << b;
			}
		}
	}
}

// A batch's order is the order its slots are taken in (one thread: the
// order they run in). Work between batches (forEach) runs each job once,
// in the order of their numbers on one thread, a job waiting for a lower
// one runs on any number of threads, a failure comes back, and the next
// batch runs the pool's own job again.
TEST(BatchPool, SlotsAreTakenInTheBatchOrderAndWorkBetweenBatchesRunsOnce) {
	std::vector<int> ran;
	batch_pool one(1, 5, true, [&](int slot) { ran.push_back(slot); });
	const int order[] = {3, 0, 4, 1, 2};
	one.run(5, order);
	EXPECT_EQ(ran, (std::vector<int>{3, 0, 4, 1, 2}));
	ran.clear();
	one.run(5);
	EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
	ran.clear();
	one.forEach(7, [&](int job) { ran.push_back(10 + job); });
	EXPECT_EQ(ran, (std::vector<int>{10, 11, 12, 13, 14, 15, 16}));

	for (const shape& s : shapes) {
		std::vector<std::atomic<int>> own(static_cast<size_t>(s.slots));
		for (auto& o : own) o = 0;
		batch_pool pool(s.threads, s.slots, true, [&](int slot) { own[slot]++; });
		std::vector<int> reversed(static_cast<size_t>(s.slots));
		for (int k = 0; k < s.slots; k++) reversed[k] = s.slots - 1 - k;
		const int jobs = 3 * s.slots + 1;
		std::vector<std::atomic<int>> done(static_cast<size_t>(jobs));
		for (auto& d : done) d = 0;
		for (int b = 0; b < s.batches; b++) {
			if (b % 2 == 0) {
				pool.run(s.slots, b % 4 == 0 ? reversed.data() : nullptr);
				continue;
			}
			pool.forEach(jobs, [&](int job) {
				// The last job waits for the first: it started after it.
				if (job == jobs - 1)
					while (done[0].load() < (b + 1) / 2) std::this_thread::yield();
				done[static_cast<size_t>(job)]++;
			});
		}
		for (int k = 0; k < s.slots; k++) EXPECT_EQ(own[k].load(), (s.batches + 1) / 2) << s.threads << " threads, slot " << k;
		for (int j = 0; j < jobs; j++) EXPECT_EQ(done[j].load(), s.batches / 2) << s.threads << " threads, job " << j;
		EXPECT_FAILS_WITH(pool.forEach(jobs, [&](int job) {
			if (job == 2) throw myException("job 2 failed");
		}),
		                  "job 2 failed");
		pool.run(s.slots);
		for (int k = 0; k < s.slots; k++) EXPECT_EQ(own[k].load(), (s.batches + 1) / 2 + 1) << s.threads << " threads, slot " << k;
	}
}

TEST(BatchPool, SlotsOfAThreadThatIsHeldUpRunOnOthers) {
	// Slots 1 and 3 would both be thread 1's in a round-robin deal. Whichever
	// thread runs slot 1 is held up there; slot 3 must not wait for it, so in
	// most batches slot 3 starts before slot 1 ends (on a very busy machine
	// both threads may be late, hence "most").
	using clock = std::chrono::steady_clock;
	std::vector<clock::time_point> started(4), ended(4);
	int apart = 0;
	batch_pool pool(2, 4, false, [&](int slot) {
		started[slot] = clock::now();
		if (slot == 1) std::this_thread::sleep_for(std::chrono::milliseconds(30));
		ended[slot] = clock::now();
	});
	for (int b = 0; b < 5; b++) {
		pool.run(4);
		if (started[3] < ended[1]) apart++;
	}
	EXPECT_GE(apart, 3);
}

TEST(BatchPool, WaitsAreSortedByWhereTheyHappen) {
	// Slot 1 holds its batch up: the thread done with slot 0 waits in the
	// tail of the batch; every wait is sorted, so the kinds add up to the
	// spin and sleep totals.
	batch_pool pool(2, 2, true, [](int slot) {
		if (slot == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
	});
	for (int b = 0; b < 3; b++) pool.run(2);
	pool.stop();
	const batch_pool::clock_totals c = pool.clocks();
	double kinds = 0;
	for (double w : c.waited) kinds += w;
	EXPECT_NEAR(kinds, c.spin + c.sleep, 1e-6);
	EXPECT_GT(c.waited[batch_pool::tail], 0.01);
	EXPECT_EQ(c.batches, 3);
}

// Each slot shares `windows` windows; window w of slot k writes its value
// in its own cell. Owners run at uneven speeds so that helpers take part.
TEST(BatchPool, SharedWindowsRunOnceWithTheValuesOfARunInOrder) {
	const int windows = 40;
	for (const shape& s : shapes) {
		std::vector<std::vector<double>> cells(static_cast<size_t>(s.slots), std::vector<double>(windows, 0.0));
		std::vector<std::vector<std::atomic<int>>> runs(static_cast<size_t>(s.slots));
		for (auto& r : runs) r = std::vector<std::atomic<int>>(windows);
		std::atomic<int> by_helpers{0};
		std::atomic<int> bad_helper{0};
		// A helper's number names scratch space of its thread: never in use
		// by two windows at once.
		std::vector<std::atomic<int>> in_use(static_cast<size_t>(s.threads));
		for (auto& u : in_use) u = 0;
		batch_pool* self = nullptr;
		batch_pool pool(s.threads, s.slots, true, [&](int slot) {
			// Slot 0 starts late: the others' threads come to help it.
			if (slot == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
			self->shareWindows(slot, windows, [&, slot](int w, int helper) {
				if (helper >= s.threads) bad_helper++;
				else if (helper >= 0) {
					by_helpers++;
					if (in_use[helper].exchange(1)) bad_helper++;
				}
				double x = slot + 1.0;
				for (int k = 0; k <= w; k++) x = x * 1.0000001 + 1.0 / (k + 1.0);
				cells[slot][w] = x;
				runs[slot][w]++;
				if (helper >= 0 && helper < s.threads) in_use[helper] = 0;
			});
		});
		self = &pool;
		const int batches = std::min(s.batches, 100);
		for (int b = 0; b < batches; b++) pool.run(s.slots);
		for (int k = 0; k < s.slots; k++) {
			double x = k + 1.0;
			for (int w = 0; w < windows; w++) {
				x = x * 1.0000001 + 1.0 / (w + 1.0);
				ASSERT_EQ(cells[k][w], x) << "slot " << k << " window " << w;
				ASSERT_EQ(runs[k][w].load(), batches) << "slot " << k << " window " << w;
			}
		}
		EXPECT_EQ(bad_helper.load(), 0);
		if (s.threads == 1) {
			EXPECT_EQ(by_helpers.load(), 0);
		}
	}
}

TEST(BatchPool, SlotFailureComesBackOnceAfterTheBatchEnded) {
	for (int threads : {1, 2, 4}) {
		std::vector<std::atomic<int>> ended(6);
		for (auto& e : ended) e = 0;
		batch_pool pool(threads, 6, false, [&](int slot) {
			if (slot == 4) throw myException("slot 4 failed");
			if (slot == 2) throw myException("slot 2 failed");
			std::this_thread::sleep_for(std::chrono::microseconds(100 * slot));
			ended[slot]++;
		});
		EXPECT_FAILS_WITH(pool.run(6), "slot 2 failed");
		// Every other slot had ended when the failure came back.
		for (int k : {0, 1, 3, 5}) EXPECT_EQ(ended[k].load(), 1) << threads << " threads, slot " << k;
		// The pool still runs batches afterwards (the caller may stop it).
		EXPECT_FAILS_WITH(pool.run(6), "slot 2 failed");
		pool.stop();
	}
}

TEST(BatchPool, WindowFailureComesBackToItsOwnerAfterEveryWindowEnded) {
	std::atomic<int> ran{0};
	std::string owner_saw;
	batch_pool* self = nullptr;
	batch_pool pool(4, 4, true, [&](int slot) {
		if (slot != 1) return;
		try {
			self->shareWindows(slot, 30, [&](int w, int) {
				if (w == 17 || w == 9) throw myException("window " + std::to_string(w));
				ran++;
			});
		} catch (const myException& e) {
			owner_saw = e.what();
			throw;
		}
	});
	self = &pool;
	EXPECT_FAILS_WITH(pool.run(4), "window 9");
	EXPECT_EQ(owner_saw, "window 9");
	EXPECT_EQ(ran.load(), 28);
}

// Inside shared windows, each window forks its second half: both halves
// run once, a taker is another thread than the forking one, and a failure
// of the first half wins over one of the second.
TEST(BatchPool, ForkedHalvesRunOnceAndFailuresComeBackInOrder) {
	for (const shape& s : shapes) {
		const int windows = 6;
		std::vector<std::atomic<int>> halves(static_cast<size_t>(s.slots * windows * 2));
		for (auto& h : halves) h = 0;
		std::atomic<int> bad{0};
		batch_pool* self = nullptr;
		batch_pool pool(s.threads, s.slots, true, [&](int slot) {
			self->shareWindows(slot, windows, [&, slot](int w, int) {
				const size_t at = static_cast<size_t>((slot * windows + w) * 2);
				const std::thread::id forker = std::this_thread::get_id();
				self->forkJoin(
					[&](int helper) {
						if (helper != -1) bad++;
						std::this_thread::sleep_for(std::chrono::microseconds(20));
						halves[at]++;
					},
					[&](int helper) {
						if ((helper >= 0) == (std::this_thread::get_id() == forker) || helper >= s.threads) bad++;
						halves[at + 1]++;
					});
			});
		});
		self = &pool;
		for (int b = 0; b < 20; b++) pool.run(s.slots);
		for (const auto& h : halves) ASSERT_EQ(h.load(), 20) << s.threads << " threads";
		EXPECT_EQ(bad.load(), 0);
	}
	batch_pool* self = nullptr;
	batch_pool pool(3, 3, true, [&](int slot) {
		self->shareWindows(slot, 4, [&](int w, int) {
			self->forkJoin([&](int) { if (w == 2) throw myException("first half of " + std::to_string(w)); },
			               [&](int) { throw myException("second half of " + std::to_string(w)); });
		});
	});
	self = &pool;
	EXPECT_FAILS_WITH(pool.run(3), "second half of 0");
	batch_pool pool2(3, 3, true, [&](int slot) {
		self->shareWindows(slot, 1, [&](int, int) {
			self->forkJoin([&](int) { throw myException("first"); }, [&](int) { throw myException("second"); });
		});
	});
	self = &pool2;
	EXPECT_FAILS_WITH(pool2.run(3), "first");
}

TEST(BatchPool, NoWindowsAndEmptyBatches) {
	batch_pool* self = nullptr;
	std::atomic<int> calls{0};
	batch_pool pool(3, 3, true, [&](int slot) { self->shareWindows(slot, 0, [&](int, int) { calls++; }); });
	self = &pool;
	for (int b = 0; b < 50; b++) {
		pool.run(3);
		pool.run(0);
	}
	EXPECT_EQ(calls.load(), 0);
}

// On a machine whose cores other programs keep busy, fewer threads than
// slots: enough to bring the runnable tasks to seven quarters of the
// cores, never fewer than half the slots.
TEST(BatchPool, ThreadsForTheLoadOfTheMachine) {
	struct row {
		int slots, cores;
		long others;
		int threads;
	};
	const row rows[] = {
		{8, 8, 0, 8},    // idle
		{8, 8, 4, 8},    // room for ten
		{8, 8, 8, 6},    // eight busy loops
		{4, 8, 8, 4},    //
		{2, 8, 8, 2},    //
		{8, 8, 20, 4},   // never fewer than half
		{7, 8, 20, 4},   // half rounded up
		{1, 8, 20, 1},   //
		{16, 8, 0, 14},  // more slots than cores on an idle machine
		{4, 2, 1, 2},    // two cores
		{8, 8, -1, 8},   // load unknown
		{8, 0, 8, 8},    // cores unknown
		{0, 8, 0, 1},    //
	};
	for (const row& r : rows)
		EXPECT_EQ(batch_pool::threadsFor(r.slots, r.cores, r.others), r.threads)
			<< r.slots << " slots, " << r.cores << " cores, " << r.others << " others";
}

TEST(BatchPool, RunnableTasksOfLoadavg) {
	const std::pair<const char*, long> rows[] = {
		{"0.52 0.58 0.59 3/412 12345", 2},
		{"1.00 1.00 1.00 1/90 7\n", 0},
		{"9.00 8.00 7.00 17/600 1", 16},
		{"0.00 0.00 0.00 0/3 1", 0},
		{"", -1},
		{"0.5 0.5 0.5", -1},
		{"0.5 0.5 0.5 x/3 1", -1},
		{"0.5 0.5 0.5 /3 1", -1},
		{"0.5 0.5 0.5 12 1", -1},
		{"0.5 0.5 0.5 99999999999/3 1", -1},
		{"0.5 0.5 0.5 -3/3 1", -1},
	};
	for (const auto& [line, others] : rows) EXPECT_EQ(batch_pool::othersRunnable(line), others) << line;
	// The pool's own running threads are told apart from other programs'.
	const std::pair<const char*, bool> tasks[] = {
		{"4242 (vorsken) R 1 4242 4242 0", true},
		{"4242 (vorsken) S 1 4242 4242 0", false},
		{"4242 (a) R b) S 1 2 3", false},
		{"4242 (a) S b) R 1 2 3", true},
		{"4242 (vorsken", false},
		{"", false},
	};
	for (const auto& [line, running] : tasks) EXPECT_EQ(batch_pool::taskRunning(line), running) << line;
	// This machine's own file: read without failing, within the bounds.
	EXPECT_GE(batch_pool::threadsFor(4), 2);
	EXPECT_LE(batch_pool::threadsFor(4), 4);
}

}  // namespace
