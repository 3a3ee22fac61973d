// The board's line map and the line access of the board test.
//
// The Pellix board has no register of its own for its relays and inputs:
//
//   relay 0             DTR of UART C    on: CLRDTR, off: SETDTR
//   relay 1             RTS of UART C    on: CLRRTS, off: SETRTS
//   relay enable        DTR of UART D    on: SETDTR, off: CLRDTR
//   relay write strobe  RTS of UART D    CLRRTS then at once SETRTS; rests set
//   inputs 0 to 3       DCD, DSR, CTS, RI of UART D
//
// The relays take the levels of the two UART C lines at each strobe and hold
// them until the next one. The state below is the board test's, one instance
// for the whole run of the program, used on the GUI thread only.
#pragma once

#include "platform/win.h"

#include <array>
#include <string>

namespace boardio {

using win::DWORD;
using win::HANDLE;

// Opens "\\.\" + name for exclusive, synchronous use and changes no setting of
// the port: these handles serve only the control lines and modem status.
// Returns INVALID_HANDLE_VALUE on failure and leaves the reason in the last
// error for the caller to read.
HANDLE OpenComPort(const std::string& name);

inline constexpr int UartA = 0;
inline constexpr int UartB = 1;
inline constexpr int UartC = 2;
inline constexpr int UartD = 3;

// The modem-status bit of each input, index = input number.
inline constexpr std::array<DWORD, 4> InputStatusBits{win::MS_RLSD_ON, win::MS_DSR_ON,
                                                      win::MS_CTS_ON, win::MS_RING_ON};

// [relay][on]: a relay that is on has its line cleared.
inline constexpr DWORD RelayLineTable[2][2] = {
    {win::SETDTR, win::CLRDTR},
    {win::SETRTS, win::CLRRTS},
};

// Raw handles of UART A to D; INVALID_HANDLE_VALUE when not open. Whoever
// stores a new handle into an entry closes the old one first.
extern std::array<HANDLE, 4> PortHandles;
extern DWORD PendingRelays; // bit N = relay N, as last written by SetRelay
extern DWORD LatchedRelays; // PendingRelays at the last strobe
extern DWORD InputBits;     // bits 0 to 3 = inputs 0 to 3, from the last good read
extern DWORD InputError;    // Windows code of the last ReadInputs, 0 when it succeeded

void EnableRelays(bool on);
void SetRelay(int relay, bool on);
void LatchRelays();
void ReadInputs();

// Closes the four raw handles and forgets them as it goes, so that nothing is
// ever closed twice, whatever happens next.
void ClosePortHandles();

// The relay write strobe on UART D, CLRRTS then at once SETRTS: the relays
// take the levels of the UART C lines as it rises.
void PulseRelayWrite(HANDLE uartD);

// The operator's texts for the two failures of the board's lines:
// "Error 5 opening UART C." and "Error 31 from GetCommModemStatus.".
std::string OpenError(DWORD code, char uart);
std::string StatusReadError(DWORD code);

// Back to the state at program start. The handles are forgotten, not closed:
// the caller closes what it opened.
void ResetLineState();

} // namespace boardio
