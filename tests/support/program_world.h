#pragma once

#include "core/program.h"
#include "core/scratch_folder.h"
#include "fakes.h"

#include <QTemporaryDir>

namespace kxtest {

// The program core on fakes: settings in memory, a fixed tick count and a
// scratch folder inside a temporary folder of its own.
struct ProgramWorld {
    QTemporaryDir tmp;
    MemorySettingsStore store;
    FixedTicks ticks;
    kx::ScratchFolder scratch{tmp.path() + QStringLiteral("/TempData"),
                              tmp.path() + QStringLiteral("/cache/TempData")};
    kx::Program program{store, ticks, scratch};
};

} // namespace kxtest
