#include "bwyn_host.h"

namespace bwyn {

// live rises in each constructor and falls in each destructor, so a nonzero value means objects
// were never released.
long InfAdmixture::live = 0;
bool InfAdmixture::lastFlag = false;

// Only the flag and the State are kept; the other arguments are ignored.
InfAdmixture::InfAdmixture(Data*, State* s, double, bool flag, double, bool) : state(s), draws(0) {
	lastFlag = flag;
	++live;
}

InfAdmixture::~InfAdmixture() {
	--live;
}

void InfAdmixture::samplePs(bool) {
	// Each call gives the next draw's K x K matrix, where K is the State's population count.
	P = copyMatrix(static_cast<int>(state->psize.size()), draws++);
}

std::vector<std::vector<double>> InfAdmixture::copyMatrix(int K, long draw) {
	std::vector<std::vector<double>> matrix(static_cast<std::size_t>(K), std::vector<double>(static_cast<std::size_t>(K)));
	for (int a = 0; a < K; ++a)
		for (int b = 0; b < K; ++b)
			matrix[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] =
				(1.0 + a + 2.0 * b + static_cast<double>(draw)) / (10.0 * (K + 1.0 + static_cast<double>(draw)));
	return matrix;
}

}  // namespace bwyn
