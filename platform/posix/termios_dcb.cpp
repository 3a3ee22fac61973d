// A terminal's settings and modem lines in the terms of win.h.
#include "termios_dcb.h"

#include <sys/ioctl.h>

namespace platform::posix {

namespace {

using win::ERROR_INVALID_PARAMETER;
using win::ERROR_NOT_SUPPORTED;
using win::ERROR_SUCCESS;

// The baud rates that a Linux terminal has a speed for.
struct SpeedRow {
    DWORD baud;
    speed_t speed;
};

// Rates match exactly in both directions: 9600 finds B9600, while 9700 finds no row and is not
// rounded.
constexpr SpeedRow speedTable[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

} // namespace

// Only the four input lines are carried over; DTR and RTS, which TIOCMGET reports in the same
// word, are dropped. With TIOCM_CTS and TIOCM_DTR set, the result is MS_CTS_ON alone.
DWORD modemStatusFromLines(int lines)
{
    DWORD status = 0;
    if (lines & TIOCM_CTS)
        status |= win::MS_CTS_ON;
    if (lines & TIOCM_DSR)
        status |= win::MS_DSR_ON;
    if (lines & TIOCM_RNG)
        status |= win::MS_RING_ON;
    // The carrier line, DCD, goes by the name RLSD in the Windows bits.
    if (lines & TIOCM_CAR)
        status |= win::MS_RLSD_ON;
    return status;
}

win::DCB dcbFromTermios(const termios& settings)
{
    win::DCB dcb{};
    dcb.DCBlength = sizeof(win::DCB);
    const speed_t speed = ::cfgetospeed(&settings);
    // A speed without a row leaves BaudRate at 0, a value that applyDcb refuses.
    for (const SpeedRow& row : speedTable) {
        if (row.speed == speed)
            dcb.BaudRate = row.baud;
    }
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    // CSIZE is a field of two bits, so only CS8 is left here.
    default:
        dcb.ByteSize = 8;
        break;
    }
    // PARODD has two meanings: odd instead of even parity, or mark instead of space when CMSPAR is
    // set. It counts for nothing without PARENB.
    const bool odd = (settings.c_cflag & PARODD) != 0;
    if ((settings.c_cflag & PARENB) == 0)
        dcb.Parity = win::NOPARITY;
    else if (settings.c_cflag & CMSPAR)
        dcb.Parity = odd ? win::MARKPARITY : win::SPACEPARITY;
    else
        dcb.Parity = odd ? win::ODDPARITY : win::EVENPARITY;
    dcb.StopBits = (settings.c_cflag & CSTOPB) ? win::TWOSTOPBITS : win::ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fDtrControl = win::DTR_CONTROL_ENABLE;
    dcb.fRtsControl = win::RTS_CONTROL_ENABLE;
    dcb.XonChar = static_cast<char>(settings.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(settings.c_cc[VSTOP]);
    return dcb;
}

Status applyDcb(const win::DCB& dcb, termios& settings)
{
    // The board's data cablings carry no handshake lines.
    if (dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fOutX || dcb.fInX ||
        dcb.fDtrControl == win::DTR_CONTROL_HANDSHAKE ||
        dcb.fRtsControl == win::RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == win::RTS_CONTROL_TOGGLE)
        return ERROR_NOT_SUPPORTED;
    // Every check comes before the first change to `settings`, so a refused DCB leaves them as
    // they were.
    const SpeedRow* speed = nullptr;
    for (const SpeedRow& row : speedTable) {
        if (row.baud == dcb.BaudRate)
            speed = &row;
    }
    // Beyond the baud rate, this check keeps ByteSize within 5 to 8, which the index into `sizes`
    // below depends on.
    if (speed == nullptr || validateLineFormat(dcb) != ERROR_SUCCESS)
        return ERROR_INVALID_PARAMETER;

    // Bits not named here keep their values, so the caller should pass in the terminal's current
    // settings rather than an empty structure.
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                               ICRNL | IXON | IXOFF | IXANY | INPCK | IUCLC);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // The format bits must be cleared first because the new ones are only ORed in: PARODD left
    // from odd parity would turn a request for even parity into odd.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // For 7 data bits the index is 2, which gives CS7. CREAD turns the receiver on; CLOCAL makes
    // the terminal ignore the carrier line, so a drop of DCD does not hang it up.
    settings.c_cflag |= sizes[dcb.ByteSize - 5] | CREAD | CLOCAL;
    switch (dcb.Parity) {
    case win::ODDPARITY:
        settings.c_cflag |= PARENB | PARODD;
        break;
    case win::EVENPARITY:
        settings.c_cflag |= PARENB;
        break;
    case win::MARKPARITY:
        settings.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case win::SPACEPARITY:
        settings.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (dcb.StopBits != win::ONESTOPBIT)
        settings.c_cflag |= CSTOPB; // 1.5 stop bits (5 data bits only) are 2 here
    // A blocking read returns as soon as one byte is there, and the terminal runs no timer of its
    // own.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, speed->speed);
    ::cfsetospeed(&settings, speed->speed);
    return ERROR_SUCCESS;
}

} // namespace platform::posix
