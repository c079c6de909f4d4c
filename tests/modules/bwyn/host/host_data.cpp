/*
 * Holds the individual count behind Data and one shared Options object.
 */
#include "bwyn_host.h"

namespace bwyn {

Data::Data(int individuals) : n(individuals) {}

int Data::getN() const {
	return n;
}

Options& opt() {
	static Options options;
	return options;
}

}  // namespace bwyn
