// Windows codes as the real ports on Windows give them: as kernel32 gave them.
#include "platform/real_ports.h"

namespace platform {

// What GetLastError said of a call that failed, as it said it: the code
// means the same whatever the call was doing.
Status systemError(int code, CallKind)
{
    return code != 0 ? static_cast<Status>(code) : failedWithoutCode;
}

} // namespace platform
