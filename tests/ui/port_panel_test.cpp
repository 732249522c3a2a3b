/*
 * Tests the serial port panel from its lists and buttons down to the link and the capture file.
 * Most tests use the fixture's fake link, which records each open and close and lets a test
 * deliver bytes, refuse to open or unplug. The last one puts the real link on a pseudo-terminal
 * with a simulated sniffer at the other end, and compares the captured file with what the
 * simulator says it sent. Settings count ports and rates from 1, while the lists count from 0.
 */
#include "core/capture_file.h"
#include "ui/port_panel.h"
#include "link/serial_link.h"
#include "ui/echo_view.h"
#include "ui/status_bar_panels.h"
#include "sniffer_sim.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <gtest/gtest.h>


namespace {

using kxtest::WindowFixture;

// One stored setting and its outcome: the text in the store, its key under Option/, the list it
// drives, the entry that list shows, and the number the program holds after loading.
struct RestoreCase {
    const char *stored;
    const char *key;
    const char *combo;
    const char *shown;
    qint16 kept;
};

class ListRestore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(ListRestore, StoredPositionsSelectOrFallBack)
{
    const RestoreCase &c = GetParam();
    WindowFixture f({{QString::fromLatin1("Option/") + c.key, QString::fromLatin1(c.stored)}});
    EXPECT_EQ(f.child<QComboBox>(c.combo)->currentText(), QString::fromLatin1(c.shown));
    // The key decides which of the two settings is compared, as ports and rates share this one
    // test.
    const qint16 kept = QLatin1String(c.key) == QLatin1String("LastCom") ? f.program.settings.comPort
                                                                          : f.program.settings.baudIndex;
    EXPECT_EQ(kept, c.kept);
}

// Ports 1 to 99 and rates 1 to 15 are valid; values outside fall back to port 1 and rate 7, which
// is 14400. The cases sit on the edges: 99 and 15 are kept, while 100, 16 and 0 are replaced.
INSTANTIATE_TEST_SUITE_P(
    Table, ListRestore,
    ::testing::Values(RestoreCase{"99", "LastCom", "cmbComPort", "com99", 99},
                      RestoreCase{"100", "LastCom", "cmbComPort", "com1", 1},
                      RestoreCase{"0", "LastCom", "cmbComPort", "com1", 1},
                      RestoreCase{"-4", "LastCom", "cmbComPort", "com1", 1},
                      RestoreCase{"15", "Baud Rate", "cmbBoudRate", "256000", 15},
                      RestoreCase{"16", "Baud Rate", "cmbBoudRate", "14400", 7},
                      RestoreCase{"0", "Baud Rate", "cmbBoudRate", "14400", 7}));

TEST(PortPanel, ListsHoldEveryPortAndRate)
{
    WindowFixture f;
    auto *ports = f.child<QComboBox>("cmbComPort");
    ASSERT_EQ(ports->count(), 99);
    EXPECT_EQ(ports->itemText(0), "com1");
    EXPECT_EQ(ports->itemText(98), "com99");
    auto *rates = f.child<QComboBox>("cmbBoudRate");
    ASSERT_EQ(rates->count(), 15);
    EXPECT_EQ(rates->itemText(0), "300");
    EXPECT_EQ(rates->itemText(14), "256000");
    auto *bits = f.child<QSlider>("sldBitsCount");
    EXPECT_EQ(bits->minimum(), 5);
    EXPECT_EQ(bits->maximum(), 8);
    EXPECT_EQ(bits->value(), 8);
    EXPECT_EQ(f.child<QCheckBox>("chk2StopBits")->text(), "2 Stop bits");
    EXPECT_EQ(ports->toolTip(), "串口号");
    EXPECT_EQ(rates->toolTip(), "通信波特率");
    EXPECT_EQ(bits->toolTip(), "通信数据位数");
    EXPECT_EQ(f.child("chk2StopBits")->toolTip(), "使用2停止位");
    // Index 4 is the fifth entry, com5, so the setting becomes 5. Setting and status panel must
    // follow at once, without the port being opened.
    ports->setCurrentIndex(4);
    EXPECT_EQ(f.program.settings.comPort, 5);
    EXPECT_EQ(f.window->status().panelText(3), "com5 → fake");
    rates->setCurrentIndex(12);
    EXPECT_EQ(f.program.settings.baudIndex, 13);
}

// Checks all the signs of an open or closed port together: the button offers the opposite action,
// the lamp has the matching colour, and the line settings are locked while the port is open.
void expectLook(WindowFixture &f, bool open)
{
    EXPECT_EQ(f.child<QPushButton>("cmdOpenCom")->text(), open ? "关闭串口" : "打开串口");
    EXPECT_EQ(f.child<kx::LedShape>("shpComStatus")->fillColor(),
              open ? kx::PortPanel::kOpenColor : kx::PortPanel::kClosedColor);
    for (const char *n : {"cmbComPort", "cmbBoudRate", "sldBitsCount", "chk2StopBits"})
        EXPECT_EQ(f.child(n)->isEnabled(), !open) << n;
}

TEST(PortPanel, OpenAsksForTheLineShownThenCloseAsksNothing)
{
    WindowFixture f;
    f.child<QComboBox>("cmbBoudRate")->setCurrentIndex(12); // 115200
    f.child<QSlider>("sldBitsCount")->setValue(7);
    f.child<QCheckBox>("chk2StopBits")->setChecked(true);
    // List index 2 stands for com3, so the request must carry port 3.
    f.child<QComboBox>("cmbComPort")->setCurrentIndex(2);
    QTest::mouseClick(f.child("cmdOpenCom"), Qt::LeftButton);
    ASSERT_EQ(f.link->opens.size(), 1);
    const kx::PortConfig c = f.link->opens.first();
    EXPECT_EQ(c.port, 3);
    EXPECT_EQ(c.baud, 115200);
    EXPECT_EQ(c.dataBits, 7);
    EXPECT_EQ(c.stopBits, 2);
    expectLook(f, true);
    EXPECT_TRUE(f.dialogs.shown.isEmpty());

    QTest::mouseClick(f.child("cmdOpenCom"), Qt::LeftButton);
    // The same button closes an open port, so the number of opens stays at 1 while the closes go
    // up to 1.
    EXPECT_EQ(f.link->opens.size(), 1);
    EXPECT_EQ(f.link->closes, 1);
    expectLook(f, false);
}

TEST(PortPanel, DefaultLine)
{
    WindowFixture f;
    QTest::mouseClick(f.child("cmdOpenCom"), Qt::LeftButton);
    ASSERT_EQ(f.link->opens.size(), 1);
    // With nothing stored, the rate is 14400, the same one that a bad stored position falls back
    // to.
    EXPECT_EQ(f.link->opens.first().baud, 14400);
    EXPECT_EQ(f.link->opens.first().dataBits, 8);
    EXPECT_EQ(f.link->opens.first().stopBits, 1);
}

TEST(PortPanel, AFailedOpenShowsTheMessageOnceAndTheClosedLook)
{
    WindowFixture f;
    f.link->failOpen = true;
    QTest::mouseClick(f.child("cmdOpenCom"), Qt::LeftButton);
    // One click, one message: a refused open must not be tried or reported twice.
    ASSERT_EQ(f.dialogs.shown.size(), 1);
    EXPECT_EQ(f.dialogs.shown[0].text, "串口不存在或者已经被打开！");
    EXPECT_TRUE(f.dialogs.shown[0].title.isEmpty()) << "the application title";
    EXPECT_EQ(f.dialogs.shown[0].icon, kx::Dialogs::Icon::Error);
    EXPECT_EQ(f.dialogs.shown[0].buttons, kx::Dialogs::Buttons::Ok);
    expectLook(f, false);
}

TEST(PortPanel, AFailedOpenNamesTheReasonInPanel2)
{
    WindowFixture f;
    f.link->failOpen = true;
    QTest::mouseClick(f.child("cmdOpenCom"), Qt::LeftButton);
    EXPECT_EQ(f.window->status().panelText(2), "无此设备：/dev/fake");

    // Once the device is there, the reason goes; a time-out message would stay.
    f.link->failOpen = false;
    QTest::mouseClick(f.child("cmdOpenCom"), Qt::LeftButton);
    EXPECT_EQ(f.window->status().panelText(2), "");
    QTest::mouseClick(f.child("cmdOpenCom"), Qt::LeftButton); // closes
    f.link->failOpen = true;
    QTest::mouseClick(f.child("cmdOpenCom"), Qt::LeftButton);
    // Replaces the reason left by the failed open with an unrelated text. The next open succeeds
    // and must leave it, so a good open removes its own earlier reason and nothing else from panel
    // 2.
    f.window->status().setPanelText(2, "Time out occur!");
    f.link->failOpen = false;
    QTest::mouseClick(f.child("cmdOpenCom"), Qt::LeftButton);
    EXPECT_EQ(f.window->status().panelText(2), "Time out occur!");
}

TEST(PortPanel, ReceivedFramesAreAnsweredCapturedAndEchoed)
{
    WindowFixture f;
    QTest::mouseClick(f.child("cmdOpenCom"), Qt::LeftButton);
    f.child<QCheckBox>("chkIfShowRxData")->click();
    // AA 05 FA is a whole frame, as 05 and FA are complements; the trailing 12 belongs to none. So
    // there is one reply and one stored sample, yet all four bytes are echoed.
    f.link->deliver(QByteArray::fromHex("AA05FA12"));
    EXPECT_EQ(f.link->sent, QByteArray::fromHex("AC00"));
    // Read straight after the delivery with no wait, so the sample must be in the file by then.
    // The unsaved mark and the echo come later, from the window's timers, and are waited for.
    QFile file(f.program.capture.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray::fromHex("05"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.program.capture.isSaved(); }, 1000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.window->echoView().text() == "AA 05 FA 12 "; }, 1000))
        << f.window->echoView().text().toStdString();

    // Double-clicking the box empties it.
    QTest::mouseDClick(f.child<kx::EchoView>("txtReceiveData")->viewport(), Qt::LeftButton);
    EXPECT_EQ(f.window->echoView().text(), "");
}

