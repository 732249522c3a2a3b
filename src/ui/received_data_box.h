#pragma once

#include "link/receive_path.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QPlainTextEdit;

namespace kx {

// The hex echo in txtReceiveData. Its enabled flag is the echo switch. Text
// is gathered and put into the box at most every 100 ms, in one edit, and the
// box keeps only the newest 64 KiB: hours at the highest baud rate with the
// echo on must not slow the window down.
//
// The box wraps the echo itself, a paragraph per visual line of whole bytes:
// a text box scrolls poorly through one paragraph of 64 KiB, and dropping
// the oldest lines is then cheap. No line break is part of the echo's text.
class ReceivedDataBox : public QObject, public EchoSink {
    Q_OBJECT
public:
    // 64 KiB less one character: a whole number of three-character byte echoes.
    static constexpr int kMaxChars = 64 * 1024 - 1;
    static constexpr int kFlushMs = 100;

    explicit ReceivedDataBox(QPlainTextEdit *box, QObject *parent = nullptr);

    bool echoEnabled() const override;
    void appendEcho(const QString &text) override;

    // Puts what is gathered into the box now.
    void flush();
    // What the box shows once gathered text is in (a hidden box holds it back).
    QString text();
    void clear();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int lineChars() const { return m_lineBytes * 3; }

    QPlainTextEdit *m_box;
    QString m_pending;
    int m_lineBytes = 1;
    int m_tailChars = 0; // characters in the last, unfinished line
    QTimer m_flushTimer;
};

} // namespace kx
