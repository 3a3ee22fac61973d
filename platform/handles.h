// The process-wide handle table of the platform core.
#pragma once

#include "platform/backend.h"

#include <memory>

namespace platform {

// Enters an object into the table and returns its new handle. Handle values
// are never reused, so a handle kept after CloseHandle stays invalid.
win::HANDLE registerObject(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null for an invalid or closed handle.
std::shared_ptr<KernelObject> lookupObject(win::HANDLE handle);

// Takes the object out of the table; null if the handle was not in it.
std::shared_ptr<KernelObject> unregisterObject(win::HANDLE handle);

// Forgets the transfers started on a device whose handle is being closed.
void forgetTransfersOf(const KernelObject* device);

// The object behind a handle if it is of type T; otherwise null, with the
// last error set to ERROR_INVALID_HANDLE.
template <class T> std::shared_ptr<T> objectAs(win::HANDLE handle)
{
    auto object = std::dynamic_pointer_cast<T>(lookupObject(handle));
    if (!object)
        win::SetLastError(win::ERROR_INVALID_HANDLE);
    return object;
}

// Sets the last error from a status and gives the BOOL result of the call.
inline win::BOOL finish(Status status)
{
    win::SetLastError(lastErrorOf(status));
    return status == win::ERROR_SUCCESS ? win::TRUE : win::FALSE;
}

} // namespace platform
