#include "action_log.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace kx {

// The box holds the log as text blocks, and every line is stored followed by
// its own paragraph break: a log of n lines is n blocks of text and one empty
// block after them, an empty log is an empty document. Each break stands for
// one line's CR LF, so text() only has to spell the breaks as "\r\n", an empty
// log reads back as "" and no count has to be kept beside the box. Appending
// inserts at the end through a cursor of its own, so the document lays out
// only the new blocks and the view keeps its caret and scroll position.

namespace {
constexpr QChar kBreak = u'\n';
const QString kLogBreak = QStringLiteral("\r\n");

void insertAtEnd(QPlainTextEdit *box, const QString &text)
{
    QTextCursor end(box->document());
    end.movePosition(QTextCursor::End);
    end.beginEditBlock(); // many lines still make one change of the document
    end.insertText(text);
    end.endEditBlock();
}
} // namespace

ActionLog::ActionLog(QPlainTextEdit *box) : m_box(box)
{
    // Nobody can undo in a read-only log; an undo stack would only grow.
    m_box->setUndoRedoEnabled(false);
}

void ActionLog::appendLine(const QString &line) { insertAtEnd(m_box, line + kBreak); }

void ActionLog::appendLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    insertAtEnd(m_box, lines.join(kBreak) + kBreak);
}

void ActionLog::clear() { m_box->clear(); }

QString ActionLog::text() const
{
    QString plain = m_box->toPlainText();
    return plain.replace(kBreak, kLogBreak);
}

int ActionLog::lineCount() const
{
    // The empty block after the last line is where the next one goes.
    return m_box->document()->blockCount() - 1;
}

} // namespace kx
