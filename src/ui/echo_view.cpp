/*
 * Shows received bytes as lines of hex pairs, keeps a bounded tail of them and follows the newest
 * unless the user has scrolled back. appendBytes() stores and trims, then asks for a repaint;
 * repaintWhenDue() lets such repaints through at most once per kRepaintMs and leaves the rest to a
 * one-shot timer. relayout() works out the bytes per line and the prepared glyphs that
 * paintEvent() draws from, so it runs again on a new font or size. The user's own scrolling and
 * clear() repaint without waiting.
 */
#include "echo_view.h"

#include "core/tick_source.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>

namespace kx {

namespace {
constexpr int kMargin = 4;
const QColor kBackground{0xFF, 0xFF, 0xC0};
const QColor kInk{0x00, 0x00, 0xFF};
// The array also holds the closing zero, which relayout() skips when it measures the digits.
constexpr char kDigits[] = "0123456789ABCDEF";

TickSource &systemTicks()
{
    static SystemTickSource ticks;
    return ticks;
}
} // namespace

EchoView::EchoView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette p = palette();
    p.setColor(QPalette::Base, kBackground);
    p.setColor(QPalette::Text, kInk);
    setPalette(p);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    m_ticks = &systemTicks();
    m_repaint.setSingleShot(true);
    connect(&m_repaint, &QTimer::timeout, this, [this] {
        if (m_dirty && isVisible())
            repaintWhenDue();
    });
    relayout(true);
}

EchoView::~EchoView() = default;

// The source is not owned and must outlive its use here; null goes back to the system's ticks.
void EchoView::setTicks(TickSource *ticks) { m_ticks = ticks ? ticks : &systemTicks(); }

void EchoView::repaintWhenDue()
{
    // Unsigned, so that the tick count's wrap after 49.7 days costs nothing.
    const auto now = quint32(m_ticks->tickCount());
    // Right across the wrap: from 0xFFFFFFF0 to 0x00000010 gives 0x20, 32 ms.
    const quint32 since = now - m_lastRepaint;
    if (!m_repaintedOnce || since >= quint32(kRepaintMs)) {
        m_repaintedOnce = true;
        m_lastRepaint = now;
        m_dirty = false;
        m_repaint.stop();
        viewport()->update();
        return;
    }
    // A timer already waiting is left alone; restarting it for each arrival would push the repaint
    // back under steady traffic.
    if (!m_repaint.isActive())
        m_repaint.start(int(quint32(kRepaintMs) - since));
}

void EchoView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout(true);
}

void EchoView::relayout(bool keepAtEnd)
{
    const QFontMetrics fm(font());
    int widest = 0;
    for (const char c : kDigits)
        if (c)
            widest = qMax(widest, fm.horizontalAdvance(QLatin1Char(c)));
    // Sized for the widest digit, so the columns line up in a proportional font too.
    m_advance = 2 * widest + fm.horizontalAdvance(QLatin1Char(' '));
    m_lineHeight = fm.lineSpacing();
    for (int b = 0; b < 256; ++b) {
        const QChar pair[2] = {QLatin1Char(kDigits[b >> 4]), QLatin1Char(kDigits[b & 0x0F])};
        m_glyphs[b] = QStaticText(QString(pair, 2));
        m_glyphs[b].prepare(QTransform(), font());
    }
    // The box's own size, not its viewport's: one never shown has no laid-out viewport.
    const int room = contentsRect().width() - verticalScrollBar()->sizeHint().width() - 2 * kMargin;
    m_perLine = qMax(1, room / qMax(1, m_advance));
    QScrollBar *bar = verticalScrollBar();
    // Read before setRange(), which may clamp the value and make a scrolled-back view look as if
    // it were at the end.
    const bool atEnd = keepAtEnd || bar->value() == bar->maximum();
    bar->setRange(0, qMax(0, lineCount() - visibleLines()));
    bar->setPageStep(visibleLines());
    bar->setSingleStep(1);
    if (atEnd)
        bar->setValue(bar->maximum());
}

