// The mutincluder mode's object (its driver is the mode base's).

#include "modes/mutincluder/mutincluder.h"

mutincluder::mutincluder() = default;

mutincluder::~mutincluder() = default;

void mutincluder::verbose_options() {}

void mutincluder::algorithm() { includeMutations(); }
