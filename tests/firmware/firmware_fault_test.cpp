// The link's faults, made by a proxy between the emulated device's
// pseudo-terminal and Kestrix's: damaged frames, lost replies, noise. The
// proxy and the host are stepped with the chip, so each case is the same
// run every time, beside any load.
#include "capture_check.h"
#include "firmware_rig.h"

#include <gtest/gtest.h>

namespace {

using kx::avr::Faults;
using kx::avr::Stimulus;
using kx::avr::Timing;
using kxtest::FirmwareBuild;

constexpr Timing kVaried{20000, 800000, 23};
constexpr qint64 kStates = 1000;

struct FaultCase {
    const char *name;
    FirmwareBuild build;
    Faults faults;
};

std::string caseName(const testing::TestParamInfo<FaultCase> &info) { return info.param.name; }

// Exact builds: a damaged frame is rejected (or, header lost, unanswered)
// and sent again; a lost reply costs a quiet wait and at most a repeat.
class ExactBuild : public testing::TestWithParam<FaultCase> {};

TEST_P(ExactBuild, captureStaysExact)
{
    const FaultCase &c = GetParam();
    const Stimulus s = kx::avr::jtagTraffic(kStates, kVaried);
    const auto run = kxtest::runFirmware(c.build, s, c.faults);
    ASSERT_TRUE(run.finished) << "deadlock? " << run.error.toStdString();
    kxtest::keepCapture(QString::fromLatin1(c.name), run.capture);
    EXPECT_GT(run.faults.framesFlipped + run.faults.repliesDropped, 5) << "the proxy did nothing";
    const auto check = kxtest::checkCapture(s.states, run.capture, 1, true);
    ASSERT_TRUE(check.ok) << check.why.toStdString();
    EXPECT_EQ(check.marks, 0);
    EXPECT_EQ(kxtest::withoutRepeats(run.capture), s.states);
    // Only a reply that never arrived can leave the device unsure.
    EXPECT_LE(check.repeats, run.faults.repliesDropped);
    if (run.faults.repliesDropped == 0) {
        EXPECT_EQ(run.capture, s.states);
    }
    if (run.faults.framesFlipped > run.faults.headersFlipped) {
        EXPECT_GT(run.device.ledFlashes, 0) << "a rejected frame lights the LED";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ExactBuild,
    testing::Values(FaultCase{"uno_damaged_frames", kxtest::kUno, Faults{0.03, true, 0, 0, 5}},
                    FaultCase{"m18m432_damaged_frames", kxtest::k18m432, Faults{0.03, true, 0, 0, 6}},
                    FaultCase{"m18m432_lost_replies", kxtest::k18m432, Faults{0, true, 0, 0.01, 7}},
                    FaultCase{"uno_both", kxtest::kUno, Faults{0.01, true, 0, 0.005, 8}}),
    caseName);

// Stream builds: a damaged frame is not sent again; the gap it leaves is
// marked with bit 4 at or after it, at most W samples later, and nothing
// is ever reordered.
class StreamBuild : public testing::TestWithParam<FaultCase> {};

TEST_P(StreamBuild, gapsAreMarkedWithinTheWindow)
{
    const FaultCase &c = GetParam();
    const Stimulus s = kx::avr::jtagTraffic(kStates, kVaried);
    const auto run = kxtest::runFirmware(c.build, s, c.faults);
    ASSERT_TRUE(run.finished) << "deadlock? " << run.error.toStdString();
    kxtest::keepCapture(QString::fromLatin1(c.name), run.capture);
    EXPECT_GT(run.faults.framesFlipped, 5) << "the proxy did nothing";
    const auto check = kxtest::checkCapture(s.states, run.capture, kxtest::kWindow, false);
    ASSERT_TRUE(check.ok) << check.why.toStdString();
    EXPECT_GT(check.marks, 0);
    EXPECT_LT(run.capture.size(), s.states.size()); // the rejected ones are gone
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StreamBuild,
    testing::Values(FaultCase{"uno_stream_damaged", kxtest::kUnoStream, Faults{0.02, true, 0, 0, 9}},
                    FaultCase{"m18m432_stream_damaged_and_lost", kxtest::k18m432Stream,
                              Faults{0.02, true, 0, 0.005, 10}}),
    caseName);

// A reject that comes back in its place costs its own sample and nothing
// more: the next sample sent carries the mark, and the device never falls
// silent, so at three quarters of the line's rate (156 us a change at
// 256000 baud) the ring never runs over. A wait for silence after each of
// these rejects would hold back some 960 changes each and lose most of them.
TEST(StreamBuildReject, costsOnlyTheRejectedSample)
{
    const Stimulus s = kx::avr::randomChanges(4000, Timing{140000, 172000, 31});
    const auto run = kxtest::runFirmware(kxtest::k18m432Stream, s, Faults{0.01, false, 0, 0, 32});
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    kxtest::keepCapture(QStringLiteral("m18m432_stream_rejects"), run.capture);
    ASSERT_GT(run.faults.framesFlipped, 10) << "the proxy did nothing";
    ASSERT_EQ(run.faults.headersFlipped, 0);
    const auto check = kxtest::checkCapture(s.states, run.capture, kxtest::kWindow, false);
    ASSERT_TRUE(check.ok) << check.why.toStdString();
    EXPECT_EQ(run.capture.size(), s.states.size() - run.faults.framesFlipped);
    // Rejects close together may share one mark.
    EXPECT_LE(check.marks, run.faults.framesFlipped);
    EXPECT_GE(check.marks, run.faults.framesFlipped / 2);
}

// Bytes that are no reply, between replies, are passed over: nothing lost,
// nothing sent twice, in either mode.
class NoiseBetweenReplies : public testing::TestWithParam<FaultCase> {};

TEST_P(NoiseBetweenReplies, isSkipped)
{
    const FaultCase &c = GetParam();
    const Stimulus s = kx::avr::randomChanges(600, kVaried);
    const auto run = kxtest::runFirmware(c.build, s, c.faults);
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    EXPECT_GT(run.faults.noiseBytes, 20);
    EXPECT_EQ(run.capture, s.states);
    EXPECT_EQ(run.device.ledFlashes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Noise, NoiseBetweenReplies,
    testing::Values(FaultCase{"m18m432", kxtest::k18m432, Faults{0, true, 0, 0, 13, 0.1}},
                    FaultCase{"uno_stream", kxtest::kUnoStream, Faults{0, true, 0, 0, 14, 0.1}}),
    caseName);

// Which frames and replies the proxy damages, and when the device's
// time-outs end, are fixed in emulated time: a run with every kind of
// fault, its lost replies answered by repeats and its rejects by gap
// marks, comes out the same to the byte and the cycle.
class SteppedFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(SteppedFaults, giveTheSameRunEveryTime)
{
    const FaultCase &c = GetParam();
    const Stimulus s = kx::avr::jtagTraffic(600, kVaried);
    const auto first = kxtest::runFirmware(c.build, s, c.faults);
    const auto second = kxtest::runFirmware(c.build, s, c.faults);
    ASSERT_TRUE(first.finished && second.finished) << first.error.toStdString() << second.error.toStdString();
    ASSERT_GT(first.faults.framesFlipped, 0);
    ASSERT_GT(first.faults.repliesDropped, 0);
    ASSERT_GT(first.faults.noiseBytes, 0);
    EXPECT_EQ(first.capture, second.capture);
    EXPECT_EQ(first.device.cycles, second.device.cycles);
    EXPECT_EQ(first.device.bytesSent, second.device.bytesSent);
    EXPECT_EQ(first.device.ledFlashes, second.device.ledFlashes);
    EXPECT_EQ(first.faults.frames, second.faults.frames);
    EXPECT_EQ(first.faults.replies, second.faults.replies);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SteppedFaults,
    testing::Values(FaultCase{"uno", kxtest::kUno, Faults{0.02, true, 0, 0.02, 21, 0.05}},
                    FaultCase{"m18m432_stream", kxtest::k18m432Stream, Faults{0.02, true, 0, 0.02, 22, 0.05}}),
    caseName);

// The check byte is a complement: damage that flips the same bits in the
// sample and its check passes, and the capture holds a wrong sample. This
// is the protocol's limit, kept visible here.
TEST(CorruptionModel, sameBitsInDataAndCheckPassUnseen)
{
    const Stimulus s = kx::avr::randomChanges(300, Timing{20000, 600000, 3});
    const auto run = kxtest::runFirmware(kxtest::k18m432, s, Faults{0, true, 0.05, 0, 12});
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    ASSERT_GT(run.faults.sameBitFlipped, 0);
    ASSERT_EQ(run.capture.size(), s.states.size());
    int wrong = 0;
    for (int i = 0; i < s.states.size(); ++i)
        wrong += run.capture[i] != s.states[i];
    EXPECT_EQ(wrong, run.faults.sameBitFlipped);
}

} // namespace
