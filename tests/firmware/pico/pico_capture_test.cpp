// The Pico firmware on rp2040js through a real pseudo-terminal into
// Kestrix's receive road: bursts at the PIO's limits arrive whole and in
// order, in both sampling modes.
#include "pico_rig.h"

#include "jtag_session.h"
#include "recorded_stimulus.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace {

using kx::avr::Stimulus;
using kx::avr::Timing;
using kx::pico::PicoSetup;
using kx::pico::SampleMode;

// Six PIO clocks at 125 MHz: the shortest state the every-change program
// is sure to see.
constexpr quint32 kShortestChangeNs = 48;
// Three PIO clocks: the shortest TCK half cycle of the edges program.
constexpr quint32 kShortestHalfCycleNs = 24;

PicoSetup uart(SampleMode mode = SampleMode::EveryChange)
{
    PicoSetup s;
    s.image = kxtest::picoImage(kxtest::kPicoUart);
    s.mode = mode;
    return s;
}

PicoSetup usb()
{
    PicoSetup s;
    s.image = kxtest::picoImage(kxtest::kPicoUsb);
    s.link = kx::pico::PicoLink::Usb;
    return s;
}

struct BurstCase {
    const char *name;
    Stimulus stimulus;
};

class EveryChange : public testing::TestWithParam<BurstCase> {};

