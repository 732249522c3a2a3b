/*
 * Draws the connector table on one transparent child widget of the frame. The constructor sizes it
 * to cover every segment, setKeepOut() cuts the label boxes out of the drawable region, and
 * paintEvent() strokes the segments clipped to what is left.
 */
#include "connector_view.h"

#include "tap_layout.h"

#include <QPainter>

namespace kx {

namespace {
constexpr int kLineWidthPx = 1;

// Some segments are listed right to left or bottom to top (Line9 goes from x 1680 to 1530), so the
// corners are put in order before they join the bounds.
QRect linesBounds()
{
    QRect bounds;
    for (const tap::ConnectorLine &l : tap::kConnectorLines)
        bounds |= QRect(twipPoint(l.x1, l.y1), twipPoint(l.x2, l.y2)).normalized();
    return bounds;
}
} // namespace

ConnectorView::ConnectorView(QWidget *frame) : QWidget(frame)
{
    setObjectName(QStringLiteral("TapConnectors"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // From the frame's corner, so the lines' twips need no offset.
    const QRect bounds = linesBounds();
    // QRect::right() is the last column inside the rectangle, so + 1 turns it into a width; the
    // pen's width is added as room at the edge.
    setGeometry(0, 0, bounds.right() + 1 + kLineWidthPx, bounds.bottom() + 1 + kLineWidthPx);
    m_drawable = QRegion(rect());
}

void ConnectorView::setKeepOut(const QVector<QRect> &boxes)
{
    // Starts again from the whole widget, so a new set of boxes replaces the earlier one. Boxes in
    // frame coordinates fit as they are because the widget sits at 0, 0.
    m_drawable = QRegion(rect());
    for (const QRect &b : boxes)
        m_drawable -= b;
    update();
}

void ConnectorView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setClipRegion(m_drawable);
    QPen pen(palette().color(QPalette::WindowText), kLineWidthPx);
    for (const tap::ConnectorLine &l : tap::kConnectorLines) {
        pen.setStyle(l.dotted ? Qt::DotLine : Qt::SolidLine);
        p.setPen(pen);
        p.drawLine(twipPoint(l.x1, l.y1), twipPoint(l.x2, l.y2));
    }
}

} // namespace kx
