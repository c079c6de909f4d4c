// The one parallel loop: every job once whatever the thread count, in
// order on the calling thread with one thread, draws that do not depend on
// the thread count, and the earliest failure rethrown on the calling
// thread once the workers are joined.

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/throws.h"
#include "modules/for_each_job.h"
#include "utils/putils.h"

namespace {

TEST(ForEachJob, EveryJobOnceWhateverTheThreadCount) {
	for (const int n : {0, 1, 13}) {
		for (const int threads : {1, 2, 7, 20}) {
			SCOPED_TRACE(std::to_string(n) + " jobs, " + std::to_string(threads) + " threads");
			std::vector<std::atomic<int>> runs(static_cast<size_t>(n));
			for_each_job(n, threads, [&](int k) { runs[static_cast<size_t>(k)]++; });
			for (int k = 0; k < n; k++) EXPECT_EQ(runs[static_cast<size_t>(k)], 1) << "job " << k;
		}
	}
	// One thread: in order, on the calling thread.
	std::vector<int> order;
	const std::thread::id caller = std::this_thread::get_id();
	for_each_job(5, 1, [&](int k) {
		EXPECT_EQ(std::this_thread::get_id(), caller);
		order.push_back(k);
	});
	EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Three draws per job, and the next draw of the shared generator after the loop.
struct draws {
	std::vector<std::vector<double>> per_job;
	double after;
};

draws drawAll(int n, int threads, bool own_streams) {
	putils::initRandom(2024);
	draws d;
	d.per_job.assign(static_cast<size_t>(n), {});
	for_each_job(n, threads, [&](int k) {
		for (int r = 0; r < 3; r++) d.per_job[static_cast<size_t>(k)].push_back(own_streams ? putils::getRandom() : 0.0);
	}, nullptr, own_streams);
	d.after = putils::getRandom();
	return d;
}

TEST(ForEachJob, DrawsDoNotDependOnTheThreadCount) {
	const draws two = drawAll(40, 2, true), six = drawAll(40, 6, true);
	EXPECT_EQ(two.per_job, six.per_job);
	EXPECT_EQ(two.after, six.after);
	// Jobs on their own streams do not repeat one another.
	EXPECT_NE(two.per_job[0], two.per_job[1]);
	// One thread: the shared generator's own sequence, job after job.
	const draws one = drawAll(2, 1, true);
	putils::initRandom(2024);
	for (int k = 0; k < 2; k++)
		for (int r = 0; r < 3; r++) EXPECT_EQ(one.per_job[static_cast<size_t>(k)][static_cast<size_t>(r)], putils::getRandom());
	// Jobs that draw nothing take no seed: the generator is left as it was.
	putils::initRandom(2024);
	const double first = putils::getRandom();
	EXPECT_EQ(drawAll(40, 4, false).after, first);
}

TEST(ForEachJob, TheEarliestFailureReachesTheCaller) {
	for (const int threads : {1, 4}) {
		SCOPED_TRACE(std::to_string(threads) + " threads");
		std::atomic<int> after_failure{0};
		EXPECT_FAILS_WITH(for_each_job(50, threads, [&](int k) {
			if (k == 7 || k == 30) throw myException("job " + std::to_string(k) + " failed");
			if (threads == 1 && k > 7) after_failure++;
		}), "job 7 failed");
		// One thread stops at the failure.
		EXPECT_EQ(after_failure, 0);
		// Any exception, as it was thrown.
		EXPECT_THROW(for_each_job(10, threads, [](int k) {
			if (k == 3) throw std::bad_alloc();
		}), std::bad_alloc);
	}
}

}  // namespace
