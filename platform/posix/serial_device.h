// One open port on Linux, behind the calls of win.h.
#pragma once

#include "descriptor.h"
#include "platform/backend.h"

#include <memory>

namespace platform::posix {

// The device of a port whose terminal the open has made ready: exclusive,
// driving DTR and RTS. It owns the descriptor from now on.
std::unique_ptr<SerialDevice> makeSerialDevice(PortDescriptor fd);

} // namespace platform::posix
