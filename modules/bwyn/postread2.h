#pragma once
// Keeps the state of highest posterior over every iteration of a run file.
// All the work happens in the constructor; the kept State then belongs to
// whoever takes it with getState().

#include <vector>

namespace bwyn {

class Data;
class KvRun;
class State;

class PostRead2 {
public:
	// fs must stand at the start of the part of the run file to scan; the
	// other values go to the host's State constructor unchanged. Iterations
	// whose posterior is NaN are passed over; when every one is, the run
	// file is refused (a thrown string naming it).
	PostRead2(Data* d, KvRun* fs, std::vector<double> bvec, double a, int betamodel, double corfactor,
		bool v, Data* dlength, int datainference, int modeltype);
	~PostRead2() = default;
	PostRead2(const PostRead2&) = delete;
	PostRead2& operator=(const PostRead2&) = delete;

	State* getState() const { return state; }

	Data* data;
	// The best state, or the single-population state of a run file without
	// iterations.
	State* state;
	bool verbose;
};

}  // namespace bwyn
