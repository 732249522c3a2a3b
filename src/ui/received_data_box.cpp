#include "received_data_box.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace kx {

namespace {
// Each byte is three characters; trimming whole bytes keeps the digits paired.
constexpr int kCharsPerByte = 3;
// Trimming a little more than needed spares an edit at the front on every flush.
constexpr int kTrimSlack = 8 * 1024;
} // namespace

ReceivedDataBox::ReceivedDataBox(QPlainTextEdit *box, QObject *parent) : QObject(parent), m_box(box)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kFlushMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &ReceivedDataBox::flush);
    m_box->viewport()->installEventFilter(this);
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
    if (m_pending.isEmpty())
        return;
    QTextDocument *doc = m_box->document();
    const int shown = doc->characterCount() - 1; // the document's closing paragraph mark
    const int excess = shown + int(m_pending.size()) - kMaxChars;
    QScrollBar *bar = m_box->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    if (excess >= shown) {
        m_box->setPlainText(m_pending);
    } else {
        QTextCursor c(doc);
        c.beginEditBlock();
        if (excess > 0) {
            int cut = qMin(shown, excess + kTrimSlack);
            cut -= cut % kCharsPerByte;
            c.setPosition(0);
            c.setPosition(cut, QTextCursor::KeepAnchor);
            c.removeSelectedText();
        }
        c.movePosition(QTextCursor::End);
        c.insertText(m_pending);
        c.endEditBlock();
    }
    m_pending.clear();
    if (atEnd)
        bar->setValue(bar->maximum());
}

QString ReceivedDataBox::text()
{
    flush();
    return m_box->toPlainText();
}

void ReceivedDataBox::clear()
{
    m_pending.clear();
    m_flushTimer.stop();
    m_box->clear();
}

bool ReceivedDataBox::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        clear();
        return true;
    }
    return false;
}

} // namespace kx
