// PellixTest on the simulated bench: the operator who answers OK to a cabling
// prompt has cabled the board as it asks, so the bench follows (unless its
// "follow" is off). What each prompt asks for is PellixTest's own knowledge;
// the bench only offers the re-cabling.
#pragma once

#include "simulator/bench.h"

namespace boardtest {

void FollowCablingPrompts(simulator::Bench& bench);

} // namespace boardtest
