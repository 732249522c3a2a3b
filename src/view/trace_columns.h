#pragma once

#include "sample_reader.h"
#include "summary_index.h"
#include "zoom_geometry.h"

#include <cstdint>
#include <vector>

// What each pixel column of the traces shows, and the runs a trace is drawn
// from: plain logic, so the widget only paints rectangles.
namespace kx::view {

// Decoded rows are drawn from a fresh decode up to this zoom, from the
// summary's marks beyond it.
constexpr double kExactRowsMaxSamplesPerPixel = 64;

struct Columns {
    std::vector<Summary> traces; // one per column; empty Summary right of the capture
    std::vector<std::uint8_t> marks; // kMark* per column, when zoomed out past exact rows
    bool fromIndex = false;
};

// Every sample of the view lands in exactly one column (a block of the
// summary at wide zooms); zoomed in, each column shows the sample under its
// centre. A failed read leaves the columns it would have filled empty.
Columns columnsFor(const Viewport &v, std::int64_t length, const SummaryIndex &index,
                   const SampleReader &reader);

enum class Shape : std::uint8_t { None, Low, High, Band };
struct Run {
    int x0 = 0; // columns [x0, x1)
    int x1 = 0;
    Shape shape = Shape::None;
};
// Consecutive columns of the same shape for one signal bit.
std::vector<Run> runsFor(const std::vector<Summary> &columns, std::uint8_t bit);

// Columns where a gap (bit 4) lies; zoomed in, only where the marked sample begins.
std::vector<int> gapColumns(const Columns &columns, const Viewport &v);

} // namespace kx::view
