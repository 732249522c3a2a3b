#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace kx {

// The baud rates the port set-up offers, in list order (positions 1 to 15).
const QStringList &baudRateList();

struct LineSettings {
    int baud = 14400;
    int dataBits = 8;
    int stopBits = 1;
};

// "115200,n,7,2": a baud rate of the list, no parity, 5 to 8 data bits and 1
// or 2 stop bits. Anything else is refused.
std::optional<LineSettings> parseLineSettings(const QString &text);

} // namespace kx
