#pragma once

#include "zoom_geometry.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Which sample numbers the axis labels, and how numbers and times read.
namespace kx::view {

// The smallest step of 1, 2 or 5 times a power of ten (at least one sample)
// whose ticks lie at least minSpacingPx apart.
std::int64_t tickStep(double samplesPerPixel, double minSpacingPx);

struct Tick {
    std::int64_t number = 0; // 1-based sample number, as the analyzer counts
    double x = 0;            // the sample's centre
};
// Ticks on multiples of step from just left of the view to just right of it,
// never past the capture's last sample.
std::vector<Tick> ticksFor(const Viewport &v, std::int64_t step, std::int64_t length);

// The widest label a view of this capture can need, in characters.
int labelChars(std::int64_t length);

// "1 234 567": groups of three, so long numbers stay readable.
QString sampleNumberText(std::int64_t number);

// "12.5 µs", with as many digits as a step of resolution seconds needs.
QString timeText(double seconds, double resolutionSeconds);

} // namespace kx::view
