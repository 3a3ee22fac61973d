// The lines of the log memo. A burn-in of a dead board logs a line per tick
// for a whole night or a weekend, at 17 ms some ten million lines, and every
// one is kept: so a line must cost a few bytes, far less than its text, and an
// append must not grow slower as the log grows.
//
// The lines go in blocks of some tens of kilobytes. The newest block is kept
// as it is written; a full one is compressed with zlib, its line lengths
// inside it, so that outside it only the block's first line number and its
// compressed bytes remain. A dead board's lines repeat, and compress to a
// byte or two each. Reading a line unpacks its block; the last few blocks
// unpacked are kept, so that the rows on screen, a scroll or a copy of many
// lines unpack each block once. A block that zlib cannot pack (out of memory)
// is kept as written; one that it cannot unpack stops the program: its lines
// are never shown as empty ones.
#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace forms {

// How a full block is packed and unpacked; either gives an empty result when
// it fails, as qCompress and qUncompress do when memory runs out.
struct BlockPacking {
    QByteArray (*pack)(const QByteArray& raw);
    QByteArray (*unpack)(const QByteArray& packed);
};
// zlib, through qCompress and qUncompress.
BlockPacking zlibPacking();

class LineStore {
public:
    LineStore() : LineStore(zlibPacking()) {}
    explicit LineStore(BlockPacking packing) : packing_(packing) {}

    std::size_t count() const { return count_; }
    // The line's bytes, as added or as last edited. The view lasts until the
    // next call on the store.
    std::string_view line(std::size_t index) const;
    void append(std::string_view text);
    // The operator edits a line now and then, the program never does: an
    // edited line is kept beside the blocks, which stay as written.
    void replace(std::size_t index, std::string_view text);
    // The memory that the lines take: blocks, records, the lines unpacked
    // for reading and spare room, all included.
    std::size_t bytes() const;

private:
    // A block is closed at this much text, or at this many lines, whichever
    // comes first (so that empty lines close blocks too).
    static constexpr std::size_t BlockBytes = 64 * 1024;
    static constexpr std::size_t BlockLines = 4096;
    static constexpr std::size_t KeptUnpacked = 4;

    struct Unpacked {
        std::size_t block = SIZE_MAX;
        QByteArray raw;                  // the lengths, then the text
        std::vector<std::size_t> starts; // of each line in raw, and its end
        std::uint64_t lastUsed = 0;
    };

    std::size_t blockLines(std::size_t block) const;
    const Unpacked& unpacked(std::size_t block) const;
    Unpacked& spareUnpacked() const;
    void closeBlock();

    BlockPacking packing_;
    std::size_t count_ = 0;
    // The closed blocks, the number of the first line of each, and whether
    // it is packed (or kept as written, zlib having failed).
    std::vector<std::size_t> firstLines_;
    std::vector<QByteArray> blocks_;
    std::vector<bool> packed_;
    // The newest lines, not yet compressed: their text and where each ends.
    std::string openText_;
    std::vector<std::size_t> openEnds_;
    mutable std::array<Unpacked, KeptUnpacked> unpacked_;
    mutable std::uint64_t uses_ = 0;
    std::unordered_map<std::size_t, std::string> edited_;
};

} // namespace forms
