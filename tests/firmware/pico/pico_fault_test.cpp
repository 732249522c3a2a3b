// What the line and the ring do to a capture from the Pico: a clean reject
// costs its sample and marks the next, with no silence; a lost reply or a
// lost header resynchronises by silence and marks the gap; a ring that runs
// over marks its gap and lights the LED. Nothing is ever reordered.
#include "capture_check.h"
#include "firmware_rig.h"
#include "pico_rig.h"

#include <gtest/gtest.h>

namespace {

using kx::avr::Faults;
using kx::avr::Stimulus;
using kx::avr::Timing;
using kx::pico::PicoSetup;

PicoSetup uart()
{
    PicoSetup s;
    s.image = kxtest::picoImage(kxtest::kPicoUart);
    return s;
}

// Slower than the link (8 533 frames a second), so only the faults lose samples.
constexpr Timing kLinkPaced{150000, 300000, 9};

struct LinkCase {
    const char *name;
    const char *image;
    kx::pico::PicoLink link;
    int window;
};

class Rejects : public testing::TestWithParam<LinkCase> {};

TEST_P(Rejects, costTheirSampleAndMarkTheNextWithoutSilence)
{
    const LinkCase &c = GetParam();
    PicoSetup setup;
    setup.image = kxtest::picoImage(c.image);
    setup.link = c.link;
    const Stimulus s = kx::avr::jtagTraffic(500, kLinkPaced);
    // Data or check byte damaged, never the header: Kestrix answers each
    // damaged frame with a reject in its place.
    const auto run = kxtest::runPico(setup, s, Faults{0.04, false, 0, 0, 21});
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    kxtest::keepCapture(QStringLiteral("pico-rejects-%1").arg(QLatin1String(c.name)), run.capture);
    ASSERT_GT(run.faults.framesFlipped, 5) << "the proxy did nothing";
    EXPECT_EQ(run.device.rejects, run.faults.framesFlipped);
    EXPECT_EQ(run.device.quietWaits, 0) << "a reject in its place needs no silence";
    EXPECT_EQ(run.capture.size(), s.states.size() - run.faults.framesFlipped);
    const auto check = kxtest::checkCapture(s.states, run.capture, c.window, false);
    ASSERT_TRUE(check.ok) << check.why.toStdString();
    // Rejects that come before the next frame leaves share its mark.
    EXPECT_GT(check.marks, 0);
    EXPECT_LE(check.marks, run.faults.framesFlipped);
    EXPECT_GT(run.device.ledFlashes, 0) << "a rejected frame lights the LED";
}

INSTANTIATE_TEST_SUITE_P(
    Links, Rejects,
    testing::Values(LinkCase{"uart", kxtest::kPicoUart, kx::pico::PicoLink::Uart, kxtest::kPicoWindow},
                    LinkCase{"usb", kxtest::kPicoUsb, kx::pico::PicoLink::Usb, kxtest::kPicoUsbWindow}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LostRepliesAndHeaders, resynchroniseBySilenceAndMarkTheGap)
{
    // Each silence is T, 150 ms of emulated time: a few of them.
    const Stimulus s = kx::avr::jtagTraffic(300, kLinkPaced);
    const auto run = kxtest::runPico(uart(), s, Faults{0.01, true, 0, 0.01, 24});
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    kxtest::keepCapture(QStringLiteral("pico-lost-replies"), run.capture);
    ASSERT_GT(run.faults.headersFlipped + run.faults.repliesDropped, 0) << "the proxy did nothing";
    EXPECT_GT(run.device.quietWaits, 0) << run.faults.framesFlipped << " flipped, " << run.faults.headersFlipped
                                        << " headers, " << run.faults.repliesDropped << " replies dropped";
    const auto check = kxtest::checkCapture(s.states, run.capture, kxtest::kPicoWindow, false);
    ASSERT_TRUE(check.ok) << check.why.toStdString();
    EXPECT_GT(check.marks, 0);
}

// A host that falls silent for longer than the sniffer's quiet wait (T
// silence to notice, T more to resynchronise) and then answers all it owed:
// the sniffer has given those frames up and sent new ones, so it takes the
// old replies for the new frames' and the new replies for replies to
// nothing, and waits again. It never sends a sample twice, so the capture
// holds every sample the host accepted once and in order; a reject among
// the late replies costs a mark, an accept one frame too many, and a lost
// sample is still marked within the window.
struct LateCase {
    const char *name;
    std::optional<Faults> faults;
};

class LateReplies : public testing::TestWithParam<LateCase> {};

TEST_P(LateReplies, neverRepeatASampleNorLoseOneUnmarked)
{
    const LateCase &c = GetParam();
    const Stimulus s = kx::avr::jtagTraffic(300, kLinkPaced);
    const auto run = kxtest::runPico(uart(), s, c.faults, kxtest::LateReplies{20, 350});
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    kxtest::keepCapture(QStringLiteral("pico-late-%1").arg(QLatin1String(c.name)), run.capture);
    EXPECT_GE(run.device.quietWaits, 2) << "the silence, then the replies to nothing";
    const auto check = kxtest::checkCapture(s.states, run.capture, kxtest::kPicoWindow, false);
    // In order with no repeats allowed: a sample sent twice fits no order.
    ASSERT_TRUE(check.ok) << check.why.toStdString();
    EXPECT_EQ(run.capture.size(), s.states.size() - run.faults.framesFlipped);
    if (!c.faults) {
        QByteArray pins = run.capture;
        for (char &sample : pins)
            sample = char(sample & 0x0F);
        EXPECT_EQ(pins, s.states) << "every sample was accepted: none may be missing";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LateReplies,
                         testing::Values(LateCase{"all_accepted", std::nullopt},
                                         LateCase{"with_rejects", Faults{0.04, false, 0, 0, 25}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Overflow, marksItsGapAndLightsTheLed)
{
    // A burst of four rings' worth at the PIO's limit, on the test build's
    // small ring: the ring runs over while the link drains it.
    const Stimulus s = kx::avr::randomChanges(4 * kxtest::kPicoSmallRing, Timing{48, 96, 23});
    PicoSetup setup = uart();
    setup.image = kxtest::picoSmallRingImage();
    const auto run = kxtest::runPico(setup, s);
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    kxtest::keepCapture(QStringLiteral("pico-overflow"), run.capture);
    EXPECT_GT(run.device.overflows, 0);
    EXPECT_GT(run.device.ledFlashes, 0);
    EXPECT_LT(run.capture.size(), s.states.size());
    const auto check = kxtest::checkCapture(s.states, run.capture, 1, false);
    ASSERT_TRUE(check.ok) << check.why.toStdString();
    EXPECT_EQ(check.marks, run.device.overflows);
    // The newest samples survive an overflow: the capture ends on the pins'
    // last state.
    ASSERT_FALSE(run.capture.isEmpty());
    EXPECT_EQ(run.capture.back() & 0x0F, s.states.back());
}

} // namespace
