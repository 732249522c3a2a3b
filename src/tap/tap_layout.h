#pragma once

#include "gui/twips.h"
#include "tap_table.h"

#include <array>

namespace kx::tap {

// Where the state diagram puts its pieces, in twips from the top-left corner
// of the "TAP Status Machine" frame. The drawing is fixed, so it is data.

// The label of each state, indexed by state number. Every box is 180 twips
// high and 90 twips wide per character of its caption.
extern const std::array<TwipRect, kStateCount> kLabelPlaces;

struct ButtonPlace {
    const char *name;
    const char16_t *caption;
    TwipRect place;
};
constexpr int kButtonCount = 3;
// Stacked at the lower left, top to bottom: RESET, "1", "0".
extern const std::array<ButtonPlace, kButtonCount> kButtonPlaces;

// A connector segment. Solid segments trace transitions taken on TMS = 1,
// dotted ones those taken on TMS = 0; a connector that turns a corner is
// several segments, and the two Update states share theirs.
struct ConnectorLine {
    const char *name;
    int x1;
    int y1;
    int x2;
    int y2;
    bool dotted;
};
constexpr int kLineCount = 45;
extern const std::array<ConnectorLine, kLineCount> kConnectorLines;

} // namespace kx::tap
