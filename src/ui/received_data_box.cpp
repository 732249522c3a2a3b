#include "received_data_box.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace kx {

namespace {
// Each byte is three characters: two digits and a blank.
constexpr int kCharsPerByte = 3;

// How many byte echoes fit one line of the box, whatever the digits.
int bytesPerLine(const QPlainTextEdit *box)
{
    const QFontMetrics fm(box->font());
    int widest = 0;
    for (char c : QByteArrayLiteral("0123456789ABCDEF"))
        if (c)
            widest = qMax(widest, fm.horizontalAdvance(QLatin1Char(c)));
    const int perByte = 2 * widest + fm.horizontalAdvance(QLatin1Char(' '));
    const int margins = 2 * int(box->document()->documentMargin()) + 4;
    // The box's own size, not its viewport's: a box never shown has not laid
    // its viewport out yet.
    const int room = box->contentsRect().width() - box->verticalScrollBar()->sizeHint().width() - margins;
    return qMax(1, room / qMax(1, perByte));
}
} // namespace

ReceivedDataBox::ReceivedDataBox(QPlainTextEdit *box, QObject *parent) : QObject(parent), m_box(box)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kFlushMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &ReceivedDataBox::flush);
    m_box->viewport()->installEventFilter(this);
    m_box->installEventFilter(this);
    m_box->document()->setUndoRedoEnabled(false);
    m_lineBytes = bytesPerLine(m_box);
    m_box->setMaximumBlockCount(kMaxChars / lineChars());
}

bool ReceivedDataBox::echoEnabled() const { return m_box->isEnabled(); }

void ReceivedDataBox::appendEcho(const QString &text)
{
    m_pending += text;
    if (m_pending.size() > kMaxChars)
        m_pending.remove(0, m_pending.size() - kMaxChars);
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void ReceivedDataBox::flush()
{
    m_flushTimer.stop();
    // Laying text out is most of the echo's cost: while the box is hidden
    // (another tab is up) the newest 64 KiB wait and go in when it shows.
    if (m_pending.isEmpty() || !m_box->isVisible())
        return;
    if (m_pending.size() >= kMaxChars) {
        m_box->clear();
        m_tailChars = 0;
    }
    QString lines;
    lines.reserve(m_pending.size() + m_pending.size() / lineChars() + 2);
    int at = 0;
    while (at < m_pending.size()) {
        if (m_tailChars == lineChars()) {
            lines += u'\n';
            m_tailChars = 0;
        }
        const int take = qMin(int(m_pending.size()) - at, lineChars() - m_tailChars);
        lines += QStringView(m_pending).mid(at, take);
        m_tailChars += take;
        at += take;
    }
    m_pending.clear();

    QScrollBar *bar = m_box->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    QTextCursor c(m_box->document());
    c.movePosition(QTextCursor::End);
    c.insertText(lines); // the box drops its oldest lines beyond the cap
    // The newest bytes stay in sight unless the user has scrolled back.
    if (atEnd)
        bar->setValue(bar->maximum());
}

QString ReceivedDataBox::text()
{
    flush();
    QString shown = m_box->toPlainText().remove(u'\n') + m_pending;
    if (shown.size() > kMaxChars)
        shown.remove(0, shown.size() - kMaxChars);
    return shown;
}

void ReceivedDataBox::clear()
{
    m_pending.clear();
    m_flushTimer.stop();
    m_box->clear();
    m_tailChars = 0;
}

bool ReceivedDataBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_box) {
        if (event->type() == QEvent::Show && !m_pending.isEmpty())
            m_flushTimer.start(0);
        return false;
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        clear();
        return true;
    }
    return false;
}

} // namespace kx
