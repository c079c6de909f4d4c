#pragma once
// Stand-in for the population-structure host package, written for the
// tests: just enough of Data, State, InfAdmixture and opt() for the
// posterior extractors, plus counters of live objects and a record of the
// last constructor arguments so the tests can see what the extractors pass
// and that they release everything. No member is defined inline, as in a
// real host whose code lives in its own objects.
//
// A State reads its iteration block: <Posterior> (required), <Psize> (the
// population sizes, required) and <Xab> (K x K summed data, row-major,
// optional: 1 + a + b when absent). A reader that found no iteration gives
// a single population holding every individual, with posterior 0.

#include <vector>

namespace bwyn {

class KvRun;

class Data {
public:
	explicit Data(int individuals);
	int getN() const;

private:
	int n;
};

struct Options {
	int admixFlag = 0;
};

Options& opt();

class State {
public:
	State(Data* d, KvRun* fs, std::vector<double> bvec, double a, int betamodel, double corfactor, bool fromfile,
		Data* dlength, int datainference, int modeltype);
	~State();
	State(const State&) = delete;
	State& operator=(const State&) = delete;

	double posteriorProb(State* prior);
	double sumXab(int a, int b, bool normalised);

	std::vector<int> psize;

	// Test hooks.
	struct Arguments {
		Data* d;
		std::vector<double> bvec;
		double a;
		int betamodel;
		double corfactor;
		bool fromfile;
		Data* dlength;
		int datainference;
		int modeltype;
	};
	static long live;
	static long built;
	static Arguments last;
	int iterationNumber() const;

private:
	double posterior;
	std::vector<double> xab;  // [a][b], K x K row-major
	int number;
};

class InfAdmixture {
public:
	InfAdmixture(Data* d, State* s, double alpha, bool flag, double beta, bool verbose);
	~InfAdmixture();
	InfAdmixture(const InfAdmixture&) = delete;
	InfAdmixture& operator=(const InfAdmixture&) = delete;

	void samplePs(bool verbose);

	std::vector<std::vector<double>> P;  // [a][b], K x K

	// Test hooks: the matrix of draw number draw (from 0) for K populations.
	static std::vector<std::vector<double>> copyMatrix(int K, long draw);
	static long live;
	static bool lastFlag;

private:
	State* state;
	long draws;
};

}  // namespace bwyn
