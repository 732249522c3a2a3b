// The whole program on the Pico: the real main window opens com1 at the rate
// it starts with (the USB build ignores the rate), and what OpenOCD did on
// the pins lands in the window's working capture.
#include "pico_rig.h"
#include "pty_window.h"
#include "recorded_stimulus.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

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
    ASSERT_TRUE(device->start(setup, s, &error)) << error.toStdString();
    kxtest::PtyWindow::serveUntil([&] { return device->settled() || !device->running(); });
    const kx::pico::PicoFigures figures = device->stop();
    ASSERT_TRUE(device->settled()) << figures.why.toStdString();
    EXPECT_TRUE(figures.usbConnected);
    EXPECT_EQ(w.capture(), recorded);
}

} // namespace
