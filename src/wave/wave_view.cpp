#include "wave_view.h"

#include "digit_stamps.h"
#include "gui/twips.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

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
    m_values = std::make_unique<DigitStamps>(valueFont(), colour(kTraceColour));
    m_valueBox = QRect(0, 0, px(kValueBoxTwips), m_values->height() + 1);
}

WaveView::~WaveView() = default;

QFont WaveView::valueFont() const
{
    QFont f = QApplication::font();
    f.setPixelSize(std::max(1, px(kValueFontTwips)));
    // Plain pixels in the drawing colour, as the rest of the view.
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

int WaveView::px(int twips) const { return twipsToPx(twips, m_dpi); }

// The image follows the widget's size even before the first show, so what is
// drawn while hidden is there when it appears.
void WaveView::fitImage()
{
    if (m_image.size() == size())
        return;
    QImage grown(size(), QImage::Format_RGB32);
    grown.fill(colour(kBackColour));
    if (!m_image.isNull()) {
        QPainter p(&grown);
        p.drawImage(0, 0, m_image);
    }
    m_image = grown;
    m_list.forgetLaid();
}

void WaveView::line(int x1, int y1, int x2, int y2, quint32 rgb)
{
    // A level that did not change gives an edge of no length: nothing to draw.
    if (x1 != x2 || y1 != y2)
        m_list.line(x1, y1, x2, y2, rgb);
}

QRect WaveView::lay(const std::vector<DrawList::Op> &ops)
{
    QRect changed;
    if (ops.empty())
        return changed;
    QPainter p(&m_image);
    for (const DrawList::Op &op : ops)
        layOne(p, op, changed);
    return changed;
}

void WaveView::layOne(QPainter &p, const DrawList::Op &op, QRect &changed)
{
    switch (op.kind) {
    case DrawList::Op::Kind::Clear:
        m_image.fill(colour(kBackColour));
        changed |= m_image.rect();
        break;
    case DrawList::Op::Kind::Line: {
        const QPoint a(px(op.x1), px(op.y1));
        const QPoint b(px(op.x2), px(op.y2));
        const QRect span = QRect(a, b).normalized();
        // Every line of the view is upright or level and opaque: its pixels,
        // end points included, are set directly. (The painter would hand a
        // tall thin fill to its worker threads, which costs more than the fill.)
        if (a.x() == b.x() || a.y() == b.y()) {
            setPixels(span, op.rgb);
        } else {
            p.setPen(colour(op.rgb));
            p.drawLine(a, b);
        }
        changed |= span.adjusted(-1, -1, 1, 1);
        break;
    }
    case DrawList::Op::Kind::Text: {
        const QPoint topLeft(px(op.x1), px(op.y1));
        m_values->print(p, topLeft, op.text);
        changed |= m_valueBox.translated(topLeft);
        break;
    }
    }
}

void WaveView::setPixels(const QRect &span, quint32 rgb)
{
    const QRect r = span & m_image.rect();
    const QRgb value = 0xFF000000u | rgb;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(m_image.scanLine(y));
        std::fill(row + r.left(), row + r.right() + 1, value);
    }
}

void WaveView::flush()
{
    fitImage();
    const QRect changed = lay(m_list.take());
    if (!changed.isEmpty())
        update(changed);
}

void WaveView::paintEvent(QPaintEvent *event)
{
    flush();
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

void WaveView::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    Q_EMIT doubleClicked();
}

void WaveView::mouseMoveEvent(QMouseEvent *event)
{
    Q_EMIT mouseMovedTo(pxToTwips(event->position().x(), m_dpi));
}

} // namespace kx::wave
