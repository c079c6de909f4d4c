// Sharing the windows of the window copying model between the threads of a
// batch. The individuals of a batch take different times, and a batch ends
// only when its slowest individual does; a thread done with its own
// individual therefore runs windows of the others' while they last.
//
// A window's values depend only on its inputs, whichever thread runs it,
// and each window writes its own layers of the owner's table, so the
// results are those of running the windows one after the other. The owner
// takes its own windows first, in order, and keeps its individual's draws
// (the selection before, the sampling after) on its own thread and stream.
// A failure in a window is kept with the share; once every window has
// ended, the owner raises the failure of the lowest failed window.

#include <climits>
#include <thread>

#include "modes/phaser/phaser.h"

namespace {

// Window w of the share, when one is left; -1 otherwise.
int takeWindow(phaser::window_share& share, const haplotype_segment*& model, const genotype_graph*& graph,
               genotype_graph::PosteriorTable*& out) {
	// Most shares have nothing left: find out without taking the lock.
	if (!share.open.load(std::memory_order_relaxed)) return -1;
	std::lock_guard<std::mutex> lock(share.lock);
	if (!share.model || share.next >= share.count) return -1;
	model = share.model;
	graph = share.graph;
	out = share.out;
	if (share.next + 1 == share.count) share.open.store(false, std::memory_order_relaxed);
	return share.next++;
}

}  // namespace

void phaser::idleRound(int& rounds) {
	if (++rounds % 256 == 0) std::this_thread::yield();
#if defined(__x86_64__) || defined(__i386__)
	else __builtin_ia32_pause();
#endif
}

void phaser::runSharedWindow(window_share& share, const haplotype_segment& model, const genotype_graph& G,
                             genotype_graph::PosteriorTable& out, int w, haplotype_segment_workspace& scratch) {
	try {
		model.window(w, &G, model_parameters, out, scratch);
	} catch (...) {
		std::lock_guard<std::mutex> lock(share.lock);
		if (!share.failure || w < share.failed_window) {
			share.failure = std::current_exception();
			share.failed_window = w;
		}
	}
	share.done.fetch_add(1, std::memory_order_release);
}

void phaser::sharedExpectation(int slot, haplotype_segment& model, const genotype_graph& G, genotype_graph::PosteriorTable& out) {
	model.begin(&G, model_parameters, out);
	window_share& share = *slots[slot].share;
	{
		std::lock_guard<std::mutex> lock(share.lock);
		share.graph = &G;
		share.out = &out;
		share.count = model.windows();
		share.next = 0;
		share.done.store(0, std::memory_order_relaxed);
		share.failure = nullptr;
		share.failed_window = INT_MAX;
		share.model = &model;
		share.open.store(share.count > 0, std::memory_order_relaxed);
	}
	const haplotype_segment* m;
	const genotype_graph* g;
	genotype_graph::PosteriorTable* o;
	for (int w; (w = takeWindow(share, m, g, o)) >= 0;) runSharedWindow(share, model, G, out, w, model.workspace());
	// The windows others took: help elsewhere meanwhile.
	const int worker = slot % batch_threads;
	for (int rounds = 0; share.done.load(std::memory_order_acquire) < share.count;)
		if (!helpOthers(worker)) idleRound(rounds);
	std::exception_ptr failure;
	{
		std::lock_guard<std::mutex> lock(share.lock);
		share.model = nullptr;
		share.open.store(false, std::memory_order_relaxed);
		failure = share.failure;
		share.failure = nullptr;
	}
	if (failure) std::rethrow_exception(failure);
}

bool phaser::helpOthers(int worker) {
	const int n = static_cast<int>(slots.size());
	for (int k = 1; k <= n; k++) {
		window_share& share = *slots[(worker + k) % n].share;
		const haplotype_segment* model;
		const genotype_graph* G;
		genotype_graph::PosteriorTable* out;
		const int w = takeWindow(share, model, G, out);
		if (w < 0) continue;
		runSharedWindow(share, *model, *G, *out, w, slots[worker].helper_ws);
		return true;
	}
	return false;
}
