/*
 * Lays bytes out as timed frames and works out what a receiver on the same line sees of them.
 * appendFrames makes the frames and RxLine::add merges them into one list sorted by start, which
 * level, nextFallingEdge and decode in the header rely on. A receiver's progress is cursor_ alone:
 * decode moves it past each byte or glitch, and prune drops the frames that lie wholly behind it.
 */
#include "wire.h"

#include <algorithm>
#include <bit>

namespace simulator::wire {

namespace {

constexpr Ns nsPerSecond = 1'000'000'000;

} // namespace

Format Format::of(const win::DCB& dcb)
{
    return {dcb.BaudRate, dcb.ByteSize, dcb.Parity, dcb.StopBits};
}

int Format::activeBits() const
{
    return 1 + dataBits + (parity == win::NOPARITY ? 0 : 1);
}

Ns Format::bitTimes(Ns halfBits) const
{
    // Multiplying first leaves a single rounding, downwards: 20 half bits at 9600 baud give 20 *
    // 1000000000 / 19200 = 1041666 ns. The baud rate must not be zero.
    return halfBits * nsPerSecond / (2 * Ns{baud});
}

Ns Format::frameHalfBits() const
{
    const Ns stopHalves = stopBits == win::ONESTOPBIT ? 2 : stopBits == win::ONE5STOPBITS ? 3 : 4;
    // 8N1 gives 2 * 9 + 2 = 20 half bits; 1.5 stop bits would make it 21, which whole bits could
    // not hold.
    return 2 * activeBits() + stopHalves;
}

std::string Format::text() const
{
    const char* const parities = "NOEMS";
    const char parityLetter = parity < 5 ? parities[parity] : '?';
    const char* const stops = stopBits == win::ONESTOPBIT     ? "1"
                              : stopBits == win::ONE5STOPBITS ? "1.5"
                                                              : "2";
    return std::to_string(baud) + ' ' + std::to_string(dataBits) + parityLetter + stops;
}

Ns Frame::boundary(int bit) const
{
    return start + Ns{bit} * nsPerSecond / Ns{baud};
}

int Frame::levelAt(Ns t) const
{
    const auto bit = static_cast<int>((t - start) * Ns{baud} / nsPerSecond);
    return static_cast<int>((levels >> bit) & 1u);
}

Ns appendFrames(std::vector<Frame>& frames, const Format& format, std::string_view bytes, Ns t0)
{
    const Ns halfBits = format.frameHalfBits();
    const unsigned dataMask = (1u << format.dataBits) - 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned data = static_cast<unsigned char>(bytes[i]) & dataMask;
        unsigned levels = data << 1; // start bit 0 low
        const int parityBit = 1 + format.dataBits;
        const bool odd = (std::popcount(data) & 1) != 0;
        switch (format.parity) {
        case win::EVENPARITY:
            levels |= (odd ? 1u : 0u) << parityBit;
            break;
        case win::ODDPARITY:
            levels |= (odd ? 0u : 1u) << parityBit;
            break;
        case win::MARKPARITY:
            levels |= 1u << parityBit;
            break;
        default:
            break;
        }
        Frame frame;
        // Each start is counted from t0, not from the frame before, so rounding does not add up:
        // at 115200 8N1 a frame lasts 86805.56 ns, and adding the rounded length would be 555 ns
        // early after 1000 bytes.
        frame.start = t0 + format.bitTimes(static_cast<Ns>(i) * halfBits);
        frame.baud = format.baud;
        frame.levels = levels;
        frame.end = frame.boundary(format.activeBits());
        frames.push_back(frame);
    }
    return t0 + format.bitTimes(static_cast<Ns>(bytes.size()) * halfBits);
}

void RxLine::reset(Ns from)
{
    frames_.clear();
    cursor_ = from;
}

void RxLine::add(const std::vector<Frame>& frames)
{
    // An index, not an iterator: the insert below may move the vector's storage.
    const auto middle = static_cast<std::ptrdiff_t>(frames_.size());
    frames_.insert(frames_.end(), frames.begin(), frames.end());
    const auto byStart = [](const Frame& a, const Frame& b) { return a.start < b.start; };
    // Both halves must already be sorted by start, as appendFrames leaves its frames when it fills
    // an empty vector.
    std::inplace_merge(frames_.begin(), frames_.begin() + middle, frames_.end(), byStart);
}

void RxLine::addBlank(Ns start, Ns end)
{
    Frame blank;
    blank.start = start;
    blank.end = end;
    blank.blank = true;
    add({blank});
}

void RxLine::prune()
{
    std::erase_if(frames_, [this](const Frame& f) { return f.end <= cursor_; });
}

int RxLine::level(Ns t) const
{
    bool low = false;
    for (const Frame& f : frames_) {
        if (f.start > t)
            break;
        if (t >= f.end)
            continue;
        // A blank wins over every frame, also over one found low earlier in the loop.
        if (f.blank)
            return 1;
        if (f.levelAt(t) == 0)
            low = true;
    }
    return low ? 0 : 1;
}

std::optional<Ns> RxLine::nextFallingEdge(Ns from) const
{
    std::optional<Ns> best;
    const auto consider = [&](Ns t) {
        if (t < from || (best && t >= *best))
            return false;
        // Judged on the whole line, so a frame that starts while another holds the line low makes
        // no edge.
        if (level(t - 1) == 1 && level(t) == 0) {
            best = t;
            return true;
        }
        return false;
    };
    for (const Frame& f : frames_) {
        if (best && f.start >= *best)
            break; // every later frame starts later still
        if (f.end <= from)
            continue;
        if (f.blank) {
            consider(f.end); // a receiver switched on in the middle of a low bit
            continue;
        }
        for (int bit = 0; bit < 12 && f.boundary(bit) < f.end; ++bit) {
            const bool falls =
                ((f.levels >> bit) & 1u) == 0 && (bit == 0 || ((f.levels >> (bit - 1)) & 1u) == 1);
            if (falls && consider(f.boundary(bit)))
                break;
        }
    }
    return best;
}

Ns RxLine::sampleTime(const Format& format, Ns edge, int bit)
{
    // Bit 0 is sampled one half bit after the edge and bit 9 after 19: 52083 ns and 989583 ns at
    // 9600 baud.
    return edge + format.bitTimes(2 * Ns{bit} + 1);
}

std::optional<Ns> RxLine::nextByteAt(const Format& format) const
{
    const auto edge = nextFallingEdge(cursor_);
    if (!edge)
        return std::nullopt;
    // Bit number activeBits() is the first stop bit. The start bit is not checked here, so decode
    // may still drop this edge as a glitch.
    return sampleTime(format, *edge, format.activeBits());
}

} // namespace simulator::wire
