#include "guide_line.h"

#include "gui/twips.h"
#include "trace_canvas.h"

#include <QPainter>

#include <algorithm>

namespace kx::wave {

namespace {
constexpr int kDotPitchPx = 2; // one pixel lit, one left out
}

GuideLine::GuideLine(QWidget *view) : QWidget(view)
{
    setObjectName(QStringLiteral("lineGuide"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setPoints(m_x1, m_y1, m_x2, m_y2);
}

// The guide only ever stands upright, so a one-pixel column is all it needs.
void GuideLine::setPoints(int x1, int y1, int x2, int y2)
{
    m_x1 = x1;
    m_y1 = y1;
    m_x2 = x2;
    m_y2 = y2;
    const int top = tw(std::min(y1, y2));
    const int bottom = tw(std::max(y1, y2));
    setGeometry(tw(std::min(x1, x2)), top, tw(std::abs(x2 - x1)) + 1, bottom - top + 1);
}

void GuideLine::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(QColor(QRgb(0xFF000000u | kTraceColour)));
    for (int y = 0; y < height(); y += kDotPitchPx)
        p.drawLine(0, y, width() - 1, y);
}

} // namespace kx::wave
