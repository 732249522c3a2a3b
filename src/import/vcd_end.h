#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace kx::import {

// libsigrok 0.5.2's VCD input writes the levels of a time stamp only when
// the next time stamp arrives, so values set at the file's last time stamp
// never reach the samples, and a last line without a line break is never
// read. This watches the bytes on their way to libsigrok, token by token
// (no more than that: the reading stays libsigrok's), and tells what to send
// after the file so the dump ends as written: the last values last one
// sample, as if the dump had closed with the next time stamp.
class VcdEnd {
public:
    void feed(const char *data, qint64 n);

    bool endsWithoutLineBreak() const { return m_lastByte != '\n' && m_lastByte != 0; }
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
};

} // namespace kx::import
