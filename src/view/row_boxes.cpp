/*
 * Maps decoded TAP states, scans and device shares from sample positions to pixel spans, and
 * per-column summaries to runs of one tone. The box builders walk the stretch in order and compare
 * each box only with the last one placed, so their input must be sorted by sample. State boxes are
 * clipped to the view, while scan and device boxes keep their full extent and are dropped only
 * when wholly outside. Scan and device boxes share placeBox for merging; the mark rows work on
 * whole columns instead of samples.
 */
#include "row_boxes.h"

#include "tap/tap_table.h"
#include "core/sample_bits.h"

#include <algorithm>

namespace kx::view {

BoxTone toneOfState(int state)
{
    switch (state) {
    case tap::TestLogicReset:
        return BoxTone::Reset;
    case tap::RunTestIdle:
        return BoxTone::Idle;
    case tap::ShiftDR:
        return BoxTone::DrShift;
    case tap::ShiftIR:
        return BoxTone::IrShift;
    default:
        // Relies on the order of the state numbers: the remaining DR states come before
        // SelectIRScan and the IR ones from it onwards. Renumbering them would swap the tones
        // without any error.
        return state >= tap::SelectIRScan ? BoxTone::IrPath : BoxTone::DrPath;
    }
}

const char *shortStateName(int state)
{
    static const char *const kNames[tap::kStateCount] = {
        "TLR", "RTI", "SelDR", "CapDR", "ShDR", "Ex1DR", "PsDR", "Ex2DR", "UpdDR",
        "SelIR", "CapIR", "ShIR", "Ex1IR", "PsIR", "Ex2IR", "UpdIR",
    };
    return state >= 0 && state < tap::kStateCount ? kNames[state] : "?";
}

std::vector<RowBox> stateBoxes(const DecodedStretch &stretch, const Viewport &v, double minWidth)
{
    std::vector<RowBox> boxes;
    const auto &states = stretch.states;
    for (std::size_t i = 0; i < states.size(); ++i) {
        // A state lasts until the next one begins, and the last one until the stretch ends.
        const double end = i + 1 < states.size() ? static_cast<double>(states[i + 1].first)
                                                 : static_cast<double>(stretch.to);
        RowBox box;
        box.x0 = std::max(v.sampleToX(static_cast<double>(states[i].first)), 0.0);
        box.x1 = std::min(v.sampleToX(end), static_cast<double>(v.width));
        // Clipping leaves a state outside the view with no width or a negative one, so this test
        // also drops what is off screen.
        if (box.x1 <= box.x0)
            continue;
        box.state = states[i].state;
        box.tone = toneOfState(box.state);
        const bool narrow = box.x1 - box.x0 < minWidth;
        // toneOfState never returns Busy, so a Busy box at the back is a run of narrow states that
        // may grow. The half pixel absorbs rounding between neighbours. With minWidth 3, states at
        // 10–11, 11–12 and 12–13 become one box 10–13; a wide state in between ends the run.
        if (narrow && !boxes.empty() && boxes.back().tone == BoxTone::Busy && boxes.back().x1 >= box.x0 - 0.5) {
            boxes.back().x1 = box.x1;
            continue;
        }
        if (narrow) {
            box.tone = BoxTone::Busy;
            box.state = -1;
        }
        boxes.push_back(box);
    }
    return boxes;
}

namespace {

// Adds a box, or runs it into the one before where both are too narrow to
// tell apart (in their tone, or Busy when tones mix).
void placeBox(std::vector<RowBox> &boxes, RowBox box, bool &lastNarrow, double minWidth)
{
    const bool narrow = box.x1 - box.x0 < minWidth;
    // lastNarrow is set only after a box has been pushed, so back() exists here. It stays true
    // through a merge, which lets a run take in further boxes.
    if (narrow && lastNarrow && box.x0 - boxes.back().x1 < minWidth) {
        RowBox &run = boxes.back();
        // The run may already reach past this box, because a stored box is widened to two pixels.
        run.x1 = std::max(run.x1, box.x1);
        if (run.tone != box.tone)
            run.tone = BoxTone::Busy;
        run.merged = true;
        return;
    }
    // Widened only after the width test above, so a thin scan still counts as narrow. With
    // minWidth 3, a scan at 10–10.5 is stored as 10–12; one at 14–14.5 lies 2 pixels further on
    // and extends it to 14.5.
    box.x1 = std::max(box.x1, box.x0 + 2); // a scan stays visible
    boxes.push_back(box);
    lastNarrow = narrow;
}

} // namespace

std::vector<RowBox> scanBoxes(const DecodedStretch &stretch, const Viewport &v, double minWidth)
{
    std::vector<RowBox> boxes;
    bool lastNarrow = false;
    for (std::size_t i = 0; i < stretch.rows.size(); ++i) {
        const ScanRow &r = stretch.rows[i];
        RowBox box;
        box.scan = i;
        // Rows count samples from 1 and include the last one, so first - 1 and last are the
        // 0-based bounds: first 5 and last 8 cover 4 to 8.
        box.x0 = v.sampleToX(static_cast<double>(r.first - 1));
        box.x1 = v.sampleToX(static_cast<double>(r.last));
        switch (r.kind) {
        case ScanRow::Kind::Ir:
            box.tone = BoxTone::IrShift;
            break;
        case ScanRow::Kind::Dr:
            box.tone = BoxTone::DrShift;
            break;
        case ScanRow::Kind::Reset:
            box.tone = BoxTone::Reset;
            break;
        case ScanRow::Kind::Open:
            box.tone = BoxTone::Open;
            break;
        }
        // Tested before placeBox, so that a scan outside the view can neither start a run nor
        // stretch one.
        if (box.x1 < 0 || box.x0 > v.width)
            continue;
        placeBox(boxes, box, lastNarrow, minWidth);
    }
    return boxes;
}

std::vector<RowBox> deviceBoxes(const DecodedStretch &stretch, const Viewport &v, int device, double minWidth)
{
    std::vector<RowBox> boxes;
    bool lastNarrow = false;
    for (std::size_t i = 0; i < stretch.rows.size(); ++i) {
        const ScanRow &r = stretch.rows[i];
        // Skips rows without bits, which would otherwise make the divisions below divide by zero.
        if (r.bits <= 0)
            continue;
        for (std::size_t k = 0; k < r.devices.size(); ++k) {
            const DeviceShare &d = r.devices[k];
            if (d.device != device || d.bits <= 0)
                continue;
            // Bit 0 is shifted first, at the scan's first sample.
            const double span = static_cast<double>(r.last - r.first + 1);
            // Scales the bit offset to samples. With first 101, last 140 and 20 bits, the span is
            // 40 samples, so a share of 10 bits at offset 5 runs from 110 to 130.
            const double start = static_cast<double>(r.first - 1) + span * static_cast<double>(d.offset) / static_cast<double>(r.bits);
            const double end = static_cast<double>(r.first - 1) + span * static_cast<double>(d.offset + d.bits) / static_cast<double>(r.bits);
            RowBox box;
            box.scan = i;
            box.share = k;
            box.x0 = v.sampleToX(start);
            box.x1 = v.sampleToX(end);
            // Busy here marks a bypassed device; after placeBox it can also mean a run of mixed
            // tones.
            box.tone = d.bypass ? BoxTone::Busy : r.kind == ScanRow::Kind::Ir ? BoxTone::IrShift : BoxTone::DrShift;
            if (box.x1 < 0 || box.x0 > v.width)
                continue;
            placeBox(boxes, box, lastNarrow, minWidth);
        }
    }
    return boxes;
}

namespace {

void extend(std::vector<MarkRun> &runs, int column, MarkTone tone)
{
    // Only a run that ends exactly at this column grows. markRows passes every column in order,
    // None included, so its runs cover the width without holes.
    if (!runs.empty() && runs.back().tone == tone && runs.back().x1 == column)
        runs.back().x1 = column + 1;
    else
        runs.push_back({column, column + 1, tone});
}

} // namespace

MarkRows markRows(const Columns &columns)
{
    MarkRows rows;
    for (int c = 0; c < static_cast<int>(columns.traces.size()); ++c) {
        const Summary &s = columns.traces[static_cast<std::size_t>(c)];
        // An empty marks vector means no marks at all; otherwise it must hold an entry for each
        // trace column.
        const std::uint8_t marks = columns.marks.empty() ? 0 : columns.marks[static_cast<std::size_t>(c)];
        // The TAP can change state only where TCK changes.
        const bool busy = !s.isEmpty() && (s.any & sample::kTck) && !(s.all & sample::kTck);
        // A reset wins over busy, so a brief reset still shows in a column full of clock edges.
        extend(rows.states, c, (marks & kMarkReset) ? MarkTone::Reset : busy ? MarkTone::Busy : MarkTone::None);
        const bool dr = marks & kMarkDrScan;
        const bool ir = marks & kMarkIrScan;
        extend(rows.scans, c, dr && ir ? MarkTone::Mixed : dr ? MarkTone::Dr : ir ? MarkTone::Ir : MarkTone::None);
    }
    return rows;
}

} // namespace kx::view
