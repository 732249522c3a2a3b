// kestrix-jtg2vcd and a capture's side files: the time scale from the
// sample rate in NAME.jtg.meta, the original times from NAME.jtg.runs, and
// the wires lost, TRST and SRST.
#include "jtg2vcd.h"
#include "tool_run.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using kx::vcd::VcdOptions;
using kxtest::readAll;
using kxtest::runTool;
using kxtest::writeAll;

// exact says whether one sample lasts a whole number of timescale units.
struct RateCase {
    std::uint64_t rateHz;
    const char *timescale;
    bool exact;
};

class RateScale : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateScale, IsTheCoarsestExactOrFineEnough)
{
    const kx::vcd::RateScale scale = kx::vcd::timescaleForRate(GetParam().rateHz);
    EXPECT_EQ(scale.timescale, QByteArray(GetParam().timescale));
    EXPECT_EQ(scale.exact, GetParam().exact);
}

// 8 MHz is 125 ns a sample, whole in 1 ns but not in 10 ns. 24 MHz is 41.67 ns and fits no step,
// so 10 ps gives about 4167 units a sample. The other inexact rows, 3 Hz and 7 Hz, have about 3333
// and 1429 units of 100 us.
INSTANTIATE_TEST_SUITE_P(Rates, RateScale,
                         ::testing::Values(RateCase{1, "1 s", true}, RateCase{1000000, "1 us", true},
                                           RateCase{8000000, "1 ns", true}, RateCase{24000000, "10 ps", false},
                                           RateCase{3, "100 us", false}, RateCase{100000000000, "10 ps", true},
                                           RateCase{7, "100 us", false}));

// Runs as LEB128 varints, one per kept sample.
QByteArray runsOf(std::initializer_list<std::uint64_t> runs)
{
    QByteArray out;
    for (std::uint64_t r : runs) {
        // Seven bits a byte, lowest first, with the top bit set while more follow: 300 gives AC
        // 02. The test comes after the body so that 0 still gives one byte, which the zero_run
        // case needs.
        do {
            const auto b = static_cast<char>((r & 0x7F) | (r > 0x7F ? 0x80 : 0));
            out += b;
            r >>= 7;
        } while (r);
    }
    return out;
}

// Without runs the converter gets a null reader, not an empty one, so a capture with no .runs and
// one whose .runs is empty stay different cases.
kx::vcd::Outcome convert(const QByteArray &capture, const VcdOptions &options, QByteArray *dump,
                         const QByteArray *runs = nullptr)
{
    // The buffers work on these copies, which must outlive the conversion.
    QByteArray in = capture, runBytes = runs ? *runs : QByteArray();
    QBuffer inDev(&in), outDev(dump), runsDev(&runBytes);
    inDev.open(QIODevice::ReadOnly);
    outDev.open(QIODevice::WriteOnly);
    runsDev.open(QIODevice::ReadOnly);
    kx::vcd::RunsReader reader(runsDev);
    return kx::vcd::convertStream(inDev, outDev, options, runs ? &reader : nullptr);
}

// The 21 is the length of the marker with its newline, so the result starts at the first time
// stamp. The dump must contain the marker.
QByteArray body(const QByteArray &dump)
{
    return dump.mid(dump.indexOf("$enddefinitions $end\n") + 21);
}

TEST(VcdSideFiles, RunsPlaceEachSampleAtItsOriginalTime)
{
    const QByteArray runs = runsOf({2, 300, 1});
    QByteArray dump;
    ASSERT_EQ(convert(QByteArray("\x00\x08\x00", 3), {}, &dump, &runs).status, kx::vcd::kExitOk);
    // Each run is the time its sample lasts: the samples start at 0, 2 and 2 + 300 = 302, and the
    // closing stamp is 302 + 1 = 303.
    EXPECT_EQ(body(dump), QByteArray("#0\n$dumpvars\n0C\n0M\n0I\n0O\n$end\n#2\n1C\n#302\n0C\n#303\n"));
}

TEST(VcdSideFiles, ARateGivesRealTimesRoundedWhereNoStepFits)
{
    VcdOptions options;
    // The rate and the two fields below must agree: one second holds 10000 steps of 100 us.
    options.rateHz = 3;
    options.unitsPerSecond = 10000; // 100 us steps
    options.timescale = "100 us";
    QByteArray dump;
    ASSERT_EQ(convert(QByteArray("\x00\x01\x00\x01", 4), options, &dump).status, kx::vcd::kExitOk);
    EXPECT_TRUE(dump.contains("$timescale 100 us $end\n"));
    // Samples 1, 2, 3 at 1/3, 2/3 and 1 s, the end at 4/3 s.
    EXPECT_TRUE(body(dump).endsWith("#3333\n1M\n#6667\n0M\n#10000\n1M\n#13333\n")) << body(dump).toStdString();
}

