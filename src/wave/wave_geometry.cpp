/*
 * Works out the wave view's layout from the scale, the twips one sample takes, without keeping any
 * state. The scale must be positive, since it serves as a divisor and as the step of the grid
 * loop.
 */
#include "wave_geometry.h"

#include <algorithm>
#include <cmath>

namespace kx::wave {

namespace {
// Floor division for a positive divisor, also right for a negative dividend.
qint64 floorDiv(qint64 a, qint64 b)
{
    // Division truncates towards zero, so a negative inexact quotient is one too high: -50 / 100
    // gives 0 and becomes -1.
    const qint64 q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}
} // namespace

int fit(int waveSize, int width) { return int(floorDiv(width, waveSize)); }

// floor(W / s + 0.5) done in integers: floor((2W + s) / 2s).
int reach(int waveSize, int width)
{
    // At scale 150 and width 11355 this is 22860 / 300, so 76, where fit gives 75.
    return int(floorDiv(2 * qint64(width) + waveSize, 2 * qint64(waveSize)));
}

qint32 shownLength(qint64 fileLength)
{
    if (fileLength <= 0)
        return 0;
    return qint32(std::min<qint64>(fileLength, kMaxShownSamples));
}

std::vector<int> gridXs(int waveSize, int width)
{
    std::vector<int> xs;
    // The 64-bit counter cannot wrap when width is close to the int limit.
    for (qint64 x = waveSize; x <= width; x += waveSize)
        xs.push_back(int(x));
    return xs;
}

qint32 cellX0(qint32 index, int waveSize) { return index * waveSize; }

qint32 cellX1(qint32 index, int waveSize) { return (index + 1) * waveSize; }

qint32 textX(int waveSize, qint32 x0, int chars)
{
    // Two characters at scale 250 in the cell at 0 start at 125 - 80 = 45.
    return qint32(floorDiv(waveSize, 2)) + x0 - kTwipsPerCharHalf * chars;
}

QString zoomLabel(int waveSize)
{
    return QStringLiteral("X") + QString::number(floorDiv(qint64(waveSize) - 100, kZoomStep));
}

int zoomOnKeyRelease(int waveSize, ZoomKey key)
{
    // Held in a wider type, so a huge stored scale is clamped instead of wrapping.
    qint64 s = waveSize;
    if (key == ZoomKey::PageUp)
        s += kZoomStep;
    else if (key == ZoomKey::PageDown)
        s -= kZoomStep;
    if (s >= kMaxScale)
        s = kMaxScale;
    if (s <= kMinScale)
        s = kMinScale;
    return int(s);
}

int guideX(double x, int waveSize)
{
    // At scale 250, x = 380 gives floor(2.02) = 2 and snaps to 500.
    const double k = std::floor(x / waveSize + 0.5);
    return int(k) * waveSize;
}

ScrollRange scrollRange(qint32 n, int fitCount, qint32 value)
{
    ScrollRange r;
    if (fitCount >= n)
        return r; // disabled, 1..1 at 1
    r.enabled = true;
    r.max = n - fitCount;
    r.value = std::clamp(value, r.min, r.max);
    return r;
}

SampleWindow sampleWindow(qint32 n, qint32 value, int reachCount)
{
    SampleWindow w;
    w.first = value;
    // Stops at the last sample: n = 100, value = 90 and a reach of 76 leave 10 extra, so last() is
    // 100.
    w.extra = std::max<qint32>(0, std::min<qint32>(reachCount, n - value));
    return w;
}

} // namespace kx::wave
