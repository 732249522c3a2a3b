/*
 * Drives the panel by clicks and direct steps, and compares its log text, state and label colours
 * with expectations. A table of click sequences feeds one parameterised test, which replays the
 * same clicks on the transition table to work out which labels should have turned black. Further
 * tests check that clearing leaves the state alone and that long runs lose no lines. Each test
 * gets a fresh panel in Test-Logic-Reset.
 */
#include "tap_panel_fixture.h"

#include "tap/tap_table.h"

#include <QTest>
#include <QTextBlock>

#include <set>

namespace {

using kxtest::kOne;
using kxtest::kReset;
using kxtest::kZero;
using kxtest::TapPanelTest;
using namespace kx::tap;

const QColor kBlack(0x00, 0x00, 0x00);

// Matches the log's format, with a line end after the last line too; an empty list gives an empty
// string.
QString crlfLines(const QStringList &lines)
{
    QString text;
    for (const QString &l : lines)
        text += l + QStringLiteral("\r\n");
    return text;
}

// The expected lines cover only the second group of clicks, while the expected state is the one
// after both groups.
struct Sequence {
    const char *name; // what the case shows, for the reader
    std::vector<const char *> before; // clicks to reach the start, log then cleared
    std::vector<const char *> clicks;
    QStringList lines;
    int state;
};

const char *labelOf(int state) { return kTapTable[static_cast<std::size_t>(state)].labelName; }

// Every state the clicks pass through, so the test knows which labels a step
// has turned black and which still show the default colour.
std::set<int> visited(const Sequence &s)
{
    // The starting state counts as seen, since its label is coloured before any click.
    std::set<int> seen{TestLogicReset};
    int state = TestLogicReset;
    auto walk = [&](const std::vector<const char *> &clicks) {
        for (const char *c : clicks) {
            // RESET stands for five steps with TMS high, and each state passed on the way is
            // recorded.
            const int steps = std::string(c) == kReset ? 5 : 1;
            for (int i = 0; i < steps; ++i) {
                state = transition(state, std::string(c) != kZero).next;
                seen.insert(state);
            }
        }
    };
    // Both walks go on from the same state, so the order matters: the second starts where the
    // first ended.
    walk(s.before);
    walk(s.clicks);
    return seen;
}

const QString kKeepReset = QStringLiteral("[Keep Test Logic-Reset]");

// To follow a row, take 0 1 0 0 from reset: Run-Test/Idle, Select-DR Scan, Capture-DR, Shift-DR.
// RESET then adds five steps with TMS high, hence five lines. Update-IR has two rows because its
// log text depends on the state it is entered from.
const Sequence kSequences[] = {
    {"\"1\" at start", {}, {kOne}, {kKeepReset}, TestLogicReset},
    {"\"0\" at start", {}, {kZero}, {"[Enter Run-Test/Idle]"}, RunTestIdle},
    {"RESET in Test-Logic-Reset", {}, {kReset},
     {kKeepReset, kKeepReset, kKeepReset, kKeepReset, kKeepReset}, TestLogicReset},
    {"RESET in Shift-DR", {kZero, kOne, kZero, kZero}, {kReset},
     {"[Enter Exit1-DR]", "[Enter Update-DR]", "[Re-Enter Select-DR Scan]", "[Enter Select-IR Scan]",
      "[Enter Test-Logic-Reset]"},
     TestLogicReset},
    {"RESET in Run-Test/Idle", {kZero}, {kReset},
     {"[Enter Select-DR Scan]", "[Enter Select-IR Scan]", "[Enter Test-Logic-Reset]", kKeepReset, kKeepReset},
     TestLogicReset},
    {"1 0 0 from Run-Test/Idle", {kZero}, {kOne, kZero, kZero},
     {"[Enter Select-DR Scan]", "[Enter Capture-DR]", "[Enter Shift-DR]"}, ShiftDR},
    {"staying in Shift-DR logs every step", {kZero, kOne, kZero, kZero}, {kZero, kZero},
     {"[Keep Shift-DR]", "[Keep Shift-DR]"}, ShiftDR},
    {"Update-IR from Exit1-IR", {kZero, kOne, kOne, kZero, kOne}, {kOne}, {"[Enter Update-IR]"}, UpdateIR},
    {"Update-IR from Exit2-IR", {kZero, kOne, kOne, kZero, kOne, kZero, kOne}, {kOne},
     {"[Enter UpdateIR]"}, UpdateIR},
};

TEST_F(TapPanelTest, AtStartOnlyTestLogicResetIsRedAndTheLogIsEmpty)
{
    EXPECT_EQ(panel->state(), TestLogicReset);
    EXPECT_EQ(redLabels(), QStringList{"labTestLogicReset"});
    // Starts at 1 to leave out Test-Logic-Reset, the one label that already has a colour.
    for (int s = 1; s < kStateCount; ++s)
        EXPECT_FALSE(setColour(label(labelOf(s))).has_value()) << labelOf(s);
    EXPECT_EQ(log->text(), QString());
}

class TapSequenceTest : public TapPanelTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(TapSequenceTest, LogsEveryStepAndColoursTheLabels)
{
    const Sequence &s = GetParam();
    for (const char *c : s.before)
        click(c);
    // Drops the lines of the preparing clicks from the log; the colours they left behind remain
    // and are checked below.
    QTest::mouseClick(clear, Qt::LeftButton);
    for (const char *c : s.clicks)
        click(c);

