// The converting mode's object (its driver is the mode base's).

#include "modes/converter/converter.h"

converter::converter() = default;

converter::~converter() = default;
