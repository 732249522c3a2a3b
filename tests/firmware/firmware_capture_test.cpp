// Every firmware build on the emulated chip, stepped with the host through a
// real pseudo-terminal into Kestrix's receive road: what the pins did is what
// the capture holds.
#include "capture_check.h"
#include "firmware_rig.h"
#include "jtag_session.h"

#include <gtest/gtest.h>

namespace {

using kx::avr::Stimulus;
using kx::avr::Timing;
using kxtest::FirmwareBuild;

// Slower on average than the slowest build's link (an exact Uno answers
// about a thousand frames a second here), so nothing is lost to a full ring.
constexpr Timing kVaried{20000, 1000000, 11};
constexpr qint64 kStates = 2000;

enum class Traffic { Jtag, Random };

struct CaptureCase {
    FirmwareBuild build;
    Traffic traffic;
};

class EveryBuild : public testing::TestWithParam<CaptureCase> {};

TEST_P(EveryBuild, captureEqualsStimulus)
{
    const CaptureCase &c = GetParam();
    const Stimulus s = c.traffic == Traffic::Jtag ? kx::avr::jtagTraffic(kStates, kVaried)
                                                  : kx::avr::randomChanges(kStates, kVaried);
    const auto run = kxtest::runFirmware(c.build, s);
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    kxtest::keepCapture(QStringLiteral("%1-%2").arg(QLatin1String(c.build.name),
                                                    c.traffic == Traffic::Jtag ? "jtag" : "random"),
                        run.capture);
    EXPECT_EQ(run.device.statesPlayed, s.size());
    ASSERT_EQ(run.capture.size(), s.states.size());
    EXPECT_EQ(run.capture, s.states);
    EXPECT_EQ(run.device.ledFlashes, 0) << "nothing was lost or rejected";
}

INSTANTIATE_TEST_SUITE_P(
    Builds, EveryBuild,
    testing::Values(CaptureCase{kxtest::kUno, Traffic::Jtag}, CaptureCase{kxtest::kUno, Traffic::Random},
                    CaptureCase{kxtest::k18m432, Traffic::Jtag},
                    CaptureCase{kxtest::k18m432, Traffic::Random},
                    CaptureCase{kxtest::kUnoStream, Traffic::Jtag},
                    CaptureCase{kxtest::kUnoStream, Traffic::Random},
                    CaptureCase{kxtest::k18m432Stream, Traffic::Jtag},
                    CaptureCase{kxtest::k18m432Stream, Traffic::Random}),
    [](const auto &info) {
        std::string name = info.param.build.name;
        for (char &ch : name)
            if (ch == '-')
                ch = '_';
        return name + (info.param.traffic == Traffic::Jtag ? "_jtag" : "_random");
    });

// PC0..PC3 are TMS, TDO, TDI, TCK: each pin alone must show in its own bit.
class PinMapping : public testing::TestWithParam<FirmwareBuild> {};

TEST_P(PinMapping, eachPinLandsInItsBit)
{
    const Stimulus s = kx::avr::onePinAtATime(500000);
    const auto run = kxtest::runFirmware(GetParam(), s);
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    ASSERT_EQ(run.capture, s.states);
    // The stimulus raises PC0, PC1, PC2, PC3 in turn, each alone.
    const quint8 expected[] = {kx::sim::kTms, kx::sim::kTdo, kx::sim::kTdi, kx::sim::kTck};
    for (int pin = 0; pin < 4; ++pin)
        EXPECT_EQ(quint8(run.capture[1 + 2 * pin]), expected[pin]) << "PC" << pin;
}

INSTANTIATE_TEST_SUITE_P(Boards, PinMapping, testing::Values(kxtest::kUno, kxtest::k18m432Stream),
                         [](const auto &info) { return info.index == 0 ? "uno" : "m18m432_stream"; });

} // namespace
