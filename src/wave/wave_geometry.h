#pragma once

#include <QString>
#include <QtGlobal>

#include <limits>
#include <vector>

// The arithmetic of the wave view, in twips, with no widget in it: how many
// samples fit, where the grid and the cells lie, where the value texts go,
// how the zoom keys move the scale and where the guide line snaps.
namespace kx::wave {

// The picture box's outer size; the window is fixed-size, so these never change.
constexpr int kViewWidth = 11355;
constexpr int kViewHeight = 2985;

// The scroll range, the sample numbers and the cell products are 32-bit; a
// longer file is shown up to this many samples.
constexpr qint32 kMaxShownSamples = std::numeric_limits<qint32>::max();

constexpr int kZoomStep = 50;
constexpr int kMinScale = 150;
constexpr int kMaxScale = 600;
constexpr int kValueTextsAbove = 200; // scale above which the values may be printed
constexpr int kTwipsPerCharHalf = 40;  // value texts are centred for ~80 twips a character

// F: whole samples in the view's width.
int fit(int waveSize, int width = kViewWidth);
// R: samples read after the first one (W / scale rounded, halves up).
int reach(int waveSize, int width = kViewWidth);

// The samples a file of this length offers the view.
qint32 shownLength(qint64 fileLength);

// x of every grid line: s, 2s, ... while x <= width.
std::vector<int> gridXs(int waveSize, int width = kViewWidth);

// The cell of window index i spans x0..x1.
qint32 cellX0(qint32 index, int waveSize);
qint32 cellX1(qint32 index, int waveSize);

// Left x of a text of `chars` characters centred on the cell starting at x0.
qint32 textX(int waveSize, qint32 x0, int chars);

// The zoom label: "X" and floor((s - 100) / 50).
QString zoomLabel(int waveSize);

enum class ZoomKey { PageUp, PageDown, Other };
// The scale after a key released in the view: +-50, then clamped to 150..600.
int zoomOnKeyRelease(int waveSize, ZoomKey key);

// The guide line's x for a mouse at x (twips): the nearest grid multiple, halves up.
int guideX(double x, int waveSize);

// Scroll bar after the range step of a refresh, for a capture of n >= 1 samples.
struct ScrollRange {
    bool enabled = false;
    qint32 min = 1;
    qint32 max = 1;
    qint32 value = 1;
};
ScrollRange scrollRange(qint32 n, int fitCount, qint32 value);

// The window of samples read: first sample number and how many after it.
struct SampleWindow {
    qint32 first = 1; // 1-based
    qint32 extra = 0; // n: the window holds extra + 1 samples
    qint32 last() const { return first + extra; }
};
SampleWindow sampleWindow(qint32 n, qint32 value, int reachCount);

} // namespace kx::wave
