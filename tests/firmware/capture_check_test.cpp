// The checker the emulator tests lean on: it must refuse what a broken
// firmware would produce, or those tests prove nothing.
#include "capture_check.h"

#include <gtest/gtest.h>

namespace {

using kxtest::checkCapture;

// Builds the array from numbers because the samples include 0, which would end a plain string
// literal.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}

struct CheckCase {
    const char *what;
    QByteArray capture;
    int window;
    bool repeats;
    bool ok;
};

// Some states come more than once, 0 at positions 0, 4 and 8 and 1 at 1 and 7, so the checker has
// to keep several possible positions for a sample.
const QByteArray kStimulus = bytes({0, 1, 3, 2, 0, 8, 9, 1, 0, 4});

class CheckTable : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTable, judgesTheCapture)
{
    const CheckCase &c = GetParam();
    const auto r = checkCapture(kStimulus, c.capture, c.window, c.repeats);
    EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.why.toStdString();
}

// With 2 missing after 3, the samples 0, 8, 0x19 count as 1, 2, 3 after the gap: the mark is in
// time for window 3 and too late for window 2. A gap still within its window when the capture ends
// is accepted, so a row that expects an unmarked loss to be refused must run on: 3, 2, 0, 8 count
// 1 to 4 and use up a window of 4. In the marked swap, 0x12 excuses skipping 3, but no 3 comes
// later in the stimulus.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTable,
    testing::Values(
        CheckCase{"identical", kStimulus, 1, false, true},
        CheckCase{"one state missing, unmarked", bytes({0, 1, 3, 0, 8, 9, 1, 0, 4}), 4, false, false},
        CheckCase{"one state missing, marked at once", bytes({0, 1, 3, 0x10, 8, 9, 1, 0, 4}), 1, false, true},
        CheckCase{"marked two later, window 3", bytes({0, 1, 3, 0, 8, 0x19, 1, 0, 4}), 3, false, true},
        CheckCase{"marked two later, window 2", bytes({0, 1, 3, 0, 8, 0x19, 1, 0, 4}), 2, false, false},
        CheckCase{"two neighbours swapped", bytes({0, 1, 2, 3, 0, 8, 9, 1, 0, 4}), 8, true, false},
        CheckCase{"swapped even with a mark", bytes({0, 1, 0x12, 3, 0, 8, 9, 1, 0, 4}), 8, true, false},
        CheckCase{"a repeat where allowed", bytes({0, 1, 1, 3, 2, 0, 8, 9, 1, 0, 4}), 1, true, true},
        CheckCase{"a repeat where not", bytes({0, 1, 1, 3, 2, 0, 8, 9, 1, 0, 4}), 1, false, false},
        CheckCase{"a state that never was", bytes({0, 1, 3, 2, 6, 0, 8}), 4, true, false},
        CheckCase{"first states lost, marked", bytes({0x13, 2, 0}), 1, false, true},
        CheckCase{"first states lost, unmarked", bytes({3, 2, 0, 8, 9}), 4, false, false},
        CheckCase{"a reserved bit", bytes({0, 1, 0x23}), 4, true, false},
        CheckCase{"a mark without a gap", bytes({0, 0x11, 3, 2}), 1, false, true},
        CheckCase{"a wrong sample", bytes({0, 1, 3, 2, 0, 8, 9, 1, 0, 5}), 1, true, false}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

TEST(CaptureCheck, countsMarksAndRepeats)
{
    // The marks are 0x11 twice and 0x10, and the second 0x11 is the one repeat. 0x10 also covers
    // the 2 skipped after 3, so the capture passes.
    const auto r = checkCapture(kStimulus, bytes({0, 0x11, 0x11, 3, 0x10, 8}), 2, true);
    ASSERT_TRUE(r.ok) << r.why.toStdString();
    EXPECT_EQ(r.marks, 3);
    EXPECT_EQ(r.repeats, 1);
    // Only neighbours are merged, so the last 1 stays.
    EXPECT_EQ(kxtest::withoutRepeats(bytes({1, 1, 2, 2, 2, 1})), bytes({1, 2, 1}));
}

} // namespace
