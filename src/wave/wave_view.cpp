#include "wave_view.h"

#include "gui/twips.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>

namespace kx::wave {

namespace {
// About 80 twips a character, which the centring of the value texts assumes.
constexpr int kValueFontTwips = 135;
constexpr int kValueBoxTwips = 1200;
const QString kToolTip = QStringLiteral("JTAG 波形");

QColor colour(quint32 rgb) { return QColor(QRgb(0xFF000000u | rgb)); }
} // namespace

WaveView::WaveView(QWidget *parent) : QWidget(parent), m_dpi(layoutDpi())
{
    setObjectName(QStringLiteral("picViewWindow"));
    setToolTip(kToolTip);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_valueFont = QApplication::font();
    m_valueFont.setPixelSize(std::max(1, px(kValueFontTwips)));
    // Plain pixels in the drawing colour, as the rest of the view.
    m_valueFont.setStyleStrategy(QFont::NoAntialias);
    m_valueAscent = QFontMetrics(m_valueFont).ascent();
    m_valueBox = QRect(0, 0, px(kValueBoxTwips), QFontMetrics(m_valueFont).height() + 1);
}

WaveView::~WaveView() = default;

int WaveView::px(int twips) const { return twipsToPx(twips, m_dpi); }

// The image follows the widget's size even before the first show, so what is
// drawn while hidden is there when it appears.
void WaveView::fitImage()
{
    if (m_image.size() == size())
        return;
    m_painter.reset();
    QImage grown(size(), QImage::Format_RGB32);
    grown.fill(colour(kBackColour));
    if (!m_image.isNull()) {
        QPainter p(&grown);
        p.drawImage(0, 0, m_image);
    }
    m_image = grown;
}

QPainter &WaveView::painter()
{
    fitImage();
    if (!m_painter) {
        m_painter = std::make_unique<QPainter>(&m_image);
        m_painter->setFont(m_valueFont);
        m_painter->setPen(colour(m_penRgb));
    }
    return *m_painter;
}

void WaveView::clear()
{
    fitImage();
    m_painter.reset();
    m_image.fill(colour(kBackColour));
    touch(rect());
}

void WaveView::line(int x1, int y1, int x2, int y2, quint32 rgb)
{
    // A level that did not change gives an edge of no length: nothing to draw.
    if (x1 == x2 && y1 == y2)
        return;
    QPainter &p = painter();
    if (rgb != m_penRgb) {
        m_penRgb = rgb;
        p.setPen(colour(rgb));
    }
    const QPoint a(px(x1), px(y1));
    const QPoint b(px(x2), px(y2));
    p.drawLine(a, b);
    touch(QRect(a, b).normalized().adjusted(-1, -1, 1, 1));
}

void WaveView::text(int x, int y, const QString &text)
{
    QPainter &p = painter();
    if (m_penRgb != kTraceColour) {
        m_penRgb = kTraceColour;
        p.setPen(colour(kTraceColour));
    }
    const QPoint topLeft(px(x), px(y));
    p.drawText(topLeft + QPoint(0, m_valueAscent), text);
    touch(m_valueBox.translated(topLeft));
}

void WaveView::flush()
{
    m_painter.reset();
    if (!m_dirty.isEmpty())
        update(m_dirty);
    m_dirty = QRect();
}

void WaveView::paintEvent(QPaintEvent *event)
{
    m_painter.reset();
    QPainter p(this);
    p.drawImage(event->rect(), m_image, event->rect());
}

void WaveView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitImage();
}

void WaveView::keyReleaseEvent(QKeyEvent *event)
{
    // A held key counts once, when it is finally released.
    if (event->isAutoRepeat())
        return;
    ZoomKey key = ZoomKey::Other;
    if (event->key() == Qt::Key_PageUp)
        key = ZoomKey::PageUp;
    else if (event->key() == Qt::Key_PageDown)
        key = ZoomKey::PageDown;
    Q_EMIT keyReleased(key);
}

void WaveView::mouseMoveEvent(QMouseEvent *event)
{
    Q_EMIT mouseMovedTo(pxToTwips(event->position().x(), m_dpi));
}

} // namespace kx::wave
