// Events and mutexes of the platform core: what the serial calls need of them.
#pragma once

#include "platform/backend.h"

#include <memory>

namespace platform {

// The event behind a handle, or null (last error ERROR_INVALID_HANDLE) when
// the handle is no event.
std::shared_ptr<KernelObject> eventObject(win::HANDLE handle);

// Sets or resets an object that eventObject() gave.
void setEventObject(KernelObject& event, bool signalled);

} // namespace platform
