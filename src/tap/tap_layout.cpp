/*
 * Holds the fixed geometry of the state diagram as three tables in twips: label boxes, buttons and
 * connector segments. StateLabels reads the boxes by state number, TapPanel takes the buttons by
 * position, and ConnectorView walks the segments from first to last. The tables depend on each
 * other's numbers, since the connectors are drawn to meet the label boxes, so moving a box means
 * moving the segments that end at it.
 */
#include "tap_layout.h"

namespace kx::tap {

namespace {
constexpr int kLabelHeight = 180;
// The buttons end at 90 + 675 = 765, which keeps them left of the long vertical connector at x =
// 840 (Line26).
constexpr int kButtonLeft = 90;
constexpr int kButtonWidth = 675;
constexpr int kButtonHeight = 285;
// Names for the dotted field of ConnectorLine: solid is TMS = 1, dotted is TMS = 0.
constexpr bool kSolid = false;
constexpr bool kDotted = true;
} // namespace

// Row order must match kTapTable, because makeLabel() uses one index for both. Widths follow the
// caption: "Capture-DR" has 10 characters, so 10 * 90 = 900. From Select-DR Scan down, the rows
// are 415 apart, and the IR column repeats the DR column 1530 further right.
const std::array<TwipRect, kStateCount> kLabelPlaces = {{
    {240, 390, 1440, kLabelHeight},  // Test-Logic-Reset
    {270, 870, 1170, kLabelHeight},  // Run-Test/Idle
    {1710, 870, 1260, kLabelHeight}, // Select-DR Scan
    {1710, 1285, 900, kLabelHeight}, // Capture-DR
    {1710, 1700, 720, kLabelHeight}, // Shift-DR
    {1710, 2115, 720, kLabelHeight}, // Exit1-DR
    {1710, 2530, 720, kLabelHeight}, // Pause-DR
    {1710, 2945, 720, kLabelHeight}, // Exit2-DR
    {1710, 3360, 810, kLabelHeight}, // Update-DR
    {3240, 870, 1260, kLabelHeight}, // Select-IR Scan
    {3240, 1285, 900, kLabelHeight}, // Capture-IR
    {3240, 1700, 720, kLabelHeight}, // Shift-IR
    {3240, 2115, 720, kLabelHeight}, // Exit1-IR
    {3240, 2530, 720, kLabelHeight}, // Pause-IR
    {3240, 2945, 720, kLabelHeight}, // Exit2-IR
    {3240, 3360, 810, kLabelHeight}, // Update-IR
}};

// TapPanel connects entries 0, 1 and 2 to reset, TMS = 1 and TMS = 0, so reordering them would
// swap what the buttons do. Tops are 300 apart and heights 285, which leaves a gap of 15.
const std::array<ButtonPlace, kButtonCount> kButtonPlaces = {{
    {"cmdResetTAP", u"RESET", {kButtonLeft, 2940, kButtonWidth, kButtonHeight}},
    {"cmdTMSHigh", u"\u201C1\u201D", {kButtonLeft, 3240, kButtonWidth, kButtonHeight}},
    {"cmdTMSLow", u"\u201C0\u201D", {kButtonLeft, 3540, kButtonWidth, kButtonHeight}},
}};

// Line4 to Line6 make one connector: from Select-IR Scan right to x = 4710, up to y = 480 and left
// to Test-Logic-Reset, solid because TMS = 1 takes that step. The order of the end points gives no
// direction, as Line6 starts at the target. Both Update states join the solid run at y = 3660
// (Line25) and the dotted one at y = 3810 (Line27). Steps that stay in their state have no
// segment.
const std::array<ConnectorLine, kLineCount> kConnectorLines = {{
    {"Line1", 840, 570, 840, 900, kDotted},
    {"Line2", 1440, 960, 1680, 960, kSolid},
    {"Line3", 2970, 960, 3210, 960, kSolid},
    {"Line4", 4560, 990, 4710, 990, kSolid},
    {"Line5", 4710, 990, 4710, 480, kSolid},
    {"Line6", 1710, 480, 4710, 480, kSolid},
    {"Line7", 2070, 1050, 2070, 1350, kDotted},
    {"Line8", 2070, 1470, 2070, 1710, kDotted},
    {"Line9", 1680, 1410, 1530, 1410, kSolid},
    {"Line10", 1530, 1410, 1530, 2220, kSolid},
    {"Line11", 1680, 2220, 1530, 2220, kSolid},
    {"Line12", 2070, 1860, 2070, 2160, kSolid},
    {"Line13", 2430, 2220, 2670, 2220, kSolid},
    {"Line14", 2670, 2220, 2670, 3480, kSolid},
    {"Line15", 2550, 3480, 2670, 3480, kSolid},
    {"Line16", 2070, 2280, 2070, 2580, kDotted},
    {"Line17", 2070, 2700, 2070, 2970, kSolid},
    {"Line18", 1680, 3060, 1440, 3060, kDotted},
    {"Line19", 1440, 3060, 1440, 1770, kDotted},
    {"Line20", 1680, 1770, 1440, 1770, kDotted},
    {"Line21", 2070, 3090, 2070, 3390, kSolid},
    {"Line22", 1560, 960, 1020, 1500, kSolid},
    {"Line23", 2070, 3540, 1950, 3660, kSolid},
    {"Line24", 1020, 1500, 1020, 3660, kSolid},
    {"Line25", 1020, 3660, 3510, 3660, kSolid},
    {"Line26", 840, 1050, 840, 3840, kDotted},
    {"Line27", 840, 3810, 3780, 3810, kDotted},
    {"Line28", 2220, 3540, 2220, 3810, kDotted},
    {"Line29", 3630, 3540, 3510, 3660, kSolid},
    {"Line30", 3780, 3540, 3780, 3810, kDotted},
    {"Line31", 3600, 1470, 3600, 1710, kDotted},
    {"Line32", 3600, 1050, 3600, 1350, kDotted},
    {"Line33", 3600, 1860, 3600, 2130, kSolid},
    {"Line34", 3600, 2280, 3600, 2610, kDotted},
    {"Line35", 3600, 2700, 3600, 3000, kSolid},
    {"Line36", 3600, 3120, 3600, 3390, kSolid},
    {"Line37", 3210, 2220, 3060, 2220, kSolid},
    {"Line38", 3060, 1380, 3060, 2220, kSolid},
    {"Line39", 3210, 1380, 3060, 1380, kSolid},
    {"Line40", 3180, 1770, 2940, 1770, kDotted},
    {"Line41", 2940, 3060, 2940, 1770, kDotted},
    {"Line42", 3180, 3060, 2940, 3060, kDotted},
    {"Line43", 4140, 3480, 4260, 3480, kSolid},
    {"Line44", 4260, 2220, 4260, 3480, kSolid},
    {"Line45", 4020, 2220, 4260, 2220, kSolid},
}};

} // namespace kx::tap
