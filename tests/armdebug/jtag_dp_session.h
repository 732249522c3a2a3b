#pragma once

#include "adi_target.h"
#include "openocd_run.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kx::armdebug {

constexpr std::uint32_t kBoundaryScan = 0x06414041;

// One OpenOCD session over remote_bitbang into the JTAG-DP model in a
// two-device chain, and what it left: the capture and the model's record.
struct JtagSession {
    std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
    std::unique_ptr<AdiTarget> target = std::make_unique<AdiTarget>();
    kxtest::jtag::OpenOcdRun run;
    QString capture;
};

// dpDevice: the DP's position, 0 nearest TDO; the boundary-scan TAP is the
// other. It reads and writes memory, halts, reads registers and steps.
JtagSession runJtagDpSession(int dpDevice);

} // namespace kx::armdebug
