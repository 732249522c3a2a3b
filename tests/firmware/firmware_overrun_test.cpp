// Pins changing faster than the link carries: the ring runs full, samples are
// lost, and bit 4 says so on the first sample after every gap.
#include "capture_check.h"
#include "firmware_rig.h"

#include <gtest/gtest.h>

namespace {

using kx::avr::Timing;
using kxtest::FirmwareBuild;

// 15-40 us a state: far above every build's link, well within what the
// sampling interrupt follows.
constexpr Timing kFast{15000, 40000, 31};
constexpr qint64 kStates = 6000;

class FasterThanLink : public testing::TestWithParam<FirmwareBuild> {};

TEST_P(FasterThanLink, everyGapIsMarkedAndNothingReordered)
{
    const auto s = kx::avr::randomChanges(kStates, kFast);
    const auto run = kxtest::runFirmware(GetParam(), s);
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    kxtest::keepCapture(QStringLiteral("%1-overrun").arg(QLatin1String(GetParam().name)), run.capture);
    const auto check = kxtest::checkCapture(s.states, run.capture, 1, false);
    ASSERT_TRUE(check.ok) << check.why.toStdString();
    EXPECT_GT(check.marks, 0);
    EXPECT_GT(run.device.ledFlashes, 0) << "lost samples light the LED";
    EXPECT_LT(run.capture.size(), s.states.size());
    // The last state is there even though the pins stopped during a gap.
    ASSERT_FALSE(run.capture.isEmpty());
    EXPECT_EQ(quint8(run.capture.back()) & 0x0F, quint8(s.states.back()))
        << "tail " << run.capture.right(8).toHex(' ').toStdString() << ", " << run.capture.size()
        << " samples, emulator lag up to " << run.device.maxLagMs << " ms, " << run.device.bytesSent
        << " bytes sent, " << run.device.bytesReceived << " received";
}

INSTANTIATE_TEST_SUITE_P(Builds, FasterThanLink,
                         testing::Values(kxtest::kUno, kxtest::k18m432, kxtest::kUnoStream,
                                         kxtest::k18m432Stream),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

} // namespace
