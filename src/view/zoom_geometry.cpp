/*
 * Maps between samples and pixels for a Viewport and assigns samples or summary blocks to columns.
 * The functions that zoom or move an existing view change a copy and return it through clamped,
 * which settles the zoom before the left edge because the furthest left allowed depends on the
 * span shown.
 */
#include "zoom_geometry.h"

#include <algorithm>
#include <cmath>

namespace kx::view {

std::int64_t Viewport::sampleAt(double x) const
{
    const double s = std::floor(xToSample(x));
    return s < 0 ? -1 : static_cast<std::int64_t>(s);
}

double fitAllSamplesPerPixel(std::int64_t length, int width)
{
    return static_cast<double>(std::max<std::int64_t>(length, 1)) / std::max(width, 1);
}

Viewport fitAll(std::int64_t length, int width)
{
    Viewport v;
    v.width = std::max(width, 1);
    v.samplesPerPixel = fitAllSamplesPerPixel(length, v.width);
    v.left = 0;
    return v;
}

Viewport clamped(Viewport v, std::int64_t length)
{
    v.width = std::max(v.width, 1);
    // In a short capture the fit can be closer than the closest zoom, so that limit wins: 1 sample
    // in 800 pixels gives 1/64, not 1/800.
    const double widest = std::max(fitAllSamplesPerPixel(length, v.width), kMinSamplesPerPixel);
    if (!(v.samplesPerPixel >= kMinSamplesPerPixel)) // also catches NaN
        v.samplesPerPixel = kMinSamplesPerPixel;
    v.samplesPerPixel = std::min(v.samplesPerPixel, widest);
    const double span = v.width * v.samplesPerPixel;
    const double maxLeft = std::max(0.0, static_cast<double>(length) - span);
    // Written as a negation so that a NaN left also becomes 0.
    if (!(v.left >= 0))
        v.left = 0;
    v.left = std::min(v.left, maxLeft);
    return v;
}

Viewport zoomedAbout(const Viewport &v, double x, double factor, std::int64_t length)
{
    const double anchor = v.xToSample(x);
    Viewport z = v;
    z.samplesPerPixel = v.samplesPerPixel * factor;
    z = clamped(z, length); // the zoom limit first, then the anchor
    // From left 0 at 10 samples a pixel, factor 0.5 about x = 100 keeps sample 1000 there: 1000 -
    // 100 * 5 gives left 500. The clamp below may shift it near the ends.
    z.left = anchor - x * z.samplesPerPixel;
    return clamped(z, length);
}

Viewport panned(const Viewport &v, double dx, std::int64_t length)
{
    Viewport p = v;
    p.left += dx * v.samplesPerPixel;
    return clamped(p, length);
}

Viewport followingEnd(const Viewport &v, std::int64_t length)
{
    Viewport f = clamped(v, length);
    f.left = static_cast<double>(length) - f.width * f.samplesPerPixel;
    return clamped(f, length);
}

Viewport centredOn(const Viewport &v, double sample, std::int64_t length)
{
    Viewport c = clamped(v, length);
    c.left = sample - c.width * c.samplesPerPixel / 2;
    return clamped(c, length);
}

Viewport showing(const Viewport &v, double first, double end, std::int64_t length)
{
    Viewport s = v;
    // A range of 100 samples gets a span of 125, 12.5 spare each side; the minimum of 1 keeps an
    // empty range from asking for zero zoom.
    const double span = std::max(end - first, 1.0) * 1.25;
    s.samplesPerPixel = span / std::max(v.width, 1);
    s = clamped(s, length);
    return centredOn(s, (first + end) / 2, length);
}

bool reachesEnd(const Viewport &v, std::int64_t length)
{
    return v.right() >= static_cast<double>(length) - 0.5;
}

SampleSpan columnSamples(const Viewport &v, int column)
{
    SampleSpan s;
    s.first = static_cast<std::int64_t>(std::floor(v.xToSample(column)));
    // The same expression gives the next column's first, so neighbours meet exactly: at 2.5
    // samples a pixel from 0, the spans are [0, 2) and [2, 5).
    s.end = static_cast<std::int64_t>(std::floor(v.xToSample(column + 1)));
    return s;
}

SampleSpan columnBlocks(const Viewport &v, int column, int blockShift)
{
    const double block = std::ldexp(1.0, blockShift);
    SampleSpan s;
    s.first = static_cast<std::int64_t>(std::floor(v.xToSample(column) / block));
    s.end = static_cast<std::int64_t>(std::floor(v.xToSample(column + 1) / block));
    return s;
}

} // namespace kx::view
