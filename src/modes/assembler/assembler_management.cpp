// The assembler mode's object (its driver is the mode base's, its schedules
// the phasing mode's with the read cycle as their refresh).

#include "modes/assembler/assembler.h"

assembler::assembler() = default;

assembler::~assembler() = default;
