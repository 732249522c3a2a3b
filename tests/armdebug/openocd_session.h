#pragma once

#include "adi_target.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace kx::armdebug {

// One run of Debian's OpenOCD through its buspirate driver (SWD) into the
// model: the commands after init, what OpenOCD printed, and every SWCLK
// and SWDIO sample the Bus Pirate clocked.
struct OpenOcdRun {
    bool started = false;
    int exitCode = -1;
    QString output; // standard output and error
    std::vector<std::uint8_t> samples;
    int unknownCommands = 0;
};

OpenOcdRun runOpenOcdSwd(AdiTarget &target, const QStringList &commands, int timeoutMs = 60000);

} // namespace kx::armdebug
