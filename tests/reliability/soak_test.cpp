// A minute of the soak run: nothing lost, nothing answered wrongly, the
// capture file exactly the accepted samples. Its timings are the soak
// program's business (make soak), not a test's.

#include "soak_run.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 kSeconds = 60;

TEST(SoakMinute, EveryFrameAnsweredAndEveryGoodSampleCapturedInOrder)
{
    kxsoak::SoakOptions options;
    options.seconds = kSeconds;
    const kxsoak::SoakReport r = kxsoak::runSoak(options);
    const std::string report = r.text().toStdString();

    ASSERT_TRUE(r.error.isEmpty()) << report;
    EXPECT_EQ(r.device.framesSent, r.framesPlanned) << report;
    EXPECT_EQ(r.device.unanswered, 0) << report;
    EXPECT_EQ(r.device.wrongReplies, 0) << report;
    EXPECT_EQ(r.device.accepted + r.device.rejected, r.device.framesSent) << report;
    EXPECT_GT(r.device.rejected, 0) << "the bad frames were sent\n" << report;
    EXPECT_EQ(r.captureLength, r.device.accepted) << report;
    EXPECT_TRUE(r.captureMatches) << report;
    EXPECT_EQ(r.pendingSamples, 0) << report;
    EXPECT_TRUE(r.portStayedOpen) << report;
    EXPECT_TRUE(r.linkPanel.isEmpty()) << report;
    EXPECT_GT(r.refreshTicks, 0) << "the wave view refreshed\n" << report;
    std::cout << report;
}

} // namespace