    EXPECT_EQ(log->text(), crlfLines(s.lines));
    EXPECT_EQ(panel->state(), s.state);
    // Exactly one label is red, so the previous state must have lost its red.
    EXPECT_EQ(redLabels(), QStringList{labelOf(s.state)});
    const std::set<int> seen = visited(s);
    for (int st = 0; st < kStateCount; ++st) {
        if (st == s.state)
            continue;
        const auto colour = setColour(label(labelOf(st)));
        // A label that was left must be explicitly black, and one never reached must still have no
        // colour of its own.
        if (seen.count(st))
            EXPECT_EQ(colour, kBlack) << labelOf(st);
        else
            EXPECT_FALSE(colour.has_value()) << labelOf(st);
    }
}

INSTANTIATE_TEST_SUITE_P(Buttons, TapSequenceTest, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence> &info) {
                             // GoogleTest allows only letters, digits and underscores here, and
                             // the case names contain spaces and quotes, so the index is used.
                             return "Sequence" + std::to_string(info.index);
                         });

TEST_F(TapPanelTest, TheStepReturnsTheNewState)
{
    EXPECT_EQ(panel->step(false), RunTestIdle);
    EXPECT_EQ(panel->step(true), SelectDRScan);
    EXPECT_EQ(log->text(), crlfLines({"[Enter Run-Test/Idle]", "[Enter Select-DR Scan]"}));
}

struct Clearing {
    const char *name;
    std::function<void()> clear;
};

TEST_F(TapPanelTest, ClearingEmptiesTheLogAndKeepsStateAndColours)
{
    const Clearing ways[] = {
        {"清  除", [this] { QTest::mouseClick(clear, Qt::LeftButton); }},
        {"double-click on the log", [this] { QTest::mouseDClick(box->viewport(), Qt::LeftButton); }},
    };
    // Leads from reset through Run-Test/Idle, Select-DR Scan, Select-IR Scan and Capture-IR to
    // Shift-IR, with a clear after each click.
    const char *path[] = {kZero, kOne, kOne, kZero, kZero};
    for (const Clearing &way : ways) {
        SCOPED_TRACE(way.name);
        for (const char *c : path) {
            click(c);
            // Colours are noted before the clear, including the labels that have none, so that a
            // colour gained or lost shows up.
            std::vector<std::optional<QColor>> before;
            for (int s = 0; s < kStateCount; ++s)
                before.push_back(setColour(label(labelOf(s))));
            const qint16 state = panel->state();

            way.clear();

            EXPECT_EQ(log->text(), QString());
            EXPECT_EQ(box->toPlainText(), QString());
            EXPECT_EQ(panel->state(), state);
            for (int s = 0; s < kStateCount; ++s)
                EXPECT_EQ(setColour(label(labelOf(s))), before[static_cast<std::size_t>(s)]) << labelOf(s);
        }
        click(kOne); // Shift-IR to Exit1-IR
        EXPECT_EQ(log->text(), crlfLines({"[Enter Exit1-IR]"}));
        EXPECT_EQ(box->document()->firstBlock().text(), "[Enter Exit1-IR]");
        // Puts the panel back in Test-Logic-Reset with an empty log, so the next way of clearing
        // walks the same path.
        click(kReset);
        QTest::mouseClick(clear, Qt::LeftButton);
    }
}

TEST_F(TapPanelTest, ThousandsOfStepsKeepEveryLine)
{
    constexpr int kClicks = 4000;
    // Even steps are 1 and odd ones 0. After Capture-DR the panel circles through Exit1-DR,
    // Pause-DR, Exit2-DR and Shift-DR, so each step still adds a line.
    for (int i = 0; i < kClicks; ++i)
        panel->step(i % 2 == 0);
    // Alternating from reset: Keep, Enter Run-Test/Idle, Select-DR, Capture-DR, ...
    EXPECT_EQ(log->lineCount(), kClicks);
    EXPECT_TRUE(log->text().startsWith(crlfLines({kKeepReset, "[Enter Run-Test/Idle]"})));
    EXPECT_TRUE(log->text().endsWith(QStringLiteral("]\r\n")));
    // However many steps were taken, only the current state is red.
    EXPECT_EQ(redLabels().size(), 1);
}

} // namespace
