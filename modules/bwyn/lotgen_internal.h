#pragma once
// Shared by the lotgen sources only; not part of what the host calls.

#include "lotgen.h"

namespace bwyn {

[[noreturn]] void throwNoGenerator(const char* caller);

// The shared generator, on every draw; throws, naming caller, when none
// has been made.
inline gsl_rng* liveGenerator(const char* caller) {
	if (!lotgen) [[unlikely]]
		throwNoGenerator(caller);
	return lotgen;
}

}  // namespace bwyn
