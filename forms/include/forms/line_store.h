// The lines of the log memo. A burn-in of a dead board logs a line per tick
// for a whole night or a weekend, so a line must cost little more than its
// text and an append must not grow slower as the log grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace forms {

class LineStore {
public:
    std::size_t count() const { return refs_.size(); }
    // The line's bytes, as added.
    std::string_view line(std::size_t index) const;
    void append(std::string_view text);
    // An edited line is written anew and its old bytes are left unused: the
    // operator edits a line now and then, the program never does.
    void replace(std::size_t index, std::string_view text);
    // The memory that the lines take, records and spare room included.
    std::size_t bytes() const;

private:
    // Lines in chunks of bytes that never move once written: an append copies
    // only its own bytes, and a line costs them plus one small record.
    static constexpr std::size_t ChunkBytes = 256 * 1024;
    struct Ref {
        std::uint32_t chunk;
        std::uint32_t offset;
        std::uint32_t size;
    };
    Ref put(std::string_view text);
    std::vector<std::string> chunks_;
    std::vector<Ref> refs_;
};

} // namespace forms
