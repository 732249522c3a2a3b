#pragma once

#include "core/sample_bits.h"

#include <QByteArray>
#include <QtGlobal>

namespace kx::sim {

using sample::kTck;
using sample::kTdi;
using sample::kTdo;
using sample::kTms;

// The scripted session: what the target answers and what the probe loads.
constexpr quint32 kSessionIdcode = 0x4BA00477;
constexpr int kSessionIrLength = 4;
constexpr quint8 kSessionIrInstruction = 0x0E; // IDCODE
constexpr quint8 kSessionIrCapture = 0x01;      // the fixed "01" of the capture

// One round of a probe reading an IDCODE: five TMS = 1 clocks to
// Test-Logic-Reset, Run-Test/Idle, an IR scan that loads the IDCODE
// instruction, a 32-bit DR scan whose TDO carries the IDCODE, back to
// Run-Test/Idle. Two samples per TCK cycle: TMS and TDI change with TCK low,
// TCK goes high on the next sample with them unchanged.
QByteArray jtagSessionCycle();

} // namespace kx::sim
