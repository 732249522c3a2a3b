/*
 * Draws a window of sample bytes as four stacked square waves. For each byte drawCell joins every
 * row to its previous level, draws the new level and may print a value. Cells must be drawn in
 * index order, because m_last carries the levels from one to the next.
 */
#include "trace_drawer.h"

#include "trace_canvas.h"
#include "wave_geometry.h"

namespace kx::wave {

namespace {
// Equals highY - lowY in every row of kRows, such as 200 - 600, so lowY + m_last gives back the
// previous level's y.
constexpr qint16 kHighOffset = -400;
const QString kOne = QStringLiteral("1");
const QString kZero = QStringLiteral("0");
} // namespace

void TraceDrawer::drawTraces(const QByteArray &samples, qint32 firstSample, int waveSize,
                           bool showValues, TraceCanvas &canvas)
{
    const bool values = showValues && waveSize > kValueTextsAbove;
    for (qint32 i = 0; i < samples.size(); ++i)
        drawCell(quint8(samples[i]), i, firstSample, waveSize, values, canvas);
}

void TraceDrawer::drawCell(quint8 b, qint32 i, qint32 firstSample, int waveSize, bool showValues,
                           TraceCanvas &canvas)
{
    const qint32 x0 = cellX0(i, waveSize);
    const qint32 x1 = cellX1(i, waveSize);
    for (size_t r = 0; r < kRows.size(); ++r) {
        const TraceRow &row = kRows[r];
        const bool high = (b >> r) & 1;
        const int y = high ? row.highY : row.lowY;
        // The first cell of a window has no neighbour to join.
        if (i != 0)
            canvas.line(x0, row.lowY + m_last[r], x0, y, kTraceColour);
        canvas.line(x0, y, x1, y, kTraceColour);
        m_last[r] = high ? kHighOffset : 0;
        if (!showValues)
            continue;
        if (int(r) == kTckRow) {
            // The TCK row prints the sample's number instead of its bit.
            const QString number = QString::number(firstSample + i);
            canvas.text(textX(waveSize, x0, int(number.size())), row.textY, number);
        } else {
            canvas.text(textX(waveSize, x0, 1), row.textY, high ? kOne : kZero);
        }
    }
}

} // namespace kx::wave
