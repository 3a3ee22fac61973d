// A port's modem status as win.h has it, from the lines its driver reports.
#include "termios_dcb.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

namespace {

using win::DWORD;

TEST(ModemStatusFromLines, MapsEachInputLineAndNothingElse)
{
    const struct {
        int lines;
        DWORD status;
    } cases[] = {
        {0, 0},
        {TIOCM_CAR, win::MS_RLSD_ON},
        {TIOCM_DSR, win::MS_DSR_ON},
        {TIOCM_CTS, win::MS_CTS_ON},
        {TIOCM_RNG, win::MS_RING_ON},
        {TIOCM_CAR | TIOCM_DSR | TIOCM_CTS | TIOCM_RNG,
         win::MS_RLSD_ON | win::MS_DSR_ON | win::MS_CTS_ON | win::MS_RING_ON},
        // The lines the port drives itself are no part of its status.
        {TIOCM_DTR | TIOCM_RTS | TIOCM_LE | TIOCM_ST | TIOCM_SR, 0},
        {TIOCM_DTR | TIOCM_CTS, win::MS_CTS_ON},
    };
    for (const auto& row : cases)
        EXPECT_EQ(platform::posix::modemStatusFromLines(row.lines), row.status)
            << "lines " << row.lines;
}

} // namespace
