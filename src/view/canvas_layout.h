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
constexpr int kDeviceRowHeight = 22; // one per chain device, where the user asks for them
constexpr int kMaxDeviceRows = 8;    // a longer chain scrolls through its devices in as many rows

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

// TRST and SRST, drawn below the four wires where the capture's .meta
// declares them (trst=, srst=); their bits are the declared ones.
constexpr std::array<TraceRow, 2> kResetTraceRows{{
    {"TRST", sample::kTrst, 0xC39BF0},
    {"SRST", sample::kSrst, 0xE8A0C8},
}};

constexpr int kMaxTraceHeight = 200; // tall enough that the rows fill a tall window

// The name of a trace's bit ("TCK"), or "" for another bit.
constexpr const char *traceName(std::uint8_t bit)
{
    for (const TraceRow &t : kTraceRows) {
        if (t.bit == bit)
            return t.name;
    }
    for (const TraceRow &t : kResetTraceRows) {
        if (t.bit == bit)
            return t.name;
    }
    return "";
}

// Which decoded rows the canvas shows below the traces: the TAP states and
// scans of JTAG, with the debug port's accesses, memory transactions and
// core records when the capture carries ARM debug traffic; on SWD its packets stand in
// the states' place and the accesses in the scans'.
enum class RowSet { Jtag, JtagDebug, Swd };

// The bands from the top; the traces grow with the canvas's height.
struct CanvasRows {
    int traceHeight = kTraceHeight;
    RowSet set = RowSet::Jtag;
    int deviceRows = 0; // below the scan row, device 0 (nearest TDO) first
    int traces = 4;     // the four wires, then TRST and SRST where declared

    constexpr int traceTop(int row) const { return kAxisHeight + row * traceHeight; }
    constexpr int traceHighY(int row) const { return traceTop(row) + kTraceMargin; }
    constexpr int traceLowY(int row) const { return traceTop(row) + traceHeight - kTraceMargin; }
    constexpr int stateRowTop() const { return traceTop(traces) + kRowGap; }
    constexpr int scanRowTop() const { return stateRowTop() + kStateRowHeight + kRowGap; }
    constexpr int deviceRowTop(int device) const { return scanRowTop() + kScanRowHeight + device * kDeviceRowHeight; }
    constexpr bool hasDebugRows() const { return set != RowSet::Jtag; }
    // The DP/AP accesses and the memory transactions (with hasDebugRows()).
    constexpr int accessRowTop() const
    {
        return set == RowSet::Swd ? scanRowTop() : deviceRowTop(deviceRows) + kRowGap;
    }
    constexpr int memoryRowTop() const { return accessRowTop() + kScanRowHeight + kRowGap; }
    // The core's registers and events (halt, step, run, reset requests).
    constexpr int coreRowTop() const { return memoryRowTop() + kScanRowHeight + kRowGap; }
    constexpr int bottom() const
    {
        return hasDebugRows() ? coreRowTop() + kStateRowHeight + kRowGap : deviceRowTop(deviceRows) + kRowGap;
    }
};

constexpr int kCanvasMinHeight = CanvasRows{}.bottom();

constexpr int minimumHeightFor(RowSet set, int deviceRows = 0, int traces = 4)
{
    return CanvasRows{kTraceHeight, set, deviceRows, traces}.bottom();
}

constexpr CanvasRows rowsFor(int height, RowSet set = RowSet::Jtag, int deviceRows = 0, int traces = 4)
{
    const int spare = height - minimumHeightFor(set, deviceRows, traces);
    const int grown = kTraceHeight + (spare > 0 ? spare / traces : 0);
    return CanvasRows{grown < kMaxTraceHeight ? grown : kMaxTraceHeight, set, deviceRows, traces};
}

} // namespace kx::view
