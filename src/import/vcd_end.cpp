#include "vcd_end.h"

#include <algorithm>
#include <cctype>

namespace kx::import {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

void VcdEnd::feed(const char *data, qint64 n)
{
    if (n <= 0)
        return;
    qint64 start = 0;
    for (qint64 i = 0; i < n; ++i) {
        if (data[i] == '\n') {
            m_lineBytes = 0;
        } else if (++m_lineBytes > kMaxLineBytes && m_problem.isEmpty()) {
            m_problem = QStringLiteral("it has a line longer than %1 MiB, which no dump of logic levels has")
                            .arg(kMaxLineBytes >> 20);
        }
        if (!isSpace(data[i]))
            continue;
        if (i > start || !m_partial.isEmpty()) {
            appendCapped(data + start, i - start);
            token(m_partial);
            m_partial.clear();
        }
        start = i + 1;
    }
    appendCapped(data + start, n - start);
    m_lastByte = data[n - 1];
}

// Only a token's first characters tell what it is; a run of bytes without a
// space (a binary file) must not grow the buffer.
void VcdEnd::appendCapped(const char *data, qint64 n)
{
    m_partial.append(data, std::min<qint64>(n, kMaxToken - m_partial.size()));
}

void VcdEnd::token(const QByteArray &t)
{
    if (!m_inBody) {
        m_inBody = t == "$enddefinitions";
        if (t == "$var" && ++m_signals > kMaxSignals && m_problem.isEmpty())
            m_problem = QStringLiteral("it declares more than %1 signals").arg(kMaxSignals);
        return;
    }
    if (m_skipping) {
        m_skipping = t != "$end";
        return;
    }
    const char c = t[0];
    if (c == '#' && t.size() > 1 && std::isdigit(static_cast<unsigned char>(t[1]))) {
        bool ok = false;
        const quint64 time = t.mid(1).toULongLong(&ok);
        if (m_problem.isEmpty()) {
            // libsigrok would make a sample of every time unit up to it.
            if (!ok || time > kMaxTime)
                m_problem = QStringLiteral("its time stamp %1 is beyond 2^44 time units, which no capture reaches")
                                .arg(QString::fromLatin1(t));
            // libsigrok only warns, and drops every change after it.
            else if (m_lastTime && time < *m_lastTime)
                m_problem = QStringLiteral("its time goes back from #%1 to #%2").arg(*m_lastTime).arg(time);
        }
        if (!m_problem.isEmpty())
            return;
        // libsigrok ignores a time stamp that repeats the last one, and so
        // must this: values after it still wait for the next.
        if (m_lastTime != time)
            m_valuesAfterLast = false;
        m_lastTime = time;
    } else if (c == '$') {
        m_skipping = t != "$dumpvars" && t != "$dumpon" && t != "$dumpoff" && t != "$end";
    } else if (m_lastTime) {
        m_valuesAfterLast = true;
    }
}

QByteArray VcdEnd::closingBytes() const
{
    // A token cut by the end of the file is whole once the file has ended.
    VcdEnd ended = *this;
    if (!ended.m_partial.isEmpty())
        ended.token(ended.m_partial);
    QByteArray out;
    if (endsWithoutLineBreak())
        out += '\n';
    if (ended.m_lastTime && ended.m_valuesAfterLast)
        out += '#' + QByteArray::number(*ended.m_lastTime + 1) + '\n';
    return out;
}

} // namespace kx::import
