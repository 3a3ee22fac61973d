#include "forms/line_store.h"

#include <QtGlobal>

#include <algorithm>
#include <new>

namespace forms {

namespace {

// Each heap block: the allocator's own record and the byte array's header.
constexpr std::size_t AllocationOverhead = 32;

void putLength(QByteArray& out, std::size_t length)
{
    while (length >= 0x80) {
        out.append(static_cast<char>((length & 0x7F) | 0x80));
        length >>= 7;
    }
    out.append(static_cast<char>(length));
}

QByteArray zlibPack(const QByteArray& raw)
{
    return qCompress(raw);
}

QByteArray zlibUnpack(const QByteArray& packed)
{
    return qUncompress(packed);
}

} // namespace

BlockPacking zlibPacking()
{
    return {zlibPack, zlibUnpack};
}

std::string_view LineStore::line(std::size_t index) const
{
    if (!edited_.empty())
        if (auto it = edited_.find(index); it != edited_.end())
            return it->second;
    const std::size_t openFirst = count_ - openEnds_.size();
    if (index >= openFirst) {
        const std::size_t k = index - openFirst;
        const std::size_t start = k == 0 ? 0 : openEnds_[k - 1];
        return std::string_view(openText_).substr(start, openEnds_[k] - start);
    }
    const auto block = static_cast<std::size_t>(
        std::upper_bound(firstLines_.begin(), firstLines_.end(), index) - firstLines_.begin() - 1);
    const Unpacked& lines = unpacked(block);
    const std::size_t k = index - firstLines_[block];
    return {lines.raw.constData() + lines.starts[k], lines.starts[k + 1] - lines.starts[k]};
}

// Either the line is added or, when memory runs out, nothing changes: a full
// block is packed away before the line comes, and the line's room is taken
// before it is counted.
void LineStore::append(std::string_view text)
{
    if (openText_.size() >= BlockBytes || openEnds_.size() >= BlockLines)
        closeBlock();
    if (openEnds_.empty()) {
        openText_.reserve(BlockBytes);
        openEnds_.reserve(BlockLines);
    }
    openText_.append(text);
    openEnds_.push_back(openText_.size()); // within the room taken above
    ++count_;
}

void LineStore::replace(std::size_t index, std::string_view text)
{
    edited_[index] = std::string(text);
}

std::size_t LineStore::bytes() const
{
    std::size_t total = sizeof(*this) + firstLines_.capacity() * sizeof(std::size_t) +
                        blocks_.capacity() * sizeof(QByteArray) + packed_.capacity() / 8 +
                        openText_.capacity() + openEnds_.capacity() * sizeof(std::size_t);
    for (const QByteArray& block : blocks_)
        total += static_cast<std::size_t>(block.capacity()) + AllocationOverhead;
    for (const Unpacked& lines : unpacked_)
        total += static_cast<std::size_t>(lines.raw.capacity()) +
                 lines.starts.capacity() * sizeof(std::size_t);
    // A node of the table per edited line, and its buckets.
    total += edited_.bucket_count() * sizeof(void*);
    for (const auto& [index, text] : edited_)
        total += sizeof(index) + sizeof(text) + sizeof(void*) + AllocationOverhead +
                 (text.capacity() > 15 ? text.capacity() : 0);
    return total;
}

std::size_t LineStore::blockLines(std::size_t block) const
{
    const std::size_t next =
        block + 1 < firstLines_.size() ? firstLines_[block + 1] : count_ - openEnds_.size();
    return next - firstLines_[block];
}

const LineStore::Unpacked& LineStore::unpacked(std::size_t block) const
{
    for (Unpacked& lines : unpacked_)
        if (lines.block == block) {
            lines.lastUsed = ++uses_;
            return lines;
        }
    Unpacked& lines = spareUnpacked();
    lines.block = SIZE_MAX;
    lines.raw = packed_[block] ? packing_.unpack(blocks_[block]) : blocks_[block];
    // A block holds a line at least, and so a byte of its length at least:
    // nothing back means zlib failed, and the lines are not empty ones.
    if (lines.raw.isEmpty())
        qFatal("The log could not unpack its lines %zu to %zu (out of memory?) and stops rather "
               "than show them empty",
               firstLines_[block], firstLines_[block] + blockLines(block) - 1);
    const std::size_t count = blockLines(block);
    lines.starts.resize(count + 1);
    // The lengths first, seven bits a byte, then the text of the lines.
    const auto* data = reinterpret_cast<const unsigned char*>(lines.raw.constData());
    const auto size = static_cast<std::size_t>(lines.raw.size());
    std::size_t at = 0;
    std::vector<std::size_t>& starts = lines.starts;
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t length = 0;
        for (unsigned shift = 0; at < size; shift += 7) {
            const unsigned char byte = data[at++];
            length |= static_cast<std::size_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                break;
        }
        starts[k + 1] = length; // the lengths for now
    }
    starts[0] = at;
    for (std::size_t k = 1; k <= count; ++k)
        starts[k] += starts[k - 1];
    if (starts[count] != size)
        qFatal("The log's block %zu of lines does not unpack", block);
    lines.block = block;
    lines.lastUsed = ++uses_;
    return lines;
}

LineStore::Unpacked& LineStore::spareUnpacked() const
{
    return *std::min_element(
        unpacked_.begin(), unpacked_.end(),
        [](const Unpacked& a, const Unpacked& b) { return a.lastUsed < b.lastUsed; });
}

namespace {

// Room for one more, grown as push_back grows it.
template <class Vector> void makeRoomForOne(Vector& vector)
{
    if (vector.size() == vector.capacity())
        vector.reserve(std::max<std::size_t>(16, 2 * vector.capacity()));
}

} // namespace

// Packs the full block away. Every allocation comes first; only then does the
// store change, with moves that cannot fail: memory running out part-way
// leaves the store as it was, the block still open.
void LineStore::closeBlock()
{
    QByteArray raw;
    raw.reserve(static_cast<qsizetype>(openEnds_.size() * 2 + openText_.size()));
    std::size_t start = 0;
    for (std::size_t end : openEnds_) {
        putLength(raw, end - start);
        start = end;
    }
    const auto textAt = static_cast<std::size_t>(raw.size());
    raw.append(openText_.data(), static_cast<qsizetype>(openText_.size()));

    // Nothing back, or zlib's own allocation failing: it could not pack the
    // block (out of memory), and the block is kept as written.
    QByteArray packed;
    try {
        packed = packing_.pack(raw);
    } catch (const std::bad_alloc&) {
        packed.clear();
    }
    const bool isPacked = !packed.isEmpty();
    if (!isPacked)
        packed = raw;
    packed.squeeze();

    // The lines just written are the likeliest to be read next (the view
    // measures each new line): the block is kept unpacked as it was written.
    std::vector<std::size_t> starts(openEnds_.size() + 1);
    starts[0] = textAt;
    for (std::size_t k = 0; k < openEnds_.size(); ++k)
        starts[k + 1] = textAt + openEnds_[k];
    makeRoomForOne(firstLines_);
    makeRoomForOne(blocks_);
    makeRoomForOne(packed_);

    firstLines_.push_back(count_ - openEnds_.size());
    blocks_.push_back(std::move(packed));
    packed_.push_back(isPacked);
    Unpacked& lines = spareUnpacked();
    lines.raw = std::move(raw);
    lines.starts = std::move(starts);
    lines.block = blocks_.size() - 1;
    lines.lastUsed = ++uses_;

    openText_.clear();
    if (openText_.capacity() > 2 * BlockBytes)
        openText_.shrink_to_fit(); // after a line longer than a block
    openEnds_.clear();
}

} // namespace forms
