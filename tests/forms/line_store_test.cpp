// The memo's line store: every line comes back exactly as added, in order,
// whatever its length or bytes, a night of a dead board's lines costs little
// memory, and a block that zlib fails on is never read back as empty lines.
#include "forms/line_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

using forms::LineStore;

namespace {

// A line the burn-in logs at each tick of a dead board, with the time of day
// in front as an operator's capture of the log shows it.
std::string deadBoardLine(std::size_t tick)
{
    static const char* const expected[] = {"DCD CTS", "DSR CTS", "DSR RI", "DCD RI"};
    const std::size_t ms = tick * 17;
    char text[96];
    std::snprintf(text, sizeof text, "%2zu:%02zu:%02zu.%03zu Expected %s, got .", ms / 3600000 % 24,
                  ms / 60000 % 60, ms / 1000 % 60, ms % 1000, expected[tick % 4]);
    return text;
}

// A line that no compression shrinks, longer than any block of lines.
std::string noiseLine(std::size_t bytes, unsigned seed)
{
    std::string text(bytes, '\0');
    for (char& c : text) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return text;
}

// Some megabytes of lines of every kind the log meets, mixed: many blocks of
// lines whatever their size, with short, empty and long lines on either side
// of their boundaries.
std::vector<std::string> mixedLines()
{
    using namespace std::string_literals;
    std::vector<std::string> lines;
    lines.push_back(noiseLine(300 * 1024, 1)); // the very first line
    for (std::size_t i = 0; i < 120000; ++i) {
        switch (i % 6) {
        case 0:
            lines.push_back(deadBoardLine(i));
            break;
        case 1:
            lines.emplace_back();
            break;
        case 2:
            lines.push_back("Pr\xc3\xbc"
                            "fling \xe2\x80\x93 Stecker \xf0\x9f\x94\x8c " +
                            std::to_string(i));
            break;
        case 3:
            lines.push_back("Error 0x"s + std::to_string(i * 7919) + " reading \0UART D"s);
            break;
        case 4:
            lines.push_back(std::string(i % 97, 'x'));
            break;
        default:
            lines.push_back(std::to_string(i));
        }
        if (i % 40000 == 39999)
            lines.push_back(noiseLine(300 * 1024 + i, static_cast<unsigned>(i)));
        // Lengths at the edges of the one- and two-byte length encodings.
        if (i % 10000 == 5000) {
            for (const std::size_t length : {127, 128, 129, 16383, 16384, 16385})
                lines.push_back(std::string(length, static_cast<char>('a' + i / 10000)));
        }
    }
    lines.push_back(noiseLine(200 * 1024, 2)); // the newest line
    return lines;
}

void expectLines(const LineStore& store, const std::vector<std::string>& lines)
{
    ASSERT_EQ(store.count(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(store.line(i), lines[i]) << "line " << i << " in order";
    // Back and forth across the log, as a scroll bar dragged about reads it.
    for (std::size_t step = 0, i = 0; step < 4000; ++step, i = (i + 7919 * step) % lines.size())
        ASSERT_EQ(store.line(i), lines[i]) << "line " << i << " out of order";
    for (std::size_t i = lines.size(); i-- > 0;)
        ASSERT_EQ(store.line(i), lines[i]) << "line " << i << " backwards";
}

} // namespace

TEST(LineStore, GivesBackEveryLineExactlyAsAdded)
{
    const std::vector<std::string> lines = mixedLines();
    LineStore store;
    EXPECT_EQ(store.count(), 0u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        store.append(lines[i]);
        // The newest line and an old one, read while the log grows.
        ASSERT_EQ(store.line(i), lines[i]) << "line " << i << " just added";
        ASSERT_EQ(store.line(i / 2), lines[i / 2]) << "line " << i / 2 << " while adding";
    }
    expectLines(store, lines);
}

TEST(LineStore, KeepsTheOperatorsEditsOfOldAndNewLines)
{
    std::vector<std::string> lines = mixedLines();
    LineStore store;
    for (const std::string& line : lines)
        store.append(line);
    const std::size_t edited[] = {0, 1, lines.size() / 3, lines.size() / 3 + 1, lines.size() - 1};
    for (std::size_t index : edited) {
        lines[index] = "note \xc3\xa9 " + std::to_string(index) + ": relay 1 chattered";
        store.replace(index, lines[index]);
    }
    store.replace(lines.size() / 3, "changed twice");
    lines[lines.size() / 3] = "changed twice";
    for (std::size_t i = 0; i < 5000; ++i) {
        lines.push_back(deadBoardLine(i));
        store.append(lines.back());
    }
    expectLines(store, lines);
}

TEST(LineStore, HoldsADeadBoardsLinesInLittleMemory)
{
    // 200000 ticks: an hour of a dead board at 17 ms. The text alone is
    // some 36 bytes a line; a weekend's log must fit a station's memory.
    constexpr std::size_t count = 200000;
    LineStore store;
    std::size_t text = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string line = deadBoardLine(i);
        text += line.size();
        store.append(line);
    }
    ASSERT_GT(text / count, 32u);
    EXPECT_LT(store.bytes() / count, 32u)
        << store.bytes() << " bytes for " << count << " lines of " << text << " bytes of text";
    EXPECT_EQ(store.line(count - 1), deadBoardLine(count - 1));
}

// zlib fails when memory runs out: its lines must never come back empty.
TEST(LineStore, KeepsABlockThatCannotBePackedAsWritten)
{
    const std::vector<std::string> lines = mixedLines();
    LineStore store({[](const QByteArray&) { return QByteArray(); }, forms::zlibPacking().unpack});
    for (const std::string& line : lines)
        store.append(line);
    expectLines(store, lines);
}

// zlib's own allocation may throw when memory runs out, part-way through a
// block being packed away: the block is kept as written, and every line, of
// that block and of the blocks read before it, reads back as it was.
namespace {
int packs = 0;
QByteArray packFailingNowAndThen(const QByteArray& raw)
{
    if (++packs >= 3 && packs % 2 == 1)
        throw std::bad_alloc();
    return forms::zlibPacking().pack(raw);
}
} // namespace

TEST(LineStore, KeepsEveryLineWhenPackingABlockRunsOutOfMemory)
{
    packs = 0;
    const std::vector<std::string> lines = mixedLines();
    LineStore store({packFailingNowAndThen, forms::zlibPacking().unpack});
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_NO_THROW(store.append(lines[i])) << "line " << i;
        // The old blocks are read now and then, so that they are unpacked
        // into the places the packing works in.
        if (i % 5000 == 0) {
            ASSERT_EQ(store.line(i / 3), lines[i / 3]) << "line " << i / 3;
        }
    }
    ASSERT_GT(packs, 6);
    expectLines(store, lines);
}

TEST(LineStoreDeathTest, StopsRatherThanShowTheLinesOfABlockThatCannotBeUnpackedAsEmpty)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LineStore store({forms::zlibPacking().pack, [](const QByteArray&) { return QByteArray(); }});
    // Enough blocks that the first is no longer kept unpacked.
    for (std::size_t i = 0; i < 8 * 4096; ++i)
        store.append(deadBoardLine(i));
    EXPECT_EQ(store.line(8 * 4096 - 1), deadBoardLine(8 * 4096 - 1))
        << "the newest block as written";
    EXPECT_DEATH((void)store.line(0), "could not unpack its lines 0 to ");
}
