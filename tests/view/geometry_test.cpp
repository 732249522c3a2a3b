/*
 * Checks the arithmetic that ties pixels to samples: mapping both ways, clamping, zooming, panning
 * and splitting a view into columns. The functions take a viewport and, where limits matter, the
 * capture length, and return a new viewport, so the tests chain results without shared state.
 * Expected values are worked out by hand for small views, and the column test checks neighbours
 * against each other instead.
 */
#include "view/zoom_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kx::view;

namespace {

Viewport view(double left, double spp, int width) { return Viewport{left, spp, width}; }

TEST(ZoomGeometry, SampleAndPixelMapBothWaysAtEveryZoom)
{
    struct Case {
        double left, spp;
        double sample, x;
        std::int64_t under;
    };
    const Case cases[] = {
        {0, 1, 0, 0, 0},
        {0, 1, 10.5, 10.5, 10},
        {100, 1.0 / 64, 101, 64, 101},          // 64 px per sample
        {100, 1.0 / 64, 100.5, 32, 100},
        {1e9 - 1000, 1e6, 1e9, 0.001, 1000000000}, // a million samples per pixel
        {0, 3.5, 7, 2, 7},
        {-5, 1, 0, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "left " << c.left << " spp " << c.spp);
        const Viewport v = view(c.left, c.spp, 1000);
        EXPECT_NEAR(v.sampleToX(c.sample), c.x, 1e-6);
        EXPECT_NEAR(v.xToSample(c.x), c.sample, 1e-6);
        // The small nudge keeps a position that rounds just below a whole sample from being
        // floored to the one before.
        EXPECT_EQ(v.sampleAt(c.x + 1e-9), c.under);
    }
    // Pixel 2 lies at sample -3, before the capture, and any such place gives -1 rather than its
    // own negative number.
    EXPECT_EQ(view(-5, 1, 100).sampleAt(2), -1);
}

TEST(ZoomGeometry, ClampingKeepsTheViewOnTheCaptureAndTheZoomInItsLimits)
{
    struct Case {
        Viewport in;
        std::int64_t length;
        double left, spp;
    };
    // In the second case 100 pixels show 100 samples, so left can be at most 1000 - 100 = 900. In
    // the third, 1000 samples over 100 pixels cap the zoom at 10. NaN needs its own case because
    // comparisons with it are false.
    const Case cases[] = {
        {view(-50, 1, 100), 1000, 0, 1},          // nothing left of sample 0
        {view(950, 1, 100), 1000, 900, 1},        // nor right of the end
        {view(10, 100, 100), 1000, 0, 10},        // no wider than fit all
        {view(10, 1e-6, 100), 1000, 10, 1.0 / 64}, // no closer than 64 px per sample
        {view(5, 1, 100), 0, 0, 1.0 / 64},         // an empty capture
        {view(NAN, NAN, 100), 1000, 0, 1.0 / 64},
    };
    for (const Case &c : cases) {
        const Viewport v = clamped(c.in, c.length);
        EXPECT_DOUBLE_EQ(v.left, c.left);
        EXPECT_DOUBLE_EQ(v.samplesPerPixel, c.spp);
    }
}

TEST(ZoomGeometry, ZoomKeepsTheSampleUnderTheMouseAndStopsAtTheLimits)
{
    const std::int64_t length = 1000000;
    Viewport v = fitAll(length, 1000);
    EXPECT_DOUBLE_EQ(v.samplesPerPixel, 1000);
    // Going from 1000 to 1/64 samples per pixel is a factor of 64000, so 40 steps suffice only if
    // each is at least about 1.32.
    for (int i = 0; i < 40; ++i) {
        const double before = v.xToSample(300);
        v = zoomedAbout(v, 300, 1 / kZoomStepFactor, length);
        EXPECT_NEAR(v.xToSample(300), before, 1e-6 * std::max(1.0, before));
    }
    EXPECT_DOUBLE_EQ(v.samplesPerPixel, kMinSamplesPerPixel);
    // Zooming out about another pixel runs into the capture's edges, where the anchor cannot hold,
    // so just the end result is checked.
    for (int i = 0; i < 60; ++i)
        v = zoomedAbout(v, 900, kZoomStepFactor, length);
    EXPECT_DOUBLE_EQ(v.samplesPerPixel, 1000);
    EXPECT_DOUBLE_EQ(v.left, 0);
}

TEST(ZoomGeometry, PanFollowCentreAndShowMoveOnlyWithinTheCapture)
{
    const std::int64_t length = 10000;
    const Viewport v = view(0, 2, 500); // 1000 samples wide
    EXPECT_DOUBLE_EQ(panned(v, 100, length).left, 200);
    EXPECT_DOUBLE_EQ(panned(v, -100, length).left, 0);
    EXPECT_DOUBLE_EQ(followingEnd(v, length).left, 9000);
    EXPECT_TRUE(reachesEnd(followingEnd(v, length), length));
    EXPECT_FALSE(reachesEnd(v, length));
    EXPECT_DOUBLE_EQ(centredOn(v, 5000, length).left, 4500);
    // Centring would put left at 9999 - 500 = 9499; the end of the capture holds it at 9000.
    EXPECT_DOUBLE_EQ(centredOn(v, 9999, length).left, 9000);
    const Viewport s = showing(v, 2000, 2100, length);
    EXPECT_LT(s.xToSample(0), 2000);
    EXPECT_GT(s.right(), 2100);
    // The 100 samples asked for get a quarter more room: 125 samples over 500 pixels.
    EXPECT_NEAR(s.samplesPerPixel, 125.0 / 500, 1e-9);
}

TEST(ZoomGeometry, ColumnsPartitionTheSamplesWithNoGapAndNoOverlap)
{
    const Viewport views[] = {view(0, 1, 97), view(13.25, 3.7, 300), view(1e9 - 7e5, 2333.3, 300),
                              view(512, 256, 64), view(1000.5, 1000.25, 300)};
    for (const Viewport &v : views) {
        SCOPED_TRACE(testing::Message() << "left " << v.left << " spp " << v.samplesPerPixel);
        for (int c = 0; c + 1 < v.width; ++c) {
            const SampleSpan a = columnSamples(v, c);
            const SampleSpan b = columnSamples(v, c + 1);
            ASSERT_EQ(a.end, b.first);
            // At 3.7 samples per pixel a column holds at least 3.
            ASSERT_GE(a.end - a.first, static_cast<std::int64_t>(std::floor(v.samplesPerPixel)));
            // Blocks here are 2^8 = 256 samples, so only from this zoom on is each column wide
            // enough to be given a block of its own.
            if (v.samplesPerPixel >= 256) {
                const SampleSpan ba = columnBlocks(v, c, 8);
                ASSERT_EQ(ba.end, columnBlocks(v, c + 1, 8).first);
                ASSERT_GE(ba.end - ba.first, 1);
            }
        }
    }
}

} // namespace
