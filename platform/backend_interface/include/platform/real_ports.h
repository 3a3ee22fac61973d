// What each system's backend for the real serial ports gives the rest of the
// layer: the backend itself, and the Windows code of a failed system call.
// Declared once here; posix/ and win32/ each define them, and the build
// compiles the folder of the system it builds for.
#pragma once

#include "platform/backend.h"

#include <memory>

namespace platform {

// The backend of this system's real serial ports, set up as a program that
// the operator starts needs it (on Linux, the COM folder of PELLIX_COM_DIR).
std::unique_ptr<Backend> makeRealPortsBackend();

// What a failing system call was doing; some of the system's codes mean
// different things to an open, a modem-line call and a data transfer.
enum class CallKind { Open, Lines, Io };

// The Windows code that the caller of a port's call gets when the system call
// beneath it failed with the system's own code (errno on Linux, GetLastError
// on Windows). On Linux one table maps it; on Windows it is the code itself,
// whatever the call was, and a failure without a code (0) is
// failedWithoutCode.
Status systemError(int code, CallKind call);

} // namespace platform
