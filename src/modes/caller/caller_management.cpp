// The calling mode's object (its driver is the mode base's).

#include "modes/caller/caller.h"

caller::caller() {
	ibd_selection = false;
	schedule.burn_in_sums = false;
	schedule.title_every_run = true;
}

caller::~caller() = default;
