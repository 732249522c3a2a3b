#include "view/axis_ticks.h"

#include <gtest/gtest.h>

using namespace kx::view;

namespace {

TEST(AxisTicks, StepIsTheSmallestRoundNumberThatLeavesRoomForLabels)
{
    struct Case {
        double spp, spacing;
        std::int64_t step;
    };
    const Case cases[] = {
        {1.0 / 64, 80, 2},   // 64 px per sample: every other sample
        {1.0 / 64, 40, 1},
        {1.0 / 100, 80, 1},  // never below one sample
        {1, 80, 100},
        {1, 100, 100},
        {1, 101, 200},
        {3, 80, 500},
        {1e6, 80, 100000000},
        {1e9 / 1500, 120, 100000000},
        {7e15, 100, 1000000000000000000LL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tickStep(c.spp, c.spacing), c.step) << "spp " << c.spp << " spacing " << c.spacing;
}

TEST(AxisTicks, TicksSitOnSampleCentresWithinTheViewAndTheCapture)
{
    const Viewport v{0, 0.1, 100}; // samples 0..10 visible, 10 px each
    const auto ticks = ticksFor(v, 2, 7);
    ASSERT_EQ(ticks.size(), 3u); // 2, 4, 6: none past the last sample
    EXPECT_EQ(ticks[0].number, 2);
    EXPECT_DOUBLE_EQ(ticks[0].x, 15); // sample 2 is offset 1, centre 1.5
    EXPECT_EQ(ticks[2].number, 6);

    const Viewport far{1e9 - 1e6, 1000, 1000};
    const auto big = ticksFor(far, tickStep(far.samplesPerPixel, 100), 1000000000);
    ASSERT_FALSE(big.empty());
    EXPECT_EQ(big.back().number, 1000000000);
    for (const Tick &t : big) {
        EXPECT_EQ(t.number % 100000, 0);
        EXPECT_GE(t.x, -1000);
        EXPECT_LE(t.x, 1001);
    }
    EXPECT_TRUE(ticksFor(v, 2, 0).empty());
}

TEST(AxisTicks, NumbersAndTimesReadWell)
{
    EXPECT_EQ(sampleNumberText(1), "1");
    EXPECT_EQ(sampleNumberText(1000), "1 000");
    EXPECT_EQ(sampleNumberText(1234567890), "1 234 567 890");
    EXPECT_EQ(labelChars(1000000000), 13);
    struct Case {
        double seconds, resolution;
        const char *text;
    };
    const Case cases[] = {
        {0, 1e-6, "0 µs"}, {1.5e-6, 1e-7, "1.5 µs"}, {2.5, 0.5, "2.5 s"},
        {0.001234, 1e-6, "1.234 ms"}, {3e-9, 1e-9, "3 ns"}, {120, 10, "120 s"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(timeText(c.seconds, c.resolution).toStdString(), c.text) << c.seconds;
}

} // namespace
