/*
 * Turns a text such as "9600,n,8,1" into LineSettings, or into nothing when a field fails its
 * check. The rate must be in the list, and the numbers go through strictInt(). Spaces around a
 * field are dropped, those within it refused.
 */
#include "line_settings.h"

namespace kx {

const QStringList &baudRateList()
{
    static const QStringList rates = {
        QStringLiteral("300"),    QStringLiteral("600"),    QStringLiteral("1200"),
        QStringLiteral("2400"),   QStringLiteral("4800"),   QStringLiteral("9600"),
        QStringLiteral("14400"),  QStringLiteral("19200"),  QStringLiteral("28800"),
        QStringLiteral("38400"),  QStringLiteral("56000"),  QStringLiteral("57600"),
        QStringLiteral("115200"), QStringLiteral("128000"), QStringLiteral("256000"),
    };
    return rates;
}

namespace {
// Takes digits alone, so "+8", which toInt() accepts, is refused; ok still catches a number too
// large for int.
std::optional<int> strictInt(const QString &s)
{
    if (s.isEmpty())
        return std::nullopt;
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const int v = s.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}
} // namespace

std::optional<LineSettings> parseLineSettings(const QString &text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return std::nullopt;
    // Compares text, not value: "09600" is refused although it equals a listed rate.
    if (!baudRateList().contains(parts[0].trimmed()))
        return std::nullopt;
    if (parts[1].trimmed().compare(QStringLiteral("n"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const auto baud = strictInt(parts[0].trimmed());
    const auto data = strictInt(parts[2].trimmed());
    const auto stop = strictInt(parts[3].trimmed());
    if (!baud || !data || !stop || *data < 5 || *data > 8 || (*stop != 1 && *stop != 2))
        return std::nullopt;
    return LineSettings{*baud, *data, *stop};
}

} // namespace kx
