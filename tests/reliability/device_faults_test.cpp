// The device and the working file failing under a running capture, through
// the real window and serial component on a pseudo-terminal.

#include "pty_window.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

using kx::sim::RunSummary;
using kxtest::faultyFrames;
using kxtest::PtyWindow;

constexpr qint64 kFrames = 3000;
constexpr int kTicksMs = 300; // several wave refresh ticks

void expectAllAnswered(const RunSummary &s, qint64 frames)
{
    EXPECT_EQ(s.framesSent, frames);
    EXPECT_EQ(s.unanswered, 0);
    EXPECT_EQ(s.wrongReplies, 0);
    EXPECT_EQ(s.accepted, s.goodSamples.size());
}

class Capturing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(w.ready());
        w.clickOpenCom();
        ASSERT_TRUE(w.portOpen()) << w.panel(2).toStdString();
        first = w.run(faultyFrames(kFrames, 1));
        expectAllAnswered(first, kFrames);
        ASSERT_EQ(w.capture(), first.goodSamples);
    }
    PtyWindow w;
    RunSummary first;
};

TEST_F(Capturing, DeviceVanishingShowsTheClosedLookAndReopeningResumesTheSameFile)
{
    const QString working = w.workingCapture().path();
    kx::sim::SimOptions vanish = faultyFrames(-1, 2);
    vanish.closeAfterFrames = 2000;
    // One frame per write: the device goes right after the last frame it counts.
    vanish.framesPerWrite = 1;
    vanish.faults.split = false;
    const RunSummary cut = w.run(vanish, true);
    ASSERT_TRUE(cut.deviceClosed);
    EXPECT_EQ(cut.wrongReplies, 0);
    EXPECT_FALSE(w.portOpen());
    EXPECT_TRUE(w.showsClosedLook());
    EXPECT_TRUE(w.panel(2).startsWith(QStringLiteral("设备已断开"))) << w.panel(2).toStdString();
    EXPECT_TRUE(w.dialogs.shown.isEmpty()) << "a lost device needs no box";

    // What was answered is kept; frames in flight when it went may be missing.
    const QByteArray kept = w.capture();
    const QByteArray sent = first.goodSamples + cut.goodSamples;
    ASSERT_GE(kept.size(), first.goodSamples.size() + cut.accepted);
    ASSERT_EQ(kept, sent.left(kept.size()));

    // Plugged in again, the adapter gets another name; com1 still finds it.
    ASSERT_TRUE(w.plugInNewDevice());
    w.clickOpenCom();
    ASSERT_TRUE(w.portOpen()) << w.panel(2).toStdString();
    EXPECT_TRUE(w.showsOpenLook());
    const RunSummary again = w.run(faultyFrames(kFrames, 3));
    expectAllAnswered(again, kFrames);
    EXPECT_EQ(w.workingCapture().path(), working);
    EXPECT_EQ(w.capture(), kept + again.goodSamples);
}

// Another program takes the working file away while the port is open.
struct TakenAway {
    const char *name;
    bool moved; // moved elsewhere, else deleted
};

class WorkingFileTaken : public Capturing, public ::testing::WithParamInterface<TakenAway> {};

TEST_P(WorkingFileTaken, IsCreatedAgainAndCaptureGoesOnWithAMessage)
{
    const QString working = w.workingCapture().path();
    const QString elsewhere = w.tmp.filePath(QStringLiteral("moved.jtg"));
    if (GetParam().moved)
        ASSERT_TRUE(QFile::rename(working, elsewhere));
    else
        ASSERT_TRUE(QFile::remove(working));

    // The refresh ticks find it missing first and create it empty.
    PtyWindow::serve(kTicksMs);
    EXPECT_TRUE(QFile::exists(working));
    EXPECT_EQ(w.panel(4), QStringLiteral("0 个采样"));

    const RunSummary next = w.run(faultyFrames(kFrames, 4));
    expectAllAnswered(next, kFrames);
    EXPECT_EQ(w.capture(), next.goodSamples);
    EXPECT_TRUE(w.panel(2).contains(QStringLiteral("已重新创建"))) << w.panel(2).toStdString();
    EXPECT_TRUE(w.portOpen());
    if (GetParam().moved) {
        QFile moved(elsewhere);
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), first.goodSamples) << "the moved file is left as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WorkingFileTaken,
                         ::testing::Values(TakenAway{"deleted", false}, TakenAway{"moved", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
