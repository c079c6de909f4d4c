#pragma once
// For every iteration of a run file, draws reps population copy matrices
// from the host's admixture sampler and lists their log-likelihoods. The
// state of the last iteration stays alive, owned here, for calcLikelihood.

#include <memory>
#include <vector>

namespace bwyn {

class Data;
class KvRun;
class State;

class PostRead5 {
public:
	PostRead5(Data* d, KvRun* fs, std::vector<double> bvec, double a, int betamodel, double corfactor,
		long reps, bool v);
	~PostRead5();
	PostRead5(const PostRead5&) = delete;
	PostRead5& operator=(const PostRead5&) = delete;

	std::vector<double> getLikelihoods() const { return likelihoods; }
	// Log-likelihood of copy matrix P (K rows of at least K values) under
	// the current state. Throws when there is no state or a column is
	// missing; a missing row raises std::out_of_range.
	double calcLikelihood(const std::vector<std::vector<double>>* P);

	Data* data;
	std::unique_ptr<State> state;
	bool verbose;
	std::vector<double> likelihoods;
	double corfactor;
	long counts;
};

}  // namespace bwyn
