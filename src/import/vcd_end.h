#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace kx::import {

// libsigrok 0.5.2's VCD input writes the levels of a time stamp only when
// the next time stamp arrives, so values set at the file's last time stamp
// never reach the samples, and a last line without a line break is never
// read. This watches the bytes on their way to libsigrok, token by token
// (no more than that: the reading stays libsigrok's), and tells what to send
// after the file so the dump ends as written: the last values last one
// sample, as if the dump had closed with the next time stamp. On the way it
// looks for what would make libsigrok's reading endless or lossy.
class VcdEnd {
public:
    void feed(const char *data, qint64 n);

    bool endsWithoutLineBreak() const { return m_lastByte != '\n' && m_lastByte != 0; }

    // Sizes no real capture has, and what libsigrok would only warn about
    // while dropping data, seen before the bytes reach libsigrok: more than
    // kMaxSignals signals, a line longer than kMaxLineBytes, a time stamp
    // past kMaxTime units, a time that goes back. Empty while all is well;
    // the first problem stays.
    static constexpr int kMaxSignals = 4096;
    static constexpr qint64 kMaxLineBytes = 1 << 20;
    static constexpr quint64 kMaxTime = quint64(1) << 44;
    const QString &problem() const { return m_problem; }
    // The bytes to send after the file: a line break where it lacks one, and
    // a closing time stamp where values follow the last one.
    QByteArray closingBytes() const;

private:
    static constexpr qint64 kMaxToken = 64;
    void appendCapped(const char *data, qint64 n);
    void token(const QByteArray &t);

    QByteArray m_partial;         // a token cut by the end of a feed
    bool m_inBody = false;        // after $enddefinitions
    bool m_skipping = false;      // inside $comment ... $end and the like
    std::optional<quint64> m_lastTime;
    bool m_valuesAfterLast = false;
    char m_lastByte = 0;
    int m_signals = 0;
    qint64 m_lineBytes = 0;
    QString m_problem;
};

} // namespace kx::import
