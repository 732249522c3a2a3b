// Pins changing faster than the link carries: the ring runs full, samples are
// lost, and bit 4 says so on the first sample after every gap.
#include "capture_check.h"
#include "firmware_rig.h"

#include "analyzer/capture_analysis.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using kx::avr::Timing;
using kxtest::FirmwareBuild;

// 15-40 us a state: far above every build's link, well within what the
// sampling interrupt follows.
constexpr Timing kFast{15000, 40000, 31};
constexpr qint64 kStates = 6000;

// "[Gap] samples lost before sample N" lines of kestrix-analyze --gap-bit.
int gapLinesOf(const QByteArray &capture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("overrun.jtg"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(capture) != capture.size())
        return -1;
    f.close();
    struct Lines : kx::analyzer::LineSink {
        void line(kx::analyzer::LineKind, std::string_view text) override
        {
            gaps += text.rfind("[Gap] samples lost before sample ", 0) == 0;
        }
        int gaps = 0;
    } lines;
    kx::analyzer::AnalysisOptions options;
    options.gapBit = true;
    options.checks = false; // random pin states read as cJTAG escapes
    const auto result = kx::analyzer::analyzeCapture(path, -1, lines, options);
    return result.outcome == kx::analyzer::AnalysisOutcome::Complete ? lines.gaps : -1;
}

// Where samples are lost depends on when each reply came; stepped with the
// chip, the host answers at the same emulated moments every run, so a run
// that loses samples loses the same ones again, however busy the machine.
TEST(SteppedRun, losesTheSameSamplesEveryTime)
{
    const auto s = kx::avr::randomChanges(2000, kFast);
    const auto first = kxtest::runFirmware(kxtest::k18m432Stream, s);
    const auto second = kxtest::runFirmware(kxtest::k18m432Stream, s);
    ASSERT_TRUE(first.finished && second.finished) << first.error.toStdString() << second.error.toStdString();
    ASSERT_LT(first.capture.size(), s.states.size()) << "nothing was lost: no test of the timing";
    EXPECT_EQ(first.capture, second.capture);
    EXPECT_EQ(first.device.cycles, second.device.cycles);
}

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
    // The analyzer, told the capture is the firmware's, says where each gap is.
    EXPECT_EQ(gapLinesOf(run.capture), check.marks);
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
