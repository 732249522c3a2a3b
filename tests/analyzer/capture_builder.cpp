/*
 * Builds captures in memory, one byte per sample. Calls append in order; tms, shift and shiftBits
 * go through cycle, raw bypasses it.
 */
#include "capture_builder.h"

#include <QFile>
#include <QRegularExpression>

namespace kxtest {

void CaptureBuilder::cycle(bool tms, bool tdi, bool tdo)
{
    const std::uint8_t levels = (tms ? kTms : 0) | (tdi ? kTdi : 0) | (tdo ? kTdo : 0);
    m_bytes.append(char(levels));
    // TMS and TDO high give 0x03, then 0x0B.
    m_bytes.append(char(levels | kTck));
}

CaptureBuilder &CaptureBuilder::tms(const char *levels)
{
    for (const char *p = levels; *p; ++p)
        cycle(*p == '1', false, false);
    return *this;
}

CaptureBuilder &CaptureBuilder::shift(std::uint64_t tdi, std::uint64_t tdo, int bits, bool exit)
{
    // bits is at most 64, the width of the shifted words; 0 adds no cycle, even with exit.
    for (int i = 0; i < bits; ++i)
        cycle(exit && i == bits - 1, (tdi >> i) & 1, (tdo >> i) & 1);
    return *this;
}

CaptureBuilder &CaptureBuilder::shiftBits(const std::vector<bool> &tdi,
                                          const std::vector<bool> &tdo, bool exit)
{
    // tdi sets the length, so tdo must be at least as long.
    for (std::size_t i = 0; i < tdi.size(); ++i)
        cycle(exit && i + 1 == tdi.size(), tdi[i], tdo[i]);
    return *this;
}

CaptureBuilder &CaptureBuilder::raw(std::initializer_list<std::uint8_t> samples)
{
    for (std::uint8_t s : samples)
        m_bytes.append(char(s));
    return *this;
}

bool writeCapture(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QStringList splitLines(const QString &text)
{
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r?\n")));
    // Drops one empty tail only: "a\n\n" gives "a" and an empty line, empty text gives no lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace kxtest
