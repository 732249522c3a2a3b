// A second Kestrix asks for the port a first one holds.

#include "link/receive_road.h"
#include "pty_window.h"
#include "ui/main_window_form.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <poll.h>

namespace {

using kxtest::faultyFrames;
using kxtest::PtyWindow;

constexpr qint64 kFrames = 3000;
// Bounds each single wait on the child, not their sum: a child that keeps printing can hold the
// parent for longer.
constexpr int kChildWaitMs = 60000;
const QString kRefusal = kx::form::kPortFailure;
const char *const kHolderEnv = "KX_PORT_HOLDER_DEVICE";
const char *const kHolderCaptureEnv = "KX_PORT_HOLDER_CAPTURE";

// Its test framework talks first; the line we wait for comes after.
bool waitForLine(QProcess &p, const QByteArray &line)
{
    QByteArray seen;
    // Lines that are already buffered are taken first, since waitForReadyRead reports only data
    // that arrives from now on. It gives up when the child ends or stays silent for the whole
    // wait, and the answer is then false.
    while (p.canReadLine() || p.waitForReadyRead(kChildWaitMs)) {
        while (p.canReadLine()) {
            seen = p.readLine();
            // A prefix match, because readLine keeps the newline: "ready\n" has to count as
            // "ready".
            if (seen.startsWith(line))
                return true;
        }
    }
    return false;
}

// The ASSERT in here leaves only this helper, so a caller goes on after a failure. It guards the
// index into the list of shown dialogs.
void expectRefusedAsBusy(PtyWindow &w)
{
    w.clickOpenCom();
    EXPECT_FALSE(w.portOpen());
    EXPECT_TRUE(w.showsClosedLook());
    ASSERT_FALSE(w.dialogs.shown.isEmpty());
    EXPECT_EQ(w.dialogs.shown[0].text, kRefusal);
    EXPECT_TRUE(w.panel(2).contains(QStringLiteral("设备忙"))) << w.panel(2).toStdString();
}

TEST(SecondKestrix, AnotherProcessIsRefusedTheHeldPortAndTheHolderGoesOn)
{
    PtyWindow w;
    ASSERT_TRUE(w.ready());
    QTemporaryDir dir;
    const QString holderCapture = dir.filePath(QStringLiteral("holder.jtg"));
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These two variables tell the child which device to open and where to capture. Without the
    // first one the holder test skips itself, so an ordinary run of the binary is not held up by
    // it.
    env.insert(QString::fromLatin1(kHolderEnv), w.devicePath);
    env.insert(QString::fromLatin1(kHolderCaptureEnv), holderCapture);
    holder.setProcessEnvironment(env);
    // The child is this same test binary, narrowed by the filter to the one test that holds the
    // port.
    holder.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=PortHolder.HoldsThePortUntilToldToGo")});
    ASSERT_TRUE(holder.waitForStarted());
    // Clicking before this line arrives would race the child for the port, and the window might
    // win it.
    ASSERT_TRUE(waitForLine(holder, "ready")); // once the port is open

    expectRefusedAsBusy(w);

    // The device's frames reach the holder, which answers every one.
    const kx::sim::RunSummary s = w.run(faultyFrames(kFrames, 21));
    EXPECT_EQ(s.framesSent, kFrames);
    EXPECT_EQ(s.unanswered, 0);
    EXPECT_EQ(s.wrongReplies, 0);
    // Either the written line or the closed channel ends the child's poll loop.
    holder.write("go\n");
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(kChildWaitMs));
    EXPECT_EQ(holder.exitCode(), 0) << holder.readAll().toStdString();
    QFile f(holderCapture);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), s.goodSamples);
    EXPECT_TRUE(w.capture().isEmpty()) << "the refused window captured nothing";
}

TEST(SecondKestrix, ASecondComponentInTheSameProcessIsRefusedToo)
{
    PtyWindow w;
    ASSERT_TRUE(w.ready());
    w.clickOpenCom();
    ASSERT_TRUE(w.portOpen()) << w.panel(2).toStdString();
    kx::WorkingCapture otherCapture;
    kx::ReceiveRoad otherRoad(otherCapture);
    // The resolver ignores the port number and names the device the window already holds, so
    // opening port 1 here must collide with it.
    kx::SerialLink second(otherRoad, nullptr, [&w](int) { return w.devicePath; });
    const kx::LinkResult r = second.open({1, 256000, 8, 1});
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(r.failure, kx::LinkFailure::Busy) << r.reason.toStdString();

    // The refused attempt must not have disturbed the first link, so a full run follows it.
    const kx::sim::RunSummary s = w.run(faultyFrames(kFrames, 22));
    EXPECT_EQ(s.unanswered, 0);
    EXPECT_EQ(s.wrongReplies, 0);
    EXPECT_EQ(w.capture(), s.goodSamples);
    EXPECT_TRUE(w.portOpen());
}

// The first Kestrix, as a child process: the serial link and the receive
// road on the given device, until its parent says "go".
TEST(PortHolder, HoldsThePortUntilToldToGo)
{
    const QString device = qEnvironmentVariable(kHolderEnv);
    if (device.isEmpty())
        GTEST_SKIP() << "only run as the child of the busy-port test";
    // Each object is built on the one before, and destruction runs the other way: link, road,
    // capture.
    kx::WorkingCapture capture;
    capture.startFresh(qEnvironmentVariable(kHolderCaptureEnv));
    kx::ReceiveRoad road(capture);
    kx::SerialLink link(road, nullptr, [device](int) { return device; });
    const kx::LinkResult opened = link.open({1, 256000, 8, 1});
    ASSERT_TRUE(opened.ok()) << opened.reason.toStdString();
    std::fputs("ready\n", stdout);
    // Stdout is a pipe here and so fully buffered; without the flush the parent would wait for a
    // line still sitting in this process.
    std::fflush(stdout);
    pollfd in{0, POLLIN, 0};
    // The zero timeout keeps poll from blocking, so qWait can run the Qt event loop between two
    // looks at stdin. Input and a closed pipe both give a non-zero result and end the loop.
    while (::poll(&in, 1, 0) == 0)
        QTest::qWait(5);
    QTest::qWait(50);
    EXPECT_TRUE(link.isOpen());
}

} // namespace
