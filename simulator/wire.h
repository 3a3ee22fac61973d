// The serial lines of the bench, bit by bit.
//
// A UART sends each byte as a frame: a start bit (low), the data bits from the
// lowest, a parity bit if the format has one, then stop bits (high, the idle
// level), all at its own baud rate. A receiving UART sees the level of its RX
// line: high when idle, low while any frame that reaches it drives low (two
// drivers on one line, the low one wins). It waits for a falling edge, checks
// the start bit in its middle, and samples each bit in its middle at its own
// baud rate and format. So a receiver set to another baud rate or format gets
// what such a receiver really gets, and overlapping senders garble each other.
#pragma once

#include "platform/win.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simulator::wire {

using Ns = std::int64_t; // nanoseconds on the steady clock

struct Format {
    win::DWORD baud = 9600;
    int dataBits = 8;
    win::BYTE parity = win::NOPARITY;
    win::BYTE stopBits = win::ONESTOPBIT;

    static Format of(const win::DCB& dcb);
    // Start, data and parity bits: the part of a frame that can be low.
    int activeBits() const;
    // The time that `halfBits` half bit times take at this baud rate (1.5
    // stop bits are three half bits).
    Ns bitTimes(Ns halfBits) const;
    // Start to start of two frames sent back to back, in half bits.
    Ns frameHalfBits() const;
    // "115200 7E1", as a terminal program writes it.
    std::string text() const;
};

struct Frame {
    Ns start = 0;
    Ns end = 0; // end of the active bits; the stop bits are idle level
    win::DWORD baud = 0;
    unsigned levels = 0; // bit k = level of bit k
    bool blank = false;  // the receiver is switched off: it sees idle

    Ns boundary(int bit) const;
    int levelAt(Ns t) const;
};

// The frames for bytes sent back to back from t0 with a format. Returns when
// the last stop bit ends.
Ns appendFrames(std::vector<Frame>& frames, const Format& format, std::string_view bytes, Ns t0);

// What one UART's RX pin sees, and where that UART is in decoding it.
class RxLine {
public:
    void reset(Ns from);
    void add(const std::vector<Frame>& frames);
    void addBlank(Ns start, Ns end);

    // Decodes every byte whose stop bit has been sampled by `now`; calls
    // emit(value, sampledAt) for each, in order.
    template <class Emit> void decode(const Format& format, Ns now, Emit emit);

    // When the next byte will have been sampled, as far as the frames known
    // now tell; new frames may bring it forward.
    std::optional<Ns> nextByteAt(const Format& format) const;

    bool idle() const { return frames_.empty(); }

private:
    int level(Ns t) const;
    std::optional<Ns> nextFallingEdge(Ns from) const;
    static Ns sampleTime(const Format& format, Ns edge, int bit);
    void prune();

    std::vector<Frame> frames_; // by start time
    Ns cursor_ = 0;             // the receiver looks for a start bit from here
};

template <class Emit> void RxLine::decode(const Format& format, Ns now, Emit emit)
{
    prune();
    const int stopBit = format.activeBits();
    for (;;) {
        const auto edge = nextFallingEdge(cursor_);
        if (!edge)
            return;
        const Ns middleOfStart = sampleTime(format, *edge, 0);
        if (middleOfStart > now)
            return;
        if (level(middleOfStart) != 0) {
            cursor_ = middleOfStart; // a glitch, not a start bit
            continue;
        }
        const Ns middleOfStop = sampleTime(format, *edge, stopBit);
        if (middleOfStop > now)
            return;
        unsigned value = 0;
        for (int bit = 0; bit < format.dataBits; ++bit) {
            if (level(sampleTime(format, *edge, 1 + bit)))
                value |= 1u << bit;
        }
        // Parity and framing errors are not checked: the byte is delivered
        // as sampled, as a port without parity checking does.
        cursor_ = middleOfStop;
        emit(static_cast<unsigned char>(value), middleOfStop);
    }
}

} // namespace simulator::wire
