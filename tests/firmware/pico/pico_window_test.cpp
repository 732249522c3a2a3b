// The whole program on the Pico: the real main window opens com1 at the rate
// it starts with (the USB build ignores the rate), and what OpenOCD did on
// the pins lands in the window's working capture.
#include "pico_rig.h"
#include "pty_window.h"
#include "recorded_stimulus.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// The window keeps its own time (its serial link's thread, its ticks), so
// the emulator waits for it instead: each step lasts until the window has
// answered every whole frame sent so far, two bytes each, while this
// thread serves the window. A window starved of its processor then slows
// the emulated Pico down rather than leaving it without its replies.
constexpr int kAnswerWaitMs = 30000;

TEST(PicoInTheWindow, openOcdSessionLandsInTheCapture)
{
    QFile f(QStringLiteral(KX_PICO_OPENOCD_CAPTURE));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray recorded = f.readAll();
    QString error;
    const kx::avr::Stimulus s =
        kx::pico::recordedStimulus(QStringLiteral(KX_PICO_OPENOCD_CAPTURE), kx::avr::Timing{}, &error);
    ASSERT_EQ(s.states, recorded) << error.toStdString();
    auto device = kx::pico::PicoSniffer::create(&error);
    ASSERT_TRUE(device) << error.toStdString();
    kxtest::PtyWindow w;
    w.devicePath = device->slavePath(); // com1 is the Pico from now on
    w.clickOpenCom();
    ASSERT_TRUE(w.portOpen()) << w.panel(2).toStdString();

    kx::pico::PicoSetup setup;
    setup.image = kxtest::picoImage(kxtest::kPicoUsb);
    setup.link = kx::pico::PicoLink::Usb;
    qint64 sent = 0;
    qint64 answered = 0;
    bool answeredInTime = true;
    const auto windowStep = [&](quint64, qint64 bytesSent) -> qint64 {
        sent += bytesSent;
        QElapsedTimer waited;
        waited.start();
        qint64 waiting = device->hostBytesWaiting();
        while (answered + waiting < sent / 3 * 2 && waited.elapsed() < kAnswerWaitMs) {
            kxtest::PtyWindow::serve(1);
            waiting = device->hostBytesWaiting();
        }
        if (answered + waiting < sent / 3 * 2) {
            // Not waited for again: the test fails, but in its time.
            answeredInTime = false;
            answered = sent / 3 * 2 - waiting;
        }
        QCoreApplication::processEvents();
        answered += waiting;
        return waiting;
    };
    const bool settled = device->runStepped(setup, s, windowStep, 20000, &error);
    kxtest::PtyWindow::serve(200); // the window's last ticks
    const kx::pico::PicoFigures figures = device->stop();
    ASSERT_TRUE(settled) << error.toStdString() << figures.why.toStdString();
    EXPECT_TRUE(answeredInTime);
    EXPECT_TRUE(figures.usbConnected);
    EXPECT_EQ(figures.quietWaits, 0);
    EXPECT_EQ(w.capture(), recorded);
}

} // namespace
