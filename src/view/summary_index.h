#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx::view {

// What a stretch of samples did: the OR and the AND of its sample bytes
// (bits 0-6: the JTAG wires, the gap bit, TRST and SRST), and apart from
// them the marks the decoded rows leave.
struct Summary {
    std::uint8_t any = 0;    // a bit set in some sample (0 when empty)
    std::uint8_t all = 0xFF; // a bit set in every sample (0xFF when empty)
    std::uint8_t marks = 0;  // kMark*: what the decoded rows found in the stretch

    bool isEmpty() const { return any == 0 && all == 0xFF; }
    void add(const Summary &other)
    {
        any |= other.any;
        all &= other.all;
        marks |= other.marks;
    }
};

constexpr std::uint8_t kSignalBits = 0x7F;   // TMS TDO TDI TCK, the gap bit, TRST and SRST
constexpr std::uint8_t kMarkDrScan = 0x01;   // a DR scan covers part of the stretch
constexpr std::uint8_t kMarkIrScan = 0x02;   // an IR scan covers part of the stretch
constexpr std::uint8_t kMarkReset = 0x04;    // the TAP entered Test-Logic-Reset in it

// Levels of summaries, each cell covering kBaseBlock << (kFanShift * level)
// samples, appended to as the capture grows. A column of the view that covers
// many samples asks for the union of whole blocks, so a one-sample pulse
// anywhere inside it still shows.
class SummaryIndex {
public:
    static constexpr int kBaseShift = 8; // 256 samples per level-0 cell
    static constexpr std::int64_t kBaseBlock = std::int64_t(1) << kBaseShift;
    static constexpr int kFanShift = 4;  // 16 cells of one level make one above
    static constexpr int kFan = 1 << kFanShift;

    void clear();
    // Room for a capture of this many samples taken at once: the levels do
    // not grow by doubling, which would hold a big capture's cells twice
    // over while they move.
    void reserve(std::int64_t samples);
    void append(const std::uint8_t *samples, std::size_t count);

    std::int64_t length() const { return m_length; }
    // Level-0 cells, the last one possibly partial.
    std::int64_t blockCount() const;

    // The union of level-0 blocks [firstBlock, endBlock), clamped to the
    // capture; empty when nothing is left.
    Summary blocks(std::int64_t firstBlock, std::int64_t endBlock) const;

    // Leaves a mark (kMark*) on the blocks holding samples [first, last]
    // (0-based, inclusive) at every level.
    void mark(std::int64_t first, std::int64_t last, std::uint8_t marks);
    // The marks of level-0 blocks [firstBlock, firstBlock + count), each
    // added as mark() adds it, at every level: what a stretch decoded apart
    // left. The blocks are within the samples appended.
    void addBlockMarks(std::int64_t firstBlock, const std::uint8_t *marks, std::size_t count);
    // Drops every mark, the levels kept: the rows are decoded anew.
    void clearMarks();

    std::size_t memoryBytes() const;

private:
    Summary cellAt(int level, std::int64_t index) const;
    void reserveLevel(std::size_t level);
    void closeCell(int level);

    std::vector<std::vector<Summary>> m_levels; // closed cells per level
    std::vector<Summary> m_open;                 // the open (partial) cell per level
    std::vector<std::int64_t> m_openFill;        // samples / cells in it
    std::int64_t m_length = 0;
    std::int64_t m_reserved = 0; // samples the levels have room for
};

// The union of samples [0, count) by brute force, the reference for tests.
Summary summarize(const std::uint8_t *samples, std::size_t count);

} // namespace kx::view
