// One open port on Linux, behind the calls of win.h.
#pragma once

#include "descriptor.h"
#include "platform/backend.h"
#include "platform/port_wait.h"

#include <memory>

namespace platform::posix {

// What a read of the port's terminal that got no byte means: `result` is
// what read() returned (0, or -1 with `error`), `seen` what the wait for the
// port said. ERROR_SUCCESS: nothing has come yet; else the port has failed.
Status failureOfAnEmptyRead(int result, int error, Readiness seen);

// The device of a port whose terminal the open has made ready: exclusive,
// driving DTR and RTS. It owns the descriptor from now on.
std::unique_ptr<SerialDevice> makeSerialDevice(PortDescriptor fd);

} // namespace platform::posix
