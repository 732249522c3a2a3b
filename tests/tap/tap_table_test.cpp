/*
 * Holds the TAP controller model to one list of 32 expected transitions, first by asking the
 * transition table directly, then by stepping a simulator along the same edges. A search over the
 * table supplies the TMS sequence that brings a fresh simulator to a wanted state, so the
 * simulator tests lean on the table's next states being right. The last test pins state names and
 * diagram labels by index, which ties their order to the state numbers.
 */
#include "tap/tap_simulator.h"
#include "tap/tap_table.h"

#include <gtest/gtest.h>

#include <queue>
#include <string>
#include <vector>

namespace {

using namespace kx::tap;

// One expected edge of the state diagram: from state, with TMS at the given level, to next. The
// message is compared as text, so a reworded line fails even where the next state is right.
struct Row {
    int state;
    bool tms;
    int next;
    const char *message;
};

// Every transition of the controller with the exact line the log gains,
// near-duplicate texts included where the tool has always written them.
const Row kRows[] = {
    {TestLogicReset, false, RunTestIdle, "[Enter Run-Test/Idle]"},
    {TestLogicReset, true, TestLogicReset, "[Keep Test Logic-Reset]"},
    {RunTestIdle, false, RunTestIdle, "[Keep Run-Test/Idle]"},
    {RunTestIdle, true, SelectDRScan, "[Enter Select-DR Scan]"},
    {SelectDRScan, false, CaptureDR, "[Enter Capture-DR]"},
    {SelectDRScan, true, SelectIRScan, "[Enter Select-IR Scan]"},
    {CaptureDR, false, ShiftDR, "[Enter Shift-DR]"},
    {CaptureDR, true, Exit1DR, "[Enter Exit1-DR]"},
    {ShiftDR, false, ShiftDR, "[Keep Shift-DR]"},
    {ShiftDR, true, Exit1DR, "[Enter Exit1-DR]"},
    {Exit1DR, false, PauseDR, "[Enter Pause-DR]"},
    {Exit1DR, true, UpdateDR, "[Enter Update-DR]"},
    {PauseDR, false, PauseDR, "[Keep Pause-DR]"},
    {PauseDR, true, Exit2DR, "[Enter Exit2-DR]"},
    {Exit2DR, false, ShiftDR, "[Enter Shift-DR]"},
    {Exit2DR, true, UpdateDR, "[Enter Update-DR]"},
    {UpdateDR, false, RunTestIdle, "[Resutn Run-Test/Idle]"},
    {UpdateDR, true, SelectDRScan, "[Re-Enter Select-DR Scan]"},
    {SelectIRScan, false, CaptureIR, "[Enter Capture-IR]"},
    {SelectIRScan, true, TestLogicReset, "[Enter Test-Logic-Reset]"},
    {CaptureIR, false, ShiftIR, "[Enter Shift-IR]"},
    {CaptureIR, true, Exit1IR, "[Enter Exit1-IR]"},
    {ShiftIR, false, ShiftIR, "[Keep Shift-IR]"},
    {ShiftIR, true, Exit1IR, "[Enter Exit1-IR]"},
    {Exit1IR, false, PauseIR, "[Enter Pause-IR]"},
    {Exit1IR, true, UpdateIR, "[Enter Update-IR]"},
    {PauseIR, false, PauseIR, "[Keep Pause-IR]"},
    {PauseIR, true, Exit2IR, "[Enter Exit2-IR]"},
    {Exit2IR, false, ShiftIR, "[Enter Shift-IR]"},
    {Exit2IR, true, UpdateIR, "[Enter UpdateIR]"},
    {UpdateIR, false, RunTestIdle, "[Resutn Run-Test/Idle]"},
    {UpdateIR, true, SelectDRScan, "[Re-Enter Select-DR Scan]"},
};

// The shortest TMS sequence from reset to each state, found over the table.
std::vector<std::vector<bool>> routesFromReset()
{
    // Reset keeps an empty route. So would a state the search never reached, and the stepping test
    // would then stop at its check of the starting state.
    std::vector<std::vector<bool>> routes(kStateCount);
    std::vector<bool> seen(kStateCount, false);
    std::queue<int> todo;
    seen[TestLogicReset] = true;
    todo.push(TestLogicReset);
    while (!todo.empty()) {
        const int s = todo.front();
        todo.pop();
        // First in, first out makes the first route found a shortest one. Shift-DR gets 0, 1, 0,
        // 0: Run-Test/Idle, Select-DR, Capture-DR, Shift-DR.
        for (bool tms : {false, true}) {
            const int n = transition(s, tms).next;
            if (seen[static_cast<std::size_t>(n)])
                continue;
            // Marked when queued, not when taken out. Otherwise Exit1-DR, first found from
            // Capture-DR, would have its route overwritten by the longer one through Shift-DR.
            seen[static_cast<std::size_t>(n)] = true;
            routes[static_cast<std::size_t>(n)] = routes[static_cast<std::size_t>(s)];
            routes[static_cast<std::size_t>(n)].push_back(tms);
            todo.push(n);
        }
    }
    return routes;
}

TEST(TapTable, EveryTransitionHasItsNextStateAndExactMessage)
{
    // Two TMS levels for each of 16 states make 32 rows; with a row missing, the loop would pass
    // and leave an edge unchecked.
    ASSERT_EQ(std::size(kRows), 2u * kStateCount);
    for (const Row &r : kRows) {
        SCOPED_TRACE(std::string(kTapTable[static_cast<std::size_t>(r.state)].name) + (r.tms ? " TMS 1" : " TMS 0"));
        const Transition &t = transition(r.state, r.tms);
        EXPECT_EQ(t.next, r.next);
        EXPECT_STREQ(t.message, r.message);
    }
}

TEST(TapSimulator, StepsEveryTransitionFromWhereverItStands)
{
    const auto routes = routesFromReset();
    for (const Row &r : kRows) {
        SCOPED_TRACE(std::string(kTapTable[static_cast<std::size_t>(r.state)].name) + (r.tms ? " TMS 1" : " TMS 0"));
        // A new simulator for each row, because the routes count from reset.
        kx::TapSimulator sim;
        for (bool tms : routes[static_cast<std::size_t>(r.state)])
            sim.step(tms);
        // Stops the test if the route went astray, since the step below would then be measured
        // from the wrong state.
        ASSERT_EQ(sim.state(), r.state);
        const kx::TapStep step = sim.step(r.tms);
        EXPECT_EQ(step.from, r.state);
        EXPECT_EQ(step.to, r.next);
        EXPECT_STREQ(step.message, r.message);
        EXPECT_EQ(sim.state(), r.next);
    }
}

TEST(TapSimulator, StartsInTestLogicResetAndFiveHighStepsReturnThereFromAnyState)
{
    EXPECT_EQ(kx::TapSimulator().state(), TestLogicReset);
    const auto routes = routesFromReset();
    for (int s = 0; s < kStateCount; ++s) {
        kx::TapSimulator sim;
        for (bool tms : routes[static_cast<std::size_t>(s)])
            sim.step(tms);
        // Five is the most a state needs: Shift-DR goes through Exit1-DR, Update-DR, Select-DR and
        // Select-IR to reset. States that arrive sooner stay there, as reset with TMS high leads
        // back to itself.
        for (int i = 0; i < 5; ++i)
            sim.step(true);
        EXPECT_EQ(sim.state(), TestLogicReset) << kTapTable[static_cast<std::size_t>(s)].name;
    }
}

TEST(TapTable, StateNamesAndDiagramLabels)
{
    // The index is the state number, and the comparison is case-sensitive, so the mix of lab and
    // Lab is part of what is fixed.
    const char *labels[kStateCount] = {
        "labTestLogicReset", "labRunTestIdle", "labSelectDRScan", "labCaptureDR",
        "labShiftDR", "labExit1DR", "labPauseDR", "LabExit2DR",
        "LabUpdateDR", "labSelectIRScan", "LabCaptureIR", "labShiftIR",
        "labExit1IR", "labPauseIR", "labExit2IR", "labUpdateIR"};
    const char *names[kStateCount] = {
        "Test-Logic-Reset", "Run-Test/Idle", "Select-DR Scan", "Capture-DR",
        "Shift-DR", "Exit1-DR", "Pause-DR", "Exit2-DR",
        "Update-DR", "Select-IR Scan", "Capture-IR", "Shift-IR",
        "Exit1-IR", "Pause-IR", "Exit2-IR", "Update-IR"};
    for (int s = 0; s < kStateCount; ++s) {
        EXPECT_STREQ(kTapTable[static_cast<std::size_t>(s)].labelName, labels[s]);
        EXPECT_STREQ(kTapTable[static_cast<std::size_t>(s)].name, names[s]);
    }
}

} // namespace
