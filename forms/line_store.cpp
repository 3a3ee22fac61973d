#include "forms/line_store.h"

#include <algorithm>

namespace forms {

std::string_view LineStore::line(std::size_t index) const
{
    const Ref& ref = refs_[index];
    return {chunks_[ref.chunk].data() + ref.offset, ref.size};
}

void LineStore::append(std::string_view text)
{
    refs_.push_back(put(text));
}

void LineStore::replace(std::size_t index, std::string_view text)
{
    refs_[index] = put(text);
}

std::size_t LineStore::bytes() const
{
    std::size_t total = chunks_.capacity() * sizeof(std::string) + refs_.capacity() * sizeof(Ref);
    for (const std::string& chunk : chunks_)
        total += chunk.capacity();
    return total;
}

LineStore::Ref LineStore::put(std::string_view text)
{
    if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < text.size()) {
        chunks_.emplace_back();
        chunks_.back().reserve(std::max(ChunkBytes, text.size()));
    }
    std::string& chunk = chunks_.back();
    const Ref ref{static_cast<std::uint32_t>(chunks_.size() - 1),
                  static_cast<std::uint32_t>(chunk.size()),
                  static_cast<std::uint32_t>(text.size())};
    chunk.append(text); // within the reserved capacity: nothing moves
    return ref;
}

} // namespace forms
