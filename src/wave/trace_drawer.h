#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>

namespace kx::wave {

class TraceCanvas;

// One trace row: the y of its high and low level and of its value text.
struct TraceRow {
    int highY;
    int lowY;
    int textY;
};

// TMS, TDO, TDI, TCK: bits 0..3 of a sample, top to bottom.
constexpr std::array<TraceRow, 4> kRows{{
    {200, 600, 400},
    {900, 1300, 1100},
    {1600, 2000, 1800},
    {2300, 2700, 2500},
}};
constexpr int kTckRow = 3;

// Draws a window of samples as the four traces. It keeps the level each row
// ended on (nLastTMS .. nLastTCK) as an offset from the row's low y: -400
// after a high sample, 0 after a low one.
class TraceDrawer {
public:
    // samples[i] is sample firstSample + i; index 0 sits at the left border.
    void drawTraces(const QByteArray &samples, qint32 firstSample, int waveSize, bool showValues,
                  TraceCanvas &canvas);

    qint16 lastOffset(int row) const { return m_last[size_t(row)]; }

private:
    void drawCell(quint8 b, qint32 i, qint32 firstSample, int waveSize, bool showValues,
                  TraceCanvas &canvas);

    std::array<qint16, 4> m_last{}; // nLastTMS, nLastTDO, nLastTDI, nLastTCK
};

} // namespace kx::wave
