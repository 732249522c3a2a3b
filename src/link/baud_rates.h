#pragma once

#include <QStringList>

namespace kx {

// The baud rates the port set-up offers, in list order (positions 1 to 15).
const QStringList &baudRateList();

} // namespace kx
