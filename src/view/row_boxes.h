#pragma once

#include "decode_index.h"
#include "trace_columns.h"
#include "zoom_geometry.h"

#include <cstdint>
#include <vector>

// Where the decoded rows' segments lie on screen: plain logic for the painter.
namespace kx::view {

enum class BoxTone : std::uint8_t { Reset, Idle, DrPath, DrShift, IrPath, IrShift, Busy, Open };

struct RowBox {
    double x0 = 0;
    double x1 = 0;
    BoxTone tone = BoxTone::Busy;
    int state = -1;           // for a state box
    std::size_t scan = 0;     // index into the stretch's rows, for a scan box
    bool merged = false;      // stands for several scans too narrow to tell apart
    std::size_t share = 0;    // for a device box: index into the scan's devices
};

BoxTone toneOfState(int state);
const char *shortStateName(int state);

// One box per state, clipped to the view; states narrower than minWidth
// pixels run together into one Busy box.
std::vector<RowBox> stateBoxes(const DecodedStretch &stretch, const Viewport &v, double minWidth = 3);
// One box per scan (resets are thin boxes at their sample); scans narrower
// than minWidth pixels run together, in their kind's tone or Busy when
// kinds mix, keeping the first scan's index. merged tells them apart.
std::vector<RowBox> scanBoxes(const DecodedStretch &stretch, const Viewport &v, double minWidth = 3);

// One device's shares of the scans, for its own row: each where the
// device's bits were shifted, taken evenly over the scan's samples (a pause
// inside a scan moves them a little); narrow ones run together as scans do.
std::vector<RowBox> deviceBoxes(const DecodedStretch &stretch, const Viewport &v, int device, double minWidth = 3);

// Zoomed out past exact rows: where the TAP was busy, reset, or scanning,
// as runs of columns of one tone.
enum class MarkTone : std::uint8_t { None, Busy, Reset, Dr, Ir, Mixed };
struct MarkRun {
    int x0 = 0; // columns [x0, x1)
    int x1 = 0;
    MarkTone tone = MarkTone::None;
};
struct MarkRows {
    std::vector<MarkRun> states;
    std::vector<MarkRun> scans;
};
MarkRows markRows(const Columns &columns);

} // namespace kx::view