TEST(VcdSideFiles, GapMarkTrstAndSrstAreWiresOfTheirOwn)
{
    VcdOptions options;
    // Bit 0x10 is the gap mark, 0x20 TRST and 0x40 SRST, the same bits as in the capture bytes.
    options.extraWires = 0x10 | 0x20 | 0x40;
    QByteArray dump;
    // TRST and SRST high (inactive), a gap mark on the second sample, then
    // TRST goes low with no change of the four levels.
    ASSERT_EQ(convert(QByteArray("\x60\x78\x68\x48", 4), options, &dump).status, kx::vcd::kExitOk);
    EXPECT_TRUE(dump.contains("$var wire 1 O TDO $end\n$var wire 1 L lost $end\n$var wire 1 R TRST $end\n"
                              "$var wire 1 S SRST $end\n"));
    // From 0x60 to 0x78 bits 0x08 and 0x10 rise, giving 1C and 1L; 0x68 drops 0x10 and 0x48 drops
    // 0x20. The last stamp stands alone, as it only marks the end.
    EXPECT_EQ(body(dump), QByteArray("#0\n$dumpvars\n0C\n0M\n0I\n0O\n0L\n1R\n1S\n$end\n"
                                     "#1\n1C\n1L\n#2\n0L\n#3\n0R\n#4\n"));

    QByteArray plain;
    ASSERT_EQ(convert(QByteArray("\x60\x78\x68\x48", 4), {}, &plain).status, kx::vcd::kExitOk);
    EXPECT_FALSE(plain.contains(" lost ")) << "no wire the capture does not declare";
    // Samples 2 and 3 differ from sample 1 only in bits with no wire here, so they get no stamp.
    EXPECT_TRUE(body(plain).endsWith("#1\n1C\n#4\n"));
}

TEST(VcdSideFiles, RunsThatDoNotFitTheCaptureAreBadInput)
{
    // The capture has three samples, so it needs exactly three whole runs, none of them zero. In
    // cut_varint the last byte, 0x81, announces another that never comes, so the third run is
    // incomplete.
    const struct {
        const char *name;
        QByteArray runs;
        const char *message;
    } cases[] = {
        {"short", runsOf({1, 1}), "ends before the capture"},
        {"long", runsOf({1, 1, 1, 1}), "longer than the capture"},
        {"zero_run", runsOf({1, 0, 1}), "damaged"},
        {"cut_varint", QByteArray("\x01\x01\x81", 3), "ends before the capture"},
    };
    for (const auto &c : cases) {
        QByteArray dump;
        const kx::vcd::Outcome done = convert(QByteArray("\x00\x01\x00", 3), {}, &dump, &c.runs);
        EXPECT_EQ(done.status, kx::vcd::kExitBadInput) << c.name;
        EXPECT_TRUE(done.message.contains(QLatin1String(c.message))) << c.name << ": " << done.message.toStdString();
    }
}

// The command reads the side files beside a capture file: a capture reduced
// to its changes ends where the original ended, in the capture's own time.
TEST(VcdSideFiles, TheCommandReadsThemAndTheCommandLineWins)
{
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("reduced.jtg"));
    writeAll(capture, QByteArray("\x20\x28\x30", 3));
    // The suffix is added to the full name, giving reduced.jtg.runs, and the runs say that each of
    // the three samples lasted 2000.
    writeAll(capture + QStringLiteral(".runs"), runsOf({2000, 2000, 2000}));
    // At 1 MHz a sample lasts one unit of 1 us. No line speaks of SRST, so that wire must be
    // absent from the dump.
    writeAll(capture + QStringLiteral(".meta"), "sample_rate_hz=1000000\ngap_bit=1\ntrst=5\n");
    const auto run = runTool(QStringLiteral(KX_JTG2VCD), {capture});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("$timescale 1 us $end\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("$var wire 1 L lost $end\n$var wire 1 R TRST $end\n"));
    EXPECT_FALSE(run.out.contains("SRST"));
    // 0x28 raises TCK at 2000, 0x30 lowers it and sets the gap mark at 4000, and the original
    // ended at 3 x 2000 = 6000. TRST, 0x20, stays high throughout.
    EXPECT_TRUE(body(run.out).endsWith("#2000\n1C\n#4000\n0C\n1L\n#6000\n")) << body(run.out).toStdString();

    const auto mine = runTool(QStringLiteral(KX_JTG2VCD),
                              {QStringLiteral("--timescale"), QStringLiteral("1ns"), QStringLiteral("--period"),
                               QStringLiteral("10"), capture});
    ASSERT_TRUE(mine.finished);
    EXPECT_TRUE(mine.out.contains("$timescale 1 ns $end\n"));
    // The options replace only the time scale: the runs still count, times the period of 10, so
    // 2000 becomes 20000, and the lost wire from .meta is still there.
    EXPECT_TRUE(body(mine.out).endsWith("#20000\n1C\n#40000\n0C\n1L\n#60000\n")) << body(mine.out).toStdString();

    // Overwrites the good .meta; the .runs file stays as it was.
    writeAll(capture + QStringLiteral(".meta"), "sample_rate_hz=fast\n");
    const auto damaged = runTool(QStringLiteral(KX_JTG2VCD), {capture});
    EXPECT_EQ(damaged.exitCode, 0) << "a damaged .meta is left out, with a word";
    // The warning goes to standard error, apart from the dump, and does not change the exit
    // status.
    EXPECT_TRUE(damaged.err.startsWith("kestrix-jtg2vcd: warning: ")) << damaged.err.toStdString();
}

} // namespace
