/*
 * Keeps a pyramid of summaries over the samples, so that the OR, AND and marks of a long range
 * come from a few cells. append() fills the open base cell; a full one goes through closeCell()
 * into m_levels and is added to the open cell above, which may close in turn. m_levels, m_open and
 * m_openFill grow together, one entry a level, with closed cells in the first and the one still
 * filling in the others. blocks() reads the largest closed cells that fit, so marks have to be set
 * on every level.
 */
#include "summary_index.h"

#include <algorithm>
#include <cstring>

namespace kx::view {

namespace {

// OR and AND of a whole base block, eight samples at a time.
Summary summarizeBlock(const std::uint8_t *samples)
{
    std::uint64_t any = 0;
    std::uint64_t all = ~std::uint64_t(0);
    // Each turn reads 32 bytes, so kBaseBlock has to be a multiple of 32 or the last read runs
    // past the block.
    for (std::int64_t i = 0; i < SummaryIndex::kBaseBlock; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, samples + i, sizeof w);
        any |= w[0] | w[1] | w[2] | w[3];
        all &= w[0] & w[1] & w[2] & w[3];
    }
    // Folds the eight byte lanes into the lowest byte: 64 bits to 32, to 16, to 8. The order of
    // the bytes in a word makes no difference. What is left in the higher bytes is dropped by the
    // casts below.
    any |= any >> 32;
    any |= any >> 16;
    any |= any >> 8;
    all &= all >> 32;
    all &= all >> 16;
    all &= all >> 8;
    Summary s;
    s.any = static_cast<std::uint8_t>(any & kSignalBits);
    s.all = static_cast<std::uint8_t>(all | ~kSignalBits);
    return s;
}

} // namespace

// The same summary for any count, one sample at a time. Bits outside kSignalBits never enter any
// and never clear a bit of all, just as in summarizeBlock(), since append() uses both for the same
// level.
Summary summarize(const std::uint8_t *samples, std::size_t count)
{
    Summary s;
    for (std::size_t i = 0; i < count; ++i) {
        s.any |= samples[i] & kSignalBits;
        s.all &= samples[i] | static_cast<std::uint8_t>(~kSignalBits);
    }
    return s;
}

void SummaryIndex::clear()
{
    m_levels.clear();
    m_open.clear();
    m_openFill.clear();
    m_length = 0;
    m_reserved = 0;
}

void SummaryIndex::reserve(std::int64_t samples)
{
    // Never shrinks. Levels that do not exist yet get their share when append() or closeCell()
    // makes them.
    m_reserved = std::max(m_reserved, samples);
    for (std::size_t level = 0; level < m_levels.size(); ++level)
        reserveLevel(level);
}

void SummaryIndex::reserveLevel(std::size_t level)
{
    // Rounded down, as only closed cells are stored here; a level too high to close one cell
    // reserves nothing.
    const std::int64_t cells = m_reserved >> (kBaseShift + kFanShift * static_cast<int>(level));
    if (cells > 0)
        m_levels[level].reserve(static_cast<std::size_t>(cells));
}

std::int64_t SummaryIndex::blockCount() const
{
    // Rounded up, so the open block counts: kBaseBlock + 1 samples make 2 blocks.
    return (m_length + kBaseBlock - 1) >> kBaseShift;
}

void SummaryIndex::append(const std::uint8_t *samples, std::size_t count)
{
    if (count == 0)
        return;
    if (m_levels.empty()) {
        m_levels.emplace_back();
        m_open.emplace_back();
        m_openFill.push_back(0);
        reserveLevel(0);
    }
    std::size_t i = 0;
    // Finish the open base cell first, then whole blocks, then the rest.
    while (i < count && m_openFill[0] != 0) {
        m_open[0].add(summarize(samples + i, 1));
        ++i;
        if (++m_openFill[0] == kBaseBlock)
            closeCell(0);
    }
    while (count - i >= static_cast<std::size_t>(kBaseBlock)) {
        // The open cell is empty here, so the whole block replaces it instead of being added.
        m_open[0] = summarizeBlock(samples + i);
        i += kBaseBlock;
        m_openFill[0] = kBaseBlock;
        closeCell(0);
    }
    if (i < count) {
        m_open[0].add(summarize(samples + i, count - i));
        m_openFill[0] += static_cast<std::int64_t>(count - i);
    }
    m_length += static_cast<std::int64_t>(count);
}

void SummaryIndex::closeCell(int level)
{
    const auto l = static_cast<std::size_t>(level);
    // A copy, because the emplace_back() below may move m_open's storage.
    const Summary done = m_open[l];
    m_levels[l].push_back(done);
    m_open[l] = Summary{};
    m_openFill[l] = 0;
    // The level above is made as soon as the first cell below closes, so the top level never holds
    // a closed cell.
    if (l + 1 == m_levels.size()) {
        m_levels.emplace_back();
        m_open.emplace_back();
        m_openFill.push_back(0);
        reserveLevel(l + 1);
    }
    m_open[l + 1].add(done);
    if (++m_openFill[l + 1] == kFan)
        closeCell(level + 1);
}

