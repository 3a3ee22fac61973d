// A terminal's settings and modem lines in the terms of win.h: the DCB and
// the MS_*_ON bits.
#pragma once

#include "platform/backend.h"

#include <termios.h>

namespace platform::posix {

// The MS_*_ON bits for the TIOCM_* lines a driver reports.
DWORD modemStatusFromLines(int lines);

// The settings of a terminal as a DCB: baud rate, data bits, parity and stop
// bits as the terminal has them; the port does no flow control and keeps DTR
// and RTS where EscapeCommFunction puts them, which is what it reports.
win::DCB dcbFromTermios(const termios& settings);

// Puts a DCB's line format into terminal settings, in raw mode: no echo, no
// line editing, no translation of bytes, no parity marking or stripping, no
// flow control, modem lines not watched (the board's inputs move DCD).
// ERROR_INVALID_PARAMETER for a baud rate the terminal has no speed for,
// ERROR_NOT_SUPPORTED for a DCB that asks for flow control.
Status applyDcb(const win::DCB& dcb, termios& settings);

} // namespace platform::posix
