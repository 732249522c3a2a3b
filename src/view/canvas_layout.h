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
constexpr int kMaxDeviceRows = 8;    // a longer chain shows its first devices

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

// The bands from the top; the traces grow with the canvas's height.
struct CanvasRows {
    int traceHeight = kTraceHeight;
    int deviceRows = 0; // below the scan row, device 0 (nearest TDO) first

    constexpr int traceTop(int row) const { return kAxisHeight + row * traceHeight; }
    constexpr int traceHighY(int row) const { return traceTop(row) + kTraceMargin; }
    constexpr int traceLowY(int row) const { return traceTop(row) + traceHeight - kTraceMargin; }
    constexpr int stateRowTop() const { return traceTop(4) + kRowGap; }
    constexpr int scanRowTop() const { return stateRowTop() + kStateRowHeight + kRowGap; }
    constexpr int deviceRowTop(int device) const { return scanRowTop() + kScanRowHeight + device * kDeviceRowHeight; }
    constexpr int bottom() const { return deviceRowTop(deviceRows) + kRowGap; }
};

constexpr int kCanvasMinHeight = CanvasRows{}.bottom();

constexpr int minimumHeightFor(int deviceRows) { return CanvasRows{kTraceHeight, deviceRows}.bottom(); }

constexpr CanvasRows rowsFor(int height, int deviceRows = 0)
{
    const int spare = height - minimumHeightFor(deviceRows);
    const int grown = kTraceHeight + (spare > 0 ? spare / 4 : 0);
    return CanvasRows{grown < kMaxTraceHeight ? grown : kMaxTraceHeight, deviceRows};
}

} // namespace kx::view
