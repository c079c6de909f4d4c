// The checking mode's object (its driver is the mode base's).

#include "modes/summarizer/summarizer.h"

summarizer::summarizer() = default;

summarizer::~summarizer() = default;
