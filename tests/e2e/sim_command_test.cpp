// kestrix-sniffer-sim as run.sh starts it: comN names the device while it
// runs, a capture through comN holds the scripted session, and SIGTERM puts
// the settings back as they were.

#include "capture_rig.h"
#include "core/capture_file.h"
#include "core/settings_store.h"
#include "jtag_session.h"

#include <QProcess>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr int kWaitMs = 10000;
const QString kKey = QStringLiteral("Ports/com7");

QString setting(const QString &key)
{
    return kx::openKestrixSettings()->value(key).toString();
}

// The sync writes the entry out before the simulator starts, because that is another process and
// can't see a value still held in this one's memory.
void setSetting(const QString &key, const QString &value)
{
    const auto s = kx::openKestrixSettings();
    s->setValue(key, value);
    s->sync();
}

// An earlier entry is planted first, so the end of the test can tell putting the old value back
// from merely deleting the new one.
TEST(SimCommand, NamesComNWhileRunningAndRestoresItOnSigterm)
{
    setSetting(kKey, QStringLiteral("/dev/ttyUSB9"));
    QProcess sim;
    sim.start(QStringLiteral(KX_SIM_COMMAND),
              {"--port", "7", "--source", "jtag", "--baud", "256000"});
    // The first output line is the device path. The check below it relies on the settings entry
    // being in place by the time that line can be read.
    ASSERT_TRUE(sim.waitForReadyRead(kWaitMs));
    const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();
    ASSERT_TRUE(device.startsWith(QStringLiteral("/dev/"))) << device.toStdString();
    EXPECT_EQ(setting(kKey).toStdString(), device.toStdString());

    QTemporaryDir dir;
    kx::WorkingCapture capture;
    capture.startFresh(dir.filePath(QStringLiteral("c.jtg")));
    kx::ReceiveRoad road(capture);
    kx::SerialLink link(road); // comN through the settings, as the program resolves it
    const kx::LinkResult opened = link.open({7, 256000, 8, 1});
    ASSERT_TRUE(opened.ok()) << opened.reason.toStdString();
    const QByteArray cycle = kx::sim::jtagSessionCycle();
    // Waiting for more than one cycle guarantees that the range compared below is complete.
    // qWaitFor keeps this thread's events running meanwhile.
    EXPECT_TRUE(QTest::qWaitFor([&] { return capture.length() > cycle.size(); }, kWaitMs));
    link.close();
    EXPECT_EQ(capture.readRange(0, cycle.size()), cycle)
        << "the session starts when the port is opened";

    sim.terminate(); // SIGTERM, as run.sh stops it
    ASSERT_TRUE(sim.waitForFinished(kWaitMs));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(sim.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("wrong replies: 0"))) << out.toStdString();
    EXPECT_EQ(setting(kKey).toStdString(), "/dev/ttyUSB9");
}

TEST(SimCommand, QuietRunWithoutEarlierEntryLeavesNone)
{
    kx::openKestrixSettings()->remove(kKey);
    QProcess sim;
    sim.start(QStringLiteral(KX_SIM_COMMAND), {"--port", "7", "--quiet"});
    // A quiet run prints no device line to wait for, so the settings entry itself is the sign that
    // the simulator is up.
    ASSERT_TRUE(QTest::qWaitFor([] { return !setting(kKey).isEmpty(); }, kWaitMs));
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(kWaitMs));
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_TRUE(sim.readAllStandardOutput().isEmpty());
    // Asks contains() and not setting(), since an entry left behind with an empty value would read
    // the same as no entry.
    EXPECT_FALSE(kx::openKestrixSettings()->contains(kKey));
}

TEST(SimCommand, RefusesABadCommandLine)
{
    QProcess sim;
    sim.start(QStringLiteral(KX_SIM_COMMAND), {"--source", "file:/no/such.jtg"});
    ASSERT_TRUE(sim.waitForFinished(kWaitMs));
    EXPECT_EQ(sim.exitCode(), 2);
    EXPECT_FALSE(sim.readAllStandardError().isEmpty());
}

} // namespace
