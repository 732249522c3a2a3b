/*
 * Keeps the baud rates as text in one list, built on the first call and then shared. Order
 * matters: positions count from 1, so 14400 is 7.
 */
#include "baud_rates.h"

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

} // namespace kx
