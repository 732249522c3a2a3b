#pragma once

#include "readout.h"
#include "zoom_geometry.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Which places the axis labels, and how numbers and times read.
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

// "1 234 567": groups of three, so long numbers stay readable.
QString sampleNumberText(std::int64_t number);

// "12.5 µs", with as many digits as a step of resolution seconds needs.
QString timeText(double seconds, double resolutionSeconds);

// mantissa × 10^exponent written out exactly: (1875, -1) is "187.5",
// (-5, -3) "-0.005", (12, 2) "1200".
QString exactDecimal(std::int64_t mantissa, int exponent);

struct TimeUnit {
    int exponent = 0; // the unit is 10^exponent seconds: 0, -3, -6 or -9
    const char *name = "s";
};
// The unit a span of this many seconds reads best in: the largest that the
// span still holds once (ns below a nanosecond).
TimeUnit unitForSpan(double seconds);

struct AxisLabel {
    double x = 0;             // pixels, as the view counts them
    std::int64_t number = 0;  // the 1-based sample at the tick; a reduced capture's original one
    std::int64_t sample = 0;  // the 0-based sample of the capture under the tick (a kept one)
    QString sampleText;       // "1 234 567"
    QString timeText;         // "1.25 s"; empty without a rate
};
struct AxisPlan {
    std::vector<AxisLabel> ticks;
    bool byTime = false; // ticks at round times rather than round sample numbers
    TimeUnit unit;       // of every time label
};
using TextWidth = std::function<double(const QString &)>;

// The axis of a view: with a rate, ticks at round times (1, 2 or 5 times a
// power of ten seconds, at least a sample apart); otherwise at round sample
// numbers. Labels are exact in one unit for the whole axis and lie at least
// gapPx apart as textWidth measures them. A reduced capture (time.origins)
// goes by its original numbers and times: its kept samples stand for runs
// of very different lengths, so each stretch of the width gets the
// roundest original number (or time) it holds, placed within its kept
// sample in proportion.
AxisPlan axisPlan(const Viewport &v, std::int64_t length, const TimeBase &time, const TextWidth &textWidth,
                  double gapPx);

} // namespace kx::view
