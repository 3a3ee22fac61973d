#include "signals.h"

namespace startup {

// Windows closes a process's port handles however it ends, and nothing of a
// port's exclusivity outlives its last handle.
std::unique_ptr<QObject> endOnTerminationSignals()
{
    return nullptr;
}

} // namespace startup
