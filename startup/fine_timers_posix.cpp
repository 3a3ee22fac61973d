#include "startup/startup.h"

namespace startup {

// Linux wakes a sleeping thread within some tens of microseconds of its
// time: nothing to ask for.
FineTimers::FineTimers() = default;
FineTimers::~FineTimers() = default;

} // namespace startup
