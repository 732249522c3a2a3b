/*
 * Checks the arithmetic behind the wave view with fixed numbers: how many cells a scale gives,
 * where grid lines, cells and texts fall, and which samples a window covers. No widget or file
 * takes part, so a failure points at a formula and not at the drawing. A scale is the width of one
 * cell in twips.
 */
#include "wave/wave_geometry.h"

#include <gtest/gtest.h>

namespace kw = kx::wave;

namespace {

struct FitCase {
    int scale, fit, reach;
};

class FitAndReach : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitAndReach, FollowTheViewWidth)
{
    EXPECT_EQ(kw::fit(GetParam().scale), GetParam().fit);
    EXPECT_EQ(kw::reach(GetParam().scale), GetParam().reach);
}

// The table agrees with a view 11355 twips wide: fit is 11355 / scale floored, reach the same
// quotient rounded. 11355 / 150 = 75.7 gives 75 and 76, while 11355 / 250 = 45.4 gives 45 for
// both.
INSTANTIATE_TEST_SUITE_P(AllZoomSteps, FitAndReach,
                         ::testing::Values(FitCase{150, 75, 76}, FitCase{200, 56, 57},
                                           FitCase{250, 45, 45}, FitCase{300, 37, 38},
                                           FitCase{350, 32, 32}, FitCase{400, 28, 28},
                                           FitCase{450, 25, 25}, FitCase{500, 22, 23},
                                           FitCase{550, 20, 21}, FitCase{600, 18, 19}));

TEST(Grid, LinesFromOneStepUpToTheWidthAndNoneAtTheBorder)
{
    const std::vector<int> at150 = kw::gridXs(150);
    ASSERT_EQ(at150.size(), 75u);
    EXPECT_EQ(at150.front(), 150);
    EXPECT_EQ(at150.back(), 11250);
    const std::vector<int> at600 = kw::gridXs(600);
    ASSERT_EQ(at600.size(), 18u);
    EXPECT_EQ(at600.front(), 600);
    EXPECT_EQ(at600.back(), 10800);
    // A line exactly on the width still counts.
    EXPECT_EQ(kw::gridXs(5, 15), (std::vector<int>{5, 10, 15}));
}

TEST(ZoomLabel, IsTheFloorOfTheZoomFactor)
{
    // The labels follow (scale - 100) / 50 floored: 175 gives 1.5, so X1, and 700 gives 12.
    const std::pair<int, const char *> cases[] = {
        {150, "X1"}, {175, "X1"}, {200, "X2"}, {600, "X10"}, {700, "X12"}};
    for (const auto &[scale, label] : cases)
        EXPECT_EQ(kw::zoomLabel(scale), QString::fromLatin1(label)) << scale;
}

TEST(ZoomKeys, AHugeStoredScaleIsClampedNotWrapped)
{
    // 32767 + 50 is 32817, which wraps negative in sixteen bits and would then clamp to the lowest
    // scale instead of the highest.
    EXPECT_EQ(kw::zoomOnKeyRelease(32767, kw::ZoomKey::PageUp), 600);
}

TEST(GuideLine, SnapsToTheNearestGridLineHalvesUp)
{
    const std::pair<double, int> cases[] = {{74, 0}, {75, 150}, {224, 150}, {225, 300}, {0, 0}};
    for (const auto &[x, snapped] : cases)
        EXPECT_EQ(kw::guideX(x, 150), snapped) << x;
}

TEST(TextX, CentresOnTheCellAtEightyTwipsACharacter)
{
    EXPECT_EQ(kw::textX(250, kw::cellX0(0, 250), 1), 85);
    EXPECT_EQ(kw::textX(250, kw::cellX0(9, 250), 2), 2295);
    EXPECT_EQ(kw::textX(175, 0, 1), 47); // half a scale is floored
}

TEST(Cells, ProductsStayExactPastSixteenBits)
{
    EXPECT_EQ(kw::cellX0(76, 600), 45600);
    EXPECT_EQ(kw::cellX1(1, 32767), 65534);
}

TEST(ShownLength, LongFilesShowTheirFirst2147483647Samples)
{
    EXPECT_EQ(kw::shownLength(-1), 0);
    EXPECT_EQ(kw::shownLength(0), 0);
    EXPECT_EQ(kw::shownLength(40000), 40000);
    EXPECT_EQ(kw::shownLength(qint64(1) << 31), 2147483647);
    EXPECT_EQ(kw::shownLength(qint64(1) << 40), 2147483647);
}

TEST(Window, NeverPassesTheLastSample)
{
    struct Case {
        qint32 n, value;
        int reach;
        qint32 extra;
    };
    // extra counts the samples after the first and is the smaller of n - value and reach. In the
    // last case value + reach is 2147483648, one more than qint32 holds, so the end must be found
    // by subtracting.
    const Case cases[] = {{1, 1, 76, 0}, {75, 1, 76, 74}, {76, 1, 76, 75},
                          {1000, 925, 76, 75}, {1000, 1, 76, 76},
                          {2147483647, 2147483647 - 75, 76, 75}};
    for (const Case &c : cases) {
        const kw::SampleWindow w = kw::sampleWindow(c.n, c.value, c.reach);
        EXPECT_EQ(w.first, c.value);
        EXPECT_EQ(w.extra, c.extra) << c.n << " " << c.value;
        EXPECT_LE(w.last(), c.n);
    }
}

} // namespace
