#pragma once

#include <array>
#include <cstdint>

namespace kx::tap {

// The sixteen states of the TAP controller, numbered as the simulator and the
// diagram number them.
enum TapState : std::int16_t {
    TestLogicReset = 0,
    RunTestIdle = 1,
    SelectDRScan = 2,
    CaptureDR = 3,
    ShiftDR = 4,
    Exit1DR = 5,
    PauseDR = 6,
    Exit2DR = 7,
    UpdateDR = 8,
    SelectIRScan = 9,
    CaptureIR = 10,
    ShiftIR = 11,
    Exit1IR = 12,
    PauseIR = 13,
    Exit2IR = 14,
    UpdateIR = 15,
};

constexpr int kStateCount = 16;

struct Transition {
    std::int16_t next;
    const char *message; // the action-log line, without its line break
};

struct StateRow {
    const char *name;      // "Test-Logic-Reset", "Shift-DR", ...
    const char *labelName; // the diagram label that stands for the state
    Transition onTms0;
    Transition onTms1;
};

// The one transition table, shared by the hand-stepped simulator and the
// capture analyzer. The log texts are kept exactly as the tool has always
// written them, near-duplicates included.
extern const std::array<StateRow, kStateCount> kTapTable;

inline const Transition &transition(int state, bool tmsHigh)
{
    const StateRow &row = kTapTable[static_cast<std::size_t>(state)];
    return tmsHigh ? row.onTms1 : row.onTms0;
}

} // namespace kx::tap
