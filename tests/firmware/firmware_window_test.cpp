// The whole program on the ATmega at real speed: the emulated chip runs
// against the wall clock on its pseudo-terminal, the real main window opens
// com1 as the user does, and every sample the probe's session made lands in
// order in the working capture. The stepped tests cannot see a host that
// falls behind a chip which does not wait for it; this one can.
#include "firmware_rig.h"
#include "pty_window.h"

#include <gtest/gtest.h>

namespace {

// About a second of emulated time; slower on average than the exact
// 18.432 MHz build answers, so nothing is lost to a full ring.
constexpr kx::avr::Timing kPace{100000, 1000000, 26};
constexpr qint64 kStates = 2000;

TEST(SnifferInTheWindow, probeSessionLandsInTheCapture)
{
    // The window starts at 256000 baud, the exact 18.432 MHz build's rate.
    const kxtest::FirmwareBuild build = kxtest::k18m432;
    const kx::avr::Stimulus s = kx::avr::jtagTraffic(kStates, kPace);
    QString error;
    auto device = kx::avr::EmulatedSniffer::create(kxtest::firmwarePath(build.name), &error);
    ASSERT_TRUE(device) << error.toStdString();
    kxtest::PtyWindow w;
    w.devicePath = device->slavePath(); // com1 is the sniffer from now on
    w.clickOpenCom();
    ASSERT_TRUE(w.portOpen()) << w.panel(2).toStdString();

    device->start(s);
    const bool settled = kxtest::PtyWindow::serveUntil([&] { return device->settled() || device->crashed(); });
    const kx::avr::RunFigures figures = device->stop();
    ASSERT_TRUE(settled);
    ASSERT_FALSE(figures.crashed);
    EXPECT_EQ(figures.statesPlayed, s.size());
    EXPECT_EQ(figures.ledFlashes, 0) << "nothing was lost or rejected";
    EXPECT_EQ(w.capture(), s.states);
}

} // namespace
