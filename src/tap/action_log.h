#pragma once

#include <QString>
#include <QStringList>

class QPlainTextEdit;

namespace kx {

// The JTAG action log shown in txtJTAGlog. Its text is a sequence of lines,
// each followed by a carriage return and a line feed. Appending touches only
// the end of the box, so a log of many thousand lines stays quick.
class ActionLog {
public:
    explicit ActionLog(QPlainTextEdit *box);
    void appendLine(const QString &line);
    void appendLines(const QStringList &lines); // one edit for many lines
    void clear();
    QString text() const; // every line + "\r\n"
    int lineCount() const;
    QPlainTextEdit *box() const { return m_box; }

private:
    QPlainTextEdit *m_box;
};

} // namespace kx