// An index past the closed cells means the open one. blocks() needs that only on level 0, for the
// last, partly filled block.
Summary SummaryIndex::cellAt(int level, std::int64_t index) const
{
    const auto &cells = m_levels[static_cast<std::size_t>(level)];
    if (index < static_cast<std::int64_t>(cells.size()))
        return cells[static_cast<std::size_t>(index)];
    return m_open[static_cast<std::size_t>(level)];
}

// The union over blocks [firstBlock, endBlock), cut to the blocks held; an empty range gives
// Summary{}. With a fan of 4, blocks 3 to 20 would take six cells: 3 alone, four cells of level 1
// for 4 to 19, and 20 alone.
Summary SummaryIndex::blocks(std::int64_t firstBlock, std::int64_t endBlock) const
{
    Summary s;
    std::int64_t b = std::max<std::int64_t>(firstBlock, 0);
    const std::int64_t end = std::min(endBlock, blockCount());
    while (b < end) {
        // The highest closed cell that starts at b and ends within the range.
        int level = 0;
        for (int up = 1; up < static_cast<int>(m_levels.size()); ++up) {
            const int shift = kFanShift * up;
            const std::int64_t span = std::int64_t(1) << shift;
            // An upper open cell lacks what is still open below it, so only closed ones will do.
            // When one level fails a test the higher ones fail too, so the climb can stop.
            if ((b & (span - 1)) != 0 || b + span > end
                || (b >> shift) >= static_cast<std::int64_t>(m_levels[static_cast<std::size_t>(up)].size()))
                break;
            level = up;
        }
        s.add(cellAt(level, b >> (kFanShift * level)));
        b += std::int64_t(1) << (kFanShift * level);
    }
    return s;
}

void SummaryIndex::mark(std::int64_t first, std::int64_t last, std::uint8_t marks)
{
    if (m_length == 0 || last < first)
        return;
    const std::int64_t b0 = std::max<std::int64_t>(first, 0) >> kBaseShift;
    const std::int64_t b1 = std::min(last, m_length - 1) >> kBaseShift;
    for (std::size_t l = 0; l < m_levels.size(); ++l) {
        const int shift = kFanShift * static_cast<int>(l);
        auto &cells = m_levels[l];
        for (std::int64_t c = b0 >> shift; c <= (b1 >> shift); ++c) {
            if (c < static_cast<std::int64_t>(cells.size()))
                cells[static_cast<std::size_t>(c)].marks |= marks;
            else
                m_open[l].marks |= marks;
        }
    }
}

// Like mark(), with one byte of marks for each block from firstBlock on, in a single pass however
// the marks differ.
void SummaryIndex::addBlockMarks(std::int64_t firstBlock, const std::uint8_t *marks, std::size_t count)
{
    // Level by level, each cell taking the union of the ones below it.
    std::vector<std::uint8_t> level(marks, marks + count);
    std::int64_t first = firstBlock;
    for (std::size_t l = 0; l < m_levels.size() && !level.empty(); ++l) {
        auto &cells = m_levels[l];
        for (std::size_t i = 0; i < level.size(); ++i) {
            if (level[i] == 0)
                continue;
            const std::int64_t c = first + static_cast<std::int64_t>(i);
            if (c < static_cast<std::int64_t>(cells.size()))
                cells[static_cast<std::size_t>(c)].marks |= level[i];
            else
                m_open[l].marks |= level[i];
        }
        const std::int64_t above = first >> kFanShift;
        // The number of cells above that the range touches. With a fan of 4, five entries from
        // block 6 on cover blocks 6 to 10, which lie in cells 1 and 2, so next gets two entries.
        std::vector<std::uint8_t> next(static_cast<std::size_t>(((first + static_cast<std::int64_t>(level.size()) - 1) >> kFanShift) - above + 1));
        for (std::size_t i = 0; i < level.size(); ++i)
            next[static_cast<std::size_t>(((first + static_cast<std::int64_t>(i)) >> kFanShift) - above)] |= level[i];
        level = std::move(next);
        first = above;
    }
}

void SummaryIndex::clearMarks()
{
    for (auto &cells : m_levels)
        for (Summary &cell : cells)
            cell.marks = 0;
    for (Summary &cell : m_open)
        cell.marks = 0;
}

std::size_t SummaryIndex::memoryBytes() const
{
    std::size_t bytes = sizeof *this;
    // Capacity, not size, so room set aside by reserve() counts too.
    for (const auto &cells : m_levels)
        bytes += cells.capacity() * sizeof(Summary);
    bytes += m_open.capacity() * sizeof(Summary) + m_openFill.capacity() * sizeof(std::int64_t);
    return bytes;
}

} // namespace kx::view