TEST(PortPanel, UnplugGivesTheClosedLookAndKeepsTheSamples)
{
    WindowFixture f;
    QTest::mouseClick(f.child("cmdOpenCom"), Qt::LeftButton);
    f.link->deliver(QByteArray::fromHex("AA01FEAA02FD"));
    // The device goes away without a click on the button, and the panel has to reach the closed
    // look by itself.
    f.link->unplug();
    expectLook(f, false);
    EXPECT_EQ(f.window->status().panelText(2), "设备已断开：/dev/fake");
    // Two frames arrived, with samples 01 and 02, and both stay in the capture after the port is
    // lost.
    EXPECT_EQ(kx::capture::length(f.program.capture.path()), 2);
}

// The real link on a real pseudo-terminal, with the simulated sniffer
// on the other side: open, capture, and the device going away.
TEST(PortPanel, RealPseudoTerminalOpenCaptureAndUnplug)
{
    QString error;
    auto sim = kx::sim::SnifferSim::create(&error);
    ASSERT_TRUE(sim) << error.toStdString();
    const QString slave = sim->slavePath();

    kxtest::ProgramWorld world;
    world.scratch.prepare();
    world.program.initialise();
    kxtest::ScriptedDialogs dialogs;
    // Builds a real link whose port lookup knows port 1 alone, the one selected by default, so the
    // click below needs no choice of port. The path is captured by value, so the lookup keeps its
    // own copy.
    auto makeLink = [slave](kx::ReceiveRoad &road, QObject *parent) {
        return new kx::SerialLink(road, parent, [slave](int port) { return port == 1 ? slave : QString(); });
    };
    kx::MainWindow w(world.program, kx::WindowSeams{&dialogs, nullptr, makeLink});

    QTest::mouseClick(w.findChild<QWidget *>("cmdOpenCom"), Qt::LeftButton);
    // A dialog here would mean that the open failed, so the reason in panel 2 is printed with the
    // failure.
    ASSERT_TRUE(dialogs.shown.isEmpty()) << w.status().panelText(2).toStdString();
    EXPECT_EQ(w.findChild<kx::LedShape *>("shpComStatus")->fillColor(), kx::PortPanel::kOpenColor);
    for (const char *n : {"cmbComPort", "cmbBoudRate", "sldBitsCount", "chk2StopBits"})
        EXPECT_FALSE(w.findChild<QWidget *>(n)->isEnabled()) << n;
    EXPECT_EQ(w.status().panelText(3), "com1 → " + slave);

    // Runs the simulator to its end while the event loop keeps turning, so the window goes on
    // working. Calling wait() straight away would hold up this thread for the whole run.
    auto runToEnd = [&](const kx::sim::SimOptions &options) {
        sim->start(options, kx::sim::makeSource(QStringLiteral("jtag"), 7, false, nullptr));
        while (sim->isRunning())
            QTest::qWait(5);
        return sim->wait();
    };
    kx::sim::SimOptions clean;
    // With a bad share of 0.05, about 150 of 3000 frames are spoilt, so rejected must be above 0;
    // a zero would mean that the faults were never tried.
    clean.frames = 3000;
    clean.faults.badShare = 0.05;
    clean.faults.noise = 0.05;
    clean.drainMs = 300;
    const kx::sim::RunSummary first = runToEnd(clean);
    EXPECT_TRUE(first.clean()) << first.text().toStdString();
    EXPECT_GT(first.rejected, 0);

    // Takes over the faults of the first run, but the device disappears after 500 of the 2000
    // frames.
    kx::sim::SimOptions vanish = clean;
    vanish.frames = 2000;
    vanish.closeAfterFrames = 500;
    const kx::sim::RunSummary second = runToEnd(vanish);
    EXPECT_TRUE(second.deviceClosed);
    // Gives the link up to three seconds, 300 turns of 10 ms, to notice that the device has gone.
    for (int i = 0; i < 300 && w.link().isOpen(); ++i)
        QTest::qWait(10);
    EXPECT_FALSE(w.link().isOpen());
    EXPECT_EQ(w.findChild<QPushButton *>("cmdOpenCom")->text(), "打开串口");
    EXPECT_EQ(w.findChild<kx::LedShape *>("shpComStatus")->fillColor(), kx::PortPanel::kClosedColor);
    EXPECT_TRUE(w.findChild<QWidget *>("cmbComPort")->isEnabled());
    EXPECT_TRUE(w.status().panelText(2).startsWith("设备已断开")) << w.status().panelText(2).toStdString();

    // Every sample answered with an accept is in the file, in order.
    QFile file(world.program.capture.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray captured = file.readAll();
    // Makes sure the file is long enough to be split at the end of the first run's samples.
    ASSERT_GE(captured.size(), first.goodSamples.size());
    EXPECT_EQ(captured.left(first.goodSamples.size()), first.goodSamples);
    // What follows the first run must be a beginning of the second run's good samples: the tail
    // may be cut off by the unplugging, but nothing may be lost or swapped before that.
    EXPECT_TRUE(second.goodSamples.startsWith(captured.mid(first.goodSamples.size())));
    // Frames in flight when the device went were stored; their replies found no one.
    EXPECT_GE(captured.size() - first.goodSamples.size(), second.accepted);
}

} // namespace
