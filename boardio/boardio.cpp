/*
 * Works two relays and four inputs through the modem lines of UART C and D, on the handles in
 * PortHandles. SetRelay only moves a UART C line and notes it in PendingRelays; LatchRelays
 * strobes UART D and records the result in LatchedRelays. ReadInputs turns the modem status of
 * UART D into InputBits.
 */
#include "boardio/boardio.h"

namespace boardio {

std::array<HANDLE, 4> PortHandles{win::INVALID_HANDLE_VALUE, win::INVALID_HANDLE_VALUE,
                                  win::INVALID_HANDLE_VALUE, win::INVALID_HANDLE_VALUE};
DWORD PendingRelays = 0;
DWORD LatchedRelays = 0;
DWORD InputBits = 0;
DWORD InputError = 0;

HANDLE OpenComPort(const std::string& name)
{
    // "COM12" becomes "\\.\COM12"; without the prefix, Windows does not open ports above COM9 by
    // name.
    const std::string path = "\\\\.\\" + name;
    const HANDLE handle = win::CreateFileA(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                           nullptr, win::OPEN_EXISTING, 0, nullptr);
    // A handle of 0 is as unusable as a failed open; the last error stays as
    // the open left it.
    return handle == nullptr ? win::INVALID_HANDLE_VALUE : handle;
}

void EnableRelays(bool on)
{
    win::EscapeCommFunction(PortHandles[UartD], on ? win::SETDTR : win::CLRDTR);
}

void SetRelay(int relay, bool on)
{
    win::EscapeCommFunction(PortHandles[UartC], RelayLineTable[relay][on ? 1 : 0]);
    // Relay 1 gives bit 2: with PendingRelays at 1, on makes it 3 and off brings it back to 1.
    const DWORD bit = DWORD{1} << relay;
    PendingRelays = on ? (PendingRelays | bit) : (PendingRelays & ~bit);
}

void LatchRelays()
{
    PulseRelayWrite(PortHandles[UartD]);
    LatchedRelays = PendingRelays;
}

void PulseRelayWrite(HANDLE uartD)
{
    win::EscapeCommFunction(uartD, win::CLRRTS);
    win::EscapeCommFunction(uartD, win::SETRTS);
}

void ClosePortHandles()
{
    for (HANDLE& handle : PortHandles) {
        win::CloseHandle(handle);
        handle = win::INVALID_HANDLE_VALUE;
    }
}

std::string OpenError(DWORD code, char uart)
{
    return "Error " + std::to_string(code) + " opening UART " + uart + ".";
}

std::string StatusReadError(DWORD code)
{
    return "Error " + std::to_string(code) + " from GetCommModemStatus.";
}

void ReadInputs()
{
    DWORD status = 0;
    if (!win::GetCommModemStatus(PortHandles[UartD], &status)) {
        const DWORD error = win::GetLastError();
        // InputError 0 means a good read, so a failure that left no code still needs a nonzero
        // one.
        InputError = error != 0 ? error : win::ERROR_GEN_FAILURE;
        return;
    }
    InputError = 0;
    // Collected apart from InputBits; DCD and CTS set give 1 | 4 = 5.
    DWORD bits = 0;
    for (DWORD input = 0; input < InputStatusBits.size(); ++input) {
        if (status & InputStatusBits[input])
            bits |= DWORD{1} << input;
    }
    InputBits = bits;
}

void ResetLineState()
{
    PortHandles.fill(win::INVALID_HANDLE_VALUE);
    PendingRelays = 0;
    LatchedRelays = 0;
    InputBits = 0;
    InputError = 0;
}

} // namespace boardio
