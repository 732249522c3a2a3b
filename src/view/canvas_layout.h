#pragma once

#include "core/sample_bits.h"

#include <array>
#include <cstdint>

// Where the canvas puts its bands, in logical pixels: one table, shared by
// the painter, the mouse and the tests.
namespace kx::view {

constexpr int kGutterWidth = 52;  // signal names left of the traces
constexpr int kAxisHeight = 38;   // sample numbers, and times below them
constexpr int kTraceHeight = 44;
constexpr int kTraceMargin = 10;  // between a trace's high level and the band above
constexpr int kStateRowHeight = 22;
constexpr int kScanRowHeight = 30;
constexpr int kRowGap = 4;

struct TraceRow {
    const char *name;
    std::uint8_t bit;
    std::uint32_t colour; // 0xRRGGBB
};
constexpr std::array<TraceRow, 4> kTraceRows{{
    {"TCK", sample::kTck, 0xF2C14E},
    {"TMS", sample::kTms, 0x5DB7F0},
    {"TDI", sample::kTdi, 0x7BD88F},
    {"TDO", sample::kTdo, 0xF07878},
}};

constexpr int kMaxTraceHeight = 200; // tall enough that the rows fill a tall window

// The name of a trace's bit ("TCK"), or "" for another bit.
constexpr const char *traceName(std::uint8_t bit)
{
    for (const TraceRow &t : kTraceRows) {
        if (t.bit == bit)
            return t.name;
    }
    return "";
}

// Which decoded rows the canvas shows below the traces: the TAP states and
// scans of JTAG, with the debug port's accesses and memory transactions
// when the capture carries ARM debug traffic; on SWD its packets stand in
// the states' place and the accesses in the scans'.
enum class RowSet { Jtag, JtagDebug, Swd };

// The bands from the top; the traces grow with the canvas's height.
struct CanvasRows {
    int traceHeight = kTraceHeight;
    RowSet set = RowSet::Jtag;

    constexpr int traceTop(int row) const { return kAxisHeight + row * traceHeight; }
    constexpr int traceHighY(int row) const { return traceTop(row) + kTraceMargin; }
    constexpr int traceLowY(int row) const { return traceTop(row) + traceHeight - kTraceMargin; }
    constexpr int stateRowTop() const { return traceTop(4) + kRowGap; }
    constexpr int scanRowTop() const { return stateRowTop() + kStateRowHeight + kRowGap; }
    constexpr bool hasDebugRows() const { return set != RowSet::Jtag; }
    // The DP/AP accesses and the memory transactions (with hasDebugRows()).
    constexpr int accessRowTop() const { return set == RowSet::Swd ? scanRowTop() : scanRowTop() + kScanRowHeight + kRowGap; }
    constexpr int memoryRowTop() const { return accessRowTop() + kScanRowHeight + kRowGap; }
    constexpr int bottom() const
    {
        return (hasDebugRows() ? memoryRowTop() : scanRowTop()) + kScanRowHeight + kRowGap;
    }
};

constexpr int kCanvasMinHeight = CanvasRows{}.bottom();

constexpr CanvasRows rowsFor(int height, RowSet set = RowSet::Jtag)
{
    const int spare = height - CanvasRows{kTraceHeight, set}.bottom();
    const int grown = kTraceHeight + (spare > 0 ? spare / 4 : 0);
    return CanvasRows{grown < kMaxTraceHeight ? grown : kMaxTraceHeight, set};
}

} // namespace kx::view
