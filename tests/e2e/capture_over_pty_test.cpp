// The whole capture road over a real pseudo-terminal: the simulated sniffer
// on the master side, Kestrix's serial link and receive road on the slave
// side.

#include "capture_rig.h"
#include "jtag_session.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

using kx::sim::RandomSource;
using kx::sim::RunSummary;
using kx::sim::SimOptions;

constexpr qint64 kFrames = 20000;
constexpr qint64 kQuietWatchMs = 300;

SimOptions faultyStream(quint64 seed) { return kxtest::faultyFrames(kFrames, seed); }

void expectAllAnswered(const RunSummary &s, qint64 frames)
{
    EXPECT_EQ(s.framesSent, frames);
    EXPECT_EQ(s.unanswered, 0);
    EXPECT_EQ(s.wrongReplies, 0);
    EXPECT_EQ(s.accepted, s.goodSamples.size());
    EXPECT_EQ(s.accepted + s.rejected, frames);
}

class CaptureOverPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.ready());
        const kx::LinkResult r = rig.openPort();
        ASSERT_TRUE(r.ok()) << r.reason.toStdString();
    }
    kxtest::CaptureRig rig;
};

TEST_F(CaptureOverPty, FaultyStreamLeavesExactlyTheGoodSamplesInOrder)
{
    const RunSummary s = rig.run(faultyStream(11), std::make_unique<RandomSource>(5));

    expectAllAnswered(s, kFrames);
    EXPECT_GT(s.rejected, 0) << "the bad check bytes were sent";
    EXPECT_EQ(rig.capture(), s.goodSamples);
    rig.workingCapture().poll();
    EXPECT_FALSE(rig.workingCapture().isSaved());
    const kx::ReceivedBatch b = rig.road().take();
    EXPECT_TRUE(b.messages.isEmpty() && b.storeStatus.isEmpty()) << b.messages.join('|').toStdString();
    EXPECT_TRUE(rig.link().isOpen());
}

TEST_F(CaptureOverPty, DeviceVanishingMidStreamClosesThePortOnceAndKeepsTheCapture)
{
    const RunSummary before = rig.run(faultyStream(12), std::make_unique<RandomSource>(6));
    expectAllAnswered(before, kFrames);

    SimOptions vanish = faultyStream(13);
    vanish.frames = -1;
    vanish.closeAfterFrames = 5000;
    const RunSummary cut = rig.runUntilLost(vanish, std::make_unique<RandomSource>(7));
    ASSERT_TRUE(cut.deviceClosed);
    ASSERT_EQ(rig.lostEvents(), 1);
    EXPECT_FALSE(rig.link().isOpen());
    EXPECT_TRUE(rig.lostReason().startsWith("设备已断开")) << rig.lostReason().toStdString();

    // Left open, the port would report the hang-up again and again.
    QTest::qWait(kQuietWatchMs);
    EXPECT_EQ(rig.lostEvents(), 1);

    // Everything answered with AC 00 is in the file; frames still in flight
    // when the device went may or may not be.
    const QByteArray sent = before.goodSamples + cut.goodSamples;
    const QByteArray file = rig.capture();
    EXPECT_GE(file.size(), before.goodSamples.size() + cut.accepted);
    EXPECT_EQ(file, sent.left(file.size()));
    EXPECT_EQ(cut.wrongReplies, 0);
}

TEST_F(CaptureOverPty, ScriptedJtagSessionAtTheLinePace)
{
    SimOptions o;
    o.baud = 256000;
    o.frames = 2000; // about a quarter of a second of line time
    auto source = kx::sim::makeSource(QStringLiteral("jtag"), 1, false, nullptr);
    ASSERT_TRUE(source);
    const RunSummary s = rig.run(o, std::move(source));

    expectAllAnswered(s, 2000);
    EXPECT_EQ(rig.capture(), s.goodSamples);
    EXPECT_EQ(rig.capture().left(kx::sim::jtagSessionCycle().size()), kx::sim::jtagSessionCycle());
}

} // namespace