TEST_P(EveryChange, burstArrivesWhole)
{
    const Stimulus &s = GetParam().stimulus;
    const auto run = kxtest::runPico(uart(), s);
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    EXPECT_EQ(run.device.statesPlayed, s.size());
    EXPECT_EQ(run.capture, s.states);
    EXPECT_EQ(run.device.overflows, 0);
    EXPECT_EQ(run.device.ledFlashes, 0) << "nothing was lost or rejected";
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, EveryChange,
    testing::Values(
        BurstCase{"jtag_at_the_limit", kx::avr::jtagTraffic(1500, Timing{kShortestChangeNs, 400, 3})},
        BurstCase{"random_at_the_limit",
                  kx::avr::randomChanges(1500, Timing{kShortestChangeNs, kShortestChangeNs, 4})},
        // A state held for no more than five PIO clocks may be missed;
        // pins held long change one at a time.
        BurstCase{"one_pin_at_a_time", kx::avr::onePinAtATime(1000)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EveryChange, eachPinLandsInItsBit)
{
    const Stimulus s = kx::avr::onePinAtATime(2000);
    const auto run = kxtest::runPico(uart(), s);
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    ASSERT_EQ(run.capture, s.states);
    // GP2, GP3, GP4, GP5 go high in turn, each alone.
    const quint8 expected[] = {kx::sim::kTms, kx::sim::kTdo, kx::sim::kTdi, kx::sim::kTck};
    for (int pin = 0; pin < 4; ++pin)
        EXPECT_EQ(quint8(run.capture[1 + 2 * pin]), expected[pin]) << "GP" << 2 + pin;
}

// Below the limit the program misses states: the limit above is real.
TEST(EveryChange, statesShorterThanSixClocksAreMissed)
{
    const Stimulus s = kx::avr::randomChanges(600, Timing{32, 32, 5});
    const auto run = kxtest::runPico(uart(), s);
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    EXPECT_LT(run.capture.size(), s.states.size());
}

// TCK cycles as a fast probe drives them: TMS and TDI change as TCK falls,
// the target's TDO with them.
Stimulus tckCycles(int cycles, quint32 halfNs, quint64 seed)
{
    std::mt19937_64 rng(seed);
    Stimulus s;
    for (int i = 0; i < cycles; ++i) {
        const quint8 others = quint8(rng() & (kx::sim::kTms | kx::sim::kTdi | kx::sim::kTdo));
        s.append(others, halfNs);
        s.append(others | kx::sim::kTck, halfNs);
    }
    return s;
}

// What the edges program samples: the first state with TCK high, then each
// state in which TCK differs from the state before.
QByteArray atTckEdges(const QByteArray &states)
{
    QByteArray out;
    for (int i = 0; i < states.size(); ++i) {
        const bool high = states[i] & kx::sim::kTck;
        if (out.isEmpty() ? high : high != bool(states[i - 1] & kx::sim::kTck))
            out.append(states[i]);
    }
    return out;
}

TEST(TckEdges, twoSamplesPerCycleAtTheLimit)
{
    const Stimulus s = tckCycles(1000, kShortestHalfCycleNs, 8);
    const auto run = kxtest::runPico(uart(SampleMode::TckEdges), s);
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    // The program starts by waiting for TCK high: the first low half
    // before it is not sampled.
    EXPECT_EQ(run.capture, s.states.mid(1));
    EXPECT_EQ(run.capture, atTckEdges(s.states));
}

// Pins that change while TCK stands still give no sample in this mode.
TEST(TckEdges, changesBetweenEdgesAreNotSampled)
{
    Stimulus s;
    s.append(kx::sim::kTck, 500);
    for (quint8 other : {kx::sim::kTms, kx::sim::kTdi, quint8(kx::sim::kTms | kx::sim::kTdo)})
        s.append(kx::sim::kTck | other, 500);
    s.append(kx::sim::kTdi, 500); // TCK falls
    s.append(0, 500);             // TDI falls: no edge
    s.append(kx::sim::kTck, 500); // TCK rises
    const auto run = kxtest::runPico(uart(SampleMode::TckEdges), s);
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    EXPECT_EQ(run.capture, QByteArray::fromHex("080408"));
}

// OpenOCD 0.12's own traffic (init, scan_chain and both IDCODEs read,
// through remote_bitbang into a two-device chain of our models: see
// record_openocd.py), played with its own timing: its .meta says 20 MHz, so
// each pin state lasts 50 ns, a 10 MHz TCK.
class RecordedSession : public testing::TestWithParam<SampleMode> {};

TEST_P(RecordedSession, openOcdTrafficArrivesInOrder)
{
    QFile f(QStringLiteral(KX_PICO_OPENOCD_CAPTURE));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.errorString().toStdString();
    const QByteArray recorded = f.readAll();
    ASSERT_GT(recorded.size(), 1000);
    QString error;
    const Stimulus s = kx::pico::recordedStimulus(QStringLiteral(KX_PICO_OPENOCD_CAPTURE), Timing{}, &error);
    ASSERT_EQ(s.states, recorded) << error.toStdString();
    ASSERT_EQ(s.holdNs.front(), 50u);
    const auto run = kxtest::runPico(uart(GetParam()), s);
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    EXPECT_EQ(run.capture, GetParam() == SampleMode::TckEdges ? atTckEdges(recorded) : recorded);
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordedSession, testing::Values(SampleMode::EveryChange, SampleMode::TckEdges),
                         [](const auto &info) {
                             return info.param == SampleMode::TckEdges ? "tck_edges" : "every_change";
                         });

// A reduced capture's .runs stretches each kept sample over the periods it
// stood for; equal neighbours are one state; with no rate the given timing.
TEST(RecordedStimulus, takesItsTimingFromTheSideFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.jtg"));
    const auto write = [](const QString &name, const QByteArray &bytes) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(path, QByteArray::fromHex("0109090801"));
    write(path + QStringLiteral(".runs"), QByteArray::fromHex("0102030405")); // LEB128, one byte each
    write(path + QStringLiteral(".meta"), "sample_rate_hz=10000000\n");   // 100 ns a period
    QString error;
    const Stimulus s = kx::pico::recordedStimulus(path, Timing{7, 7, 1}, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(s.states, QByteArray::fromHex("01090801"));
    EXPECT_EQ(s.holdNs, (std::vector<quint32>{100, 500, 400, 500}));

    QFile::remove(path + QStringLiteral(".meta"));
    QFile::remove(path + QStringLiteral(".runs"));
    const Stimulus plain = kx::pico::recordedStimulus(path, Timing{7, 7, 1}, &error);
    EXPECT_EQ(plain.states, QByteArray::fromHex("01090801"));
    EXPECT_EQ(plain.holdNs, (std::vector<quint32>{7, 7, 7, 7}));
}

// The USB build: rp2040js's CDC host enumerates it (reset, address, the
// configuration descriptor, SET_CONFIGURATION, SET_CONTROL_LINE_STATE) and
// the bulk endpoints carry the frames and replies.
TEST(UsbBuild, enumeratesAndCarriesABurst)
{
    const Stimulus s = kx::avr::jtagTraffic(3000, Timing{kShortestChangeNs, 200, 12});
    const auto run = kxtest::runPico(usb(), s);
    ASSERT_TRUE(run.finished) << run.error.toStdString();
    EXPECT_TRUE(run.device.usbConnected);
    EXPECT_EQ(run.capture, s.states);
    EXPECT_EQ(run.device.quietWaits, 0);
}

} // namespace
