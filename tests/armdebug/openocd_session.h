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

// What OpenOCD is told the model is: an ADIv5 DAP with a Cortex-M behind
// it, or (for a model set to ADIv6) an ADIv6 DAP (`dap create … -adiv6`)
// whose MEM-AP at the model's base is a mem_ap target.
enum class OpenOcdDap { AdiV5CortexM, AdiV6MemAp };

OpenOcdRun runOpenOcdSwd(AdiTarget &target, const QStringList &commands, int timeoutMs = 60000,
                         OpenOcdDap dap = OpenOcdDap::AdiV5CortexM, std::uint64_t apBase = 0);

} // namespace kx::armdebug