// Rounds up for a part-filled last line: 33 bytes at 16 per line give 48 / 16 = 3.
int EchoView::lineCount() const { return int((m_bytes.size() + m_perLine - 1) / m_perLine); }

int EchoView::visibleLines() const { return qMax(1, (viewport()->height() - kMargin) / qMax(1, m_lineHeight)); }

void EchoView::appendBytes(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    QScrollBar *bar = verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    m_bytes += bytes;
    if (m_bytes.size() > kMaxBytes) {
        // Whole lines leave, so the lines that stay keep their breaks.
        qint64 over = m_bytes.size() - kMaxBytes;
        // Rounded up to whole lines: 20 bytes over at 16 per line removes 32.
        over = (over + m_perLine - 1) / m_perLine * m_perLine;
        const int firstLineBefore = bar->value();
        m_bytes.remove(0, over);
        if (!atEnd)
            bar->setValue(qMax(0, firstLineBefore - int(over / m_perLine)));
    }
    {
        // A clamped value would otherwise reach scrollContentsBy() with m_following off and
        // repaint at once, as if the user had scrolled.
        const QSignalBlocker block(bar);
        bar->setRange(0, qMax(0, lineCount() - visibleLines()));
    }
    // The newest bytes stay in sight unless the user has scrolled back.
    if (atEnd) {
        // setValue() calls scrollContentsBy() before it returns, so the flag needs to be up just
        // for this call.
        m_following = true;
        bar->setValue(bar->maximum());
        m_following = false;
    }
    scheduleRepaint();
}

void EchoView::scrollContentsBy(int, int)
{
    // Following the newest bytes waits for the repaint slot; the user's own
    // scrolling shows at once.
    if (m_following)
        scheduleRepaint();
    else
        viewport()->update();
}

void EchoView::scheduleRepaint()
{
    m_dirty = true;
    // A hidden view paints nothing; what came shows once it is shown.
    if (isVisible())
        repaintWhenDue();
}

void EchoView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // What came while hidden shows at the next repaint slot, not at once.
    if (m_dirty)
        scheduleRepaint();
}

void EchoView::clear()
{
    m_bytes.clear();
    // The value falls to 0, which is also the maximum, so the view follows new bytes again.
    verticalScrollBar()->setRange(0, 0);
    viewport()->update();
}

QString EchoView::text() const
{
    // Three characters per byte, all written by the loop; bytes 0A and FF give "0A FF " with the
    // space at the end.
    QString out(m_bytes.size() * 3, Qt::Uninitialized);
    QChar *o = out.data();
    for (const char c : m_bytes) {
        const auto b = quint8(c);
        *o++ = QLatin1Char(kDigits[b >> 4]);
        *o++ = QLatin1Char(kDigits[b & 0x0F]);
        *o++ = QLatin1Char(' ');
    }
    return out;
}

void EchoView::paintEvent(QPaintEvent *)
{
    ++m_repaints;
    // Any paint shows the current bytes, whoever asked for it, so a timer still waiting finds
    // nothing to do.
    m_dirty = false;
    QPainter p(viewport());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    p.setFont(font());
    const int first = verticalScrollBar()->value();
    // One more than fits whole, for the line cut off at the bottom edge.
    const int lines = visibleLines() + 1;
    for (int line = 0; line < lines; ++line) {
        const qint64 start = qint64(first + line) * m_perLine;
        if (start >= m_bytes.size())
            break;
        const qint64 end = std::min<qint64>(start + m_perLine, m_bytes.size());
        const int y = kMargin / 2 + line * m_lineHeight;
        for (qint64 i = start; i < end; ++i)
            p.drawStaticText(kMargin + int(i - start) * m_advance, y, m_glyphs[quint8(m_bytes[i])]);
    }
}

void EchoView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Bytes per line may change here, but a user who has scrolled back is not thrown to the end.
    relayout(false);
}

void EchoView::mouseDoubleClickEvent(QMouseEvent *) { clear(); }

} // namespace kx
