#pragma once

#include <cstdint>

// The analyzer view's sample <-> pixel arithmetic, with no widget in it.
// Sample i (0-based) spans [i, i + 1) in sample coordinates; pixels are
// whatever unit the caller draws in (the window uses device pixels).
namespace kx::view {

constexpr double kMinSamplesPerPixel = 1.0 / 64; // 64 pixels per sample at the closest
constexpr double kZoomStepFactor = 1.5;          // one wheel notch or + / - key

struct Viewport {
    double left = 0;             // sample coordinate at x = 0
    double samplesPerPixel = 1;
    int width = 1;               // pixels

    double sampleToX(double sample) const { return (sample - left) / samplesPerPixel; }
    double xToSample(double x) const { return left + x * samplesPerPixel; }
    double right() const { return left + width * samplesPerPixel; }
    // The 0-based sample under pixel x, or -1 left of the capture.
    std::int64_t sampleAt(double x) const;
};

// The widest zoom: the whole capture (at least one sample) in the width.
double fitAllSamplesPerPixel(std::int64_t length, int width);
Viewport fitAll(std::int64_t length, int width);

// Keeps the zoom within its limits and the view on the capture: no empty
// space left of sample 0, and none right of the end unless it all fits.
Viewport clamped(Viewport v, std::int64_t length);

// Zooms by factor (> 1 zooms out) keeping the sample under x where it is.
Viewport zoomedAbout(const Viewport &v, double x, double factor, std::int64_t length);
// Moves by dx pixels (positive shows later samples).
Viewport panned(const Viewport &v, double dx, std::int64_t length);
// The newest samples at the right edge, zoom kept.
Viewport followingEnd(const Viewport &v, std::int64_t length);
// Sample (0-based) in the middle, zoom kept.
Viewport centredOn(const Viewport &v, double sample, std::int64_t length);
// The range [first, end) fills the width, with a margin of a tenth each side.
Viewport showing(const Viewport &v, double first, double end, std::int64_t length);
// Whether the view's right edge reaches the capture's end.
bool reachesEnd(const Viewport &v, std::int64_t length);

// Samples [first, end) that column x summarises (spp >= 1): every sample of
// the capture belongs to exactly one column.
struct SampleSpan {
    std::int64_t first = 0;
    std::int64_t end = 0;
};
SampleSpan columnSamples(const Viewport &v, int column);
// The same in base blocks of blockShift bits, for zooms of a block or more
// per column, so every block lands in one column and none is skipped.
SampleSpan columnBlocks(const Viewport &v, int column, int blockShift);

} // namespace kx::view
