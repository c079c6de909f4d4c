#pragma once
// Lists the posterior of every iteration of a run file, in file order.

#include <vector>

namespace bwyn {

class Data;
class KvRun;

class PostRead4 {
public:
	PostRead4(Data* d, KvRun* fs, std::vector<double> bvec, double a, int betamodel, double corfactor, bool v);

	std::vector<double> getPosteriors() const { return posteriors; }

	Data* data;
	bool verbose;
	std::vector<double> posteriors;
	long counts;
};

}  // namespace bwyn
