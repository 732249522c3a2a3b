/*
 * Defines the state machine as data: for each state its name, its label's object name and the step
 * taken on either TMS level. transition() picks a row by state and a column by TMS, and the chosen
 * entry's next is the row for the following step.
 */
#include "tap_table.h"

namespace kx::tap {

// The first transition is for TMS = 0, the second for TMS = 1: row 5, Exit1-DR, goes to 6
// (Pause-DR) or 8 (Update-DR). Rows must keep the order of TapState, and each next must stay
// within 0 to 15, since transition() indexes without a check.
const std::array<StateRow, kStateCount> kTapTable = {{
    {"Test-Logic-Reset", "labTestLogicReset", {1, "[Enter Run-Test/Idle]"}, {0, "[Keep Test Logic-Reset]"}},
    {"Run-Test/Idle", "labRunTestIdle", {1, "[Keep Run-Test/Idle]"}, {2, "[Enter Select-DR Scan]"}},
    {"Select-DR Scan", "labSelectDRScan", {3, "[Enter Capture-DR]"}, {9, "[Enter Select-IR Scan]"}},
    {"Capture-DR", "labCaptureDR", {4, "[Enter Shift-DR]"}, {5, "[Enter Exit1-DR]"}},
    {"Shift-DR", "labShiftDR", {4, "[Keep Shift-DR]"}, {5, "[Enter Exit1-DR]"}},
    {"Exit1-DR", "labExit1DR", {6, "[Enter Pause-DR]"}, {8, "[Enter Update-DR]"}},
    {"Pause-DR", "labPauseDR", {6, "[Keep Pause-DR]"}, {7, "[Enter Exit2-DR]"}},
    {"Exit2-DR", "LabExit2DR", {4, "[Enter Shift-DR]"}, {8, "[Enter Update-DR]"}},
    {"Update-DR", "LabUpdateDR", {1, "[Resutn Run-Test/Idle]"}, {2, "[Re-Enter Select-DR Scan]"}},
    {"Select-IR Scan", "labSelectIRScan", {10, "[Enter Capture-IR]"}, {0, "[Enter Test-Logic-Reset]"}},
    {"Capture-IR", "LabCaptureIR", {11, "[Enter Shift-IR]"}, {12, "[Enter Exit1-IR]"}},
    {"Shift-IR", "labShiftIR", {11, "[Keep Shift-IR]"}, {12, "[Enter Exit1-IR]"}},
    {"Exit1-IR", "labExit1IR", {13, "[Enter Pause-IR]"}, {15, "[Enter Update-IR]"}},
    {"Pause-IR", "labPauseIR", {13, "[Keep Pause-IR]"}, {14, "[Enter Exit2-IR]"}},
    {"Exit2-IR", "labExit2IR", {11, "[Enter Shift-IR]"}, {15, "[Enter UpdateIR]"}},
    {"Update-IR", "labUpdateIR", {1, "[Resutn Run-Test/Idle]"}, {2, "[Re-Enter Select-DR Scan]"}},
}};

} // namespace kx::tap
