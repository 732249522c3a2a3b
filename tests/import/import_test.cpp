#include "session_writer.h"
#include "vcd_writer.h"

#include "analyzer/capture_analysis.h"
#include "core/capture_meta.h"
#include "core/origin_map.h"
#include "import/capture_import.h"
#include "import/import_report.h"
#include "core/channel_map.h"
#include "tool_run.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using kx::import::ImportOutcome;
using kx::import::ImportResult;
using kxtest::readAll;
using kxtest::writeAll;

// Var i of a dump carries capture bit order[i]: the dump's wires in another
// order than the capture's bits, so a map that ignores names shows.
QByteArray wiresOf(const QByteArray &samples, const std::vector<int> &order)
{
    QByteArray out(samples.size(), '\0');
    for (int k = 0; k < samples.size(); ++k)
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] >= 0 && (samples[k] >> order[i] & 1))
                out[k] = char(out[k] | 1 << i);
    return out;
}

class Import : public ::testing::Test {
protected:
    QString path(const char *name) const { return m_dir.filePath(QString::fromUtf8(name)); }

    // The samples as a dump with the wires TDI, TCK, TDO, TMS in that order.
    QString writeVcd(const char *name, const QByteArray &samples, bool closed = true)
    {
        writeAll(path(name), kxtest::vcdOf(wiresOf(samples, {2, 3, 1, 0}),
                                           {QStringLiteral("tdi"), QStringLiteral("TCK"), QStringLiteral("Tdo"),
                                            QStringLiteral("tms")},
                                           closed));
        return path(name);
    }

    // A session file made from a dump by sigrok-cli, the independent route.
    QString sessionFrom(const QString &vcd, const char *name)
    {
        const kxtest::ToolRun run = kxtest::runTool(
            QStringLiteral("sigrok-cli"), {QStringLiteral("-I"), QStringLiteral("vcd"), QStringLiteral("-i"), vcd,
                                           QStringLiteral("-O"), QStringLiteral("srzip"), QStringLiteral("-o"),
                                           path(name)});
        EXPECT_TRUE(run.finished && run.exitCode == 0) << run.err.constData();
        return path(name);
    }

    ImportResult import(const QString &in, const QString &out, const QString &map = {}, bool changes = false)
    {
        kx::import::ImportOptions options;
        options.map = *kx::ChannelMap::parse(map);
        options.changesOnly = changes;
        return kx::import::importCapture(in, out, options);
    }

    QTemporaryDir m_dir;
    const QByteArray m_samples = kxtest::jtagLikeSamples(3000, 11);
};

TEST_F(Import, VcdAndSessionGiveTheSamplesAndTheRate)
{
    const QString vcd = writeVcd("a.vcd", m_samples);
    for (const QString &in : {vcd, sessionFrom(vcd, "a.sr")}) {
        const QString out = path("out.jtg");
        const ImportResult r = import(in, out);
        ASSERT_EQ(r.outcome, ImportOutcome::Complete) << r.error.toStdString();
        EXPECT_EQ(readAll(out), m_samples) << in.toStdString();
        EXPECT_EQ(r.inputSamples, m_samples.size());
        const kx::CaptureMeta meta = kx::CaptureMeta::load(out);
        EXPECT_EQ(meta.sampleRateHz, 100e6) << in.toStdString(); // 10 ns per step
        EXPECT_FALSE(meta.hasRuns);
    }
}

// libsigrok 0.5.2 drops the values at a dump's last time stamp; here they
// last one sample, and a last line without its line break still counts.
TEST_F(Import, ValuesAtTheLastTimeStampLastOneSample)
{
    QByteArray samples = m_samples;
    samples.append(char(samples.back() ^ 0x0f));
    writeVcd("open.vcd", samples, false);
    QByteArray text = readAll(path("open.vcd"));
    text.chop(1);
    writeAll(path("cut.vcd"), text);
    for (const char *name : {"open.vcd", "cut.vcd"}) {
        const ImportResult r = import(path(name), path("out.jtg"));
        ASSERT_EQ(r.outcome, ImportOutcome::Complete) << r.error.toStdString();
        EXPECT_EQ(readAll(path("out.jtg")), samples) << name;
    }
}

TEST_F(Import, ChangesMatchABruteForceReductionAndKeepTheTimes)
{
    const QString vcd = writeVcd("a.vcd", m_samples);
    QByteArray expected;
    std::vector<qint64> origins;
    for (int k = 0; k < m_samples.size(); ++k)
        if (k == 0 || m_samples[k] != m_samples[k - 1]) {
            expected += m_samples[k];
            origins.push_back(k);
        }
    ASSERT_LT(expected.size(), m_samples.size() / 2);

    for (const QString &in : {vcd, sessionFrom(vcd, "a.sr")}) {
        const QString out = path("changes.jtg");
        const ImportResult r = import(in, out, {}, true);
        ASSERT_EQ(r.outcome, ImportOutcome::Complete) << r.error.toStdString();
        EXPECT_EQ(readAll(out), expected);
        EXPECT_EQ(r.keptSamples, expected.size());
        kx::OriginMap map;
        ASSERT_TRUE(map.load(out, expected.size()));
        EXPECT_EQ(map.totalOrigin(), m_samples.size());
        for (std::size_t k = 0; k < origins.size(); ++k)
            ASSERT_EQ(map.originOf(qint64(k)), origins[k]) << k;
        EXPECT_TRUE(kx::CaptureMeta::load(out).hasRuns);
    }
    // A later full import to the same name takes the old runs away.
    ASSERT_EQ(import(vcd, path("changes.jtg")).outcome, ImportOutcome::Complete);
    EXPECT_FALSE(QFile::exists(kx::CaptureMeta::runsPathFor(path("changes.jtg"))));
}

struct MapCase {
    const char *name;
    QStringList wires; // the dump's wire names, var i = capture bit order[i]
    std::vector<int> order;
    const char *map;
};

class ImportMap : public Import, public ::testing::WithParamInterface<MapCase> {};

TEST_P(ImportMap, PutsEachWireOnItsBit)
{
    const MapCase &c = GetParam();
    writeAll(path("m.vcd"), kxtest::vcdOf(wiresOf(m_samples, c.order), c.wires));
    const ImportResult r = import(path("m.vcd"), path("m.jtg"), QString::fromUtf8(c.map));
    ASSERT_EQ(r.outcome, ImportOutcome::Complete) << r.error.toStdString();
    QByteArray expected = m_samples;
    // A wire no channel carries (mapped to "-", or TDI and TDO of SWD) stays low.
    for (int bit = 0; bit < 4; ++bit)
        if (std::find(c.order.begin(), c.order.end(), bit) == c.order.end())
            for (auto &s : expected)
                s = char(s & ~(1 << bit));
    EXPECT_EQ(readAll(path("m.jtg")), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImportMap,
    ::testing::Values(
        MapCase{"names in any case", {"TMS", "tdo", "Tdi", "tCK"}, {0, 1, 2, 3}, ""},
        MapCase{"by option", {"probe1", "probe2", "probe3", "probe4"}, {3, 0, 2, 1}, "TCK=probe1,TMS=probe2,TDI=probe3,TDO=probe4"},
        MapCase{"option and names mixed, extra wire", {"clk", "spare", "tms", "tdi", "tdo"}, {3, -1, 0, 2, 1}, "tck=clk"},
        MapCase{"a wire absent", {"tck", "tms", "tdi", "tdo"}, {3, 0, 2, -1}, "TDO=-"},
        MapCase{"SWD by name, no TDI or TDO", {"SWDIO", "swclk"}, {0, 3}, ""},
        MapCase{"SWD by option", {"d0", "d1"}, {3, 0}, "SWCLK=d0,SWDIO=d1,TDI=-,TDO=-"}),
    [](const auto &info) {
        std::string n = info.param.name;
        for (char &ch : n)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return n;
    });

// Logic units of unitSize bytes carrying the samples' wires at the bits
// given per wire (TMS, TDO, TDI, TCK; -1 for none), every other bit noise
// that must not show in the capture or count as a change.
QByteArray unitsOf(const QByteArray &samples, int unitSize, const std::array<int, 4> &bits, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray units(samples.size() * unitSize, '\0');
    for (int k = 0; k < samples.size(); ++k) {
        char *u = units.data() + qint64(k) * unitSize;
        for (int b = 0; b < unitSize * 8; ++b) {
            const auto w = std::find(bits.begin(), bits.end(), b);
            const bool high = w != bits.end() ? (samples[k] >> (w - bits.begin()) & 1) : gen.bounded(2) == 1;
            if (high)
                u[b / 8] = char(u[b / 8] | 1 << (b % 8));
        }
    }
    return units;
}

struct MapperCase {
    const char *name;
    int unitSize;
    std::array<int, 4> bits; // TMS, TDO, TDI, TCK; -1: stays low
};

class Mapper : public ::testing::TestWithParam<MapperCase> {};

// Every count of samples up to a few words, so each way through the mapping
// (sixteen, eight, one at a time) and each tail is met.
TEST_P(Mapper, PutsEachWireOnItsBitForAnyCount)
{
    const MapperCase &c = GetParam();
    const QByteArray samples = kxtest::jtagLikeSamples(20, 4).left(70);
    QByteArray expected = samples;
    for (auto &s : expected)
        for (int w = 0; w < 4; ++w)
            if (c.bits[std::size_t(w)] < 0)
                s = char(s & ~(1 << w));
    const QByteArray units = unitsOf(samples, c.unitSize, c.bits, 9);
    const kx::SampleMapper mapper(c.bits, c.unitSize);
    for (qint64 n = 0; n <= samples.size(); ++n) {
        QByteArray out(n + 1, '\x7f');
        // A part of a unit at the end is left alone.
        const qint64 bytes = n * c.unitSize + (c.unitSize > 1 && n > 0 ? 1 : 0);
        ASSERT_EQ(mapper.map(reinterpret_cast<const quint8 *>(units.constData()), std::min<qint64>(bytes, units.size()),
                             out.data()),
                  n);
        EXPECT_EQ(out.left(n), expected.left(n)) << c.name << " n=" << n;
        EXPECT_EQ(out[n], '\x7f') << c.name << " n=" << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Mapper,
                         ::testing::Values(MapperCase{"one byte, in order", 1, {0, 1, 2, 3}},
                                           MapperCase{"one byte, scattered", 1, {7, 0, 5, 2}},
                                           MapperCase{"one byte, a wire absent", 1, {6, -1, 1, 4}},
                                           MapperCase{"two bytes, both used", 2, {9, 2, 15, 8}},
                                           MapperCase{"three bytes, last only", 3, {16, 23, 20, 17}}),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// A session of some million samples, several of the import's blocks, in
// packets smaller and larger than a block: full and reduced imports against
// the obvious reading, and standard output the same as the file.
TEST_F(Import, LongSessionInPacketsOfAnySize)
{
    const QByteArray samples = kxtest::jtagLikeSamples(450000, 21);
    ASSERT_GT(samples.size(), 2500000);
    QByteArray expected;
    std::vector<qint64> origins;
    for (int k = 0; k < samples.size(); ++k)
        if (k == 0 || samples[k] != samples[k - 1]) {
            expected += samples[k];
            origins.push_back(k);
        }
    struct Layout {
        int unitSize;
        std::array<int, 4> bits;
        QStringList names;
    };
    const Layout layouts[] = {
        {1, {6, 4, 1, 2}, {"n0", "TDI", "TCK", "n3", "TDO", "n5", "TMS", "n7"}},
        {2, {9, 2, 15, 8}, {"a0", "a1", "TDO", "a3", "a4", "a5", "a6", "a7", "TCK", "TMS", "b2", "b3", "b4", "b5",
                            "b6", "TDI"}},
    };
    for (const Layout &l : layouts) {
        const QString sr = path("long.sr");
        writeAll(sr, kxtest::sessionOf(unitsOf(samples, l.unitSize, l.bits, 3), l.unitSize, l.names, 24000000,
                                       {4096, 1500000, 777, 1 << 20}));
        ImportResult r = import(sr, path("full.jtg"));
        ASSERT_EQ(r.outcome, ImportOutcome::Complete) << r.error.toStdString();
        EXPECT_EQ(r.inputSamples, samples.size());
        EXPECT_TRUE(readAll(path("full.jtg")) == samples) << l.unitSize;
        EXPECT_EQ(kx::CaptureMeta::load(path("full.jtg")).sampleRateHz, 24e6);

        r = import(sr, path("changes.jtg"), {}, true);
        ASSERT_EQ(r.outcome, ImportOutcome::Complete) << r.error.toStdString();
        EXPECT_EQ(r.keptSamples, expected.size());
        EXPECT_TRUE(readAll(path("changes.jtg")) == expected) << l.unitSize;
        kx::OriginMap map;
        ASSERT_TRUE(map.load(path("changes.jtg"), expected.size()));
        EXPECT_EQ(map.totalOrigin(), samples.size());
        for (std::size_t k = 0; k < origins.size(); k += 101)
            ASSERT_EQ(map.originOf(qint64(k)), origins[k]) << k;

        QBuffer console;
        console.open(QIODevice::WriteOnly);
        kx::import::ImportOptions options;
        options.changesOnly = true;
        r = kx::import::importCapture(sr, QStringLiteral("-"), options, &console);
        ASSERT_EQ(r.outcome, ImportOutcome::Complete) << r.error.toStdString();
        EXPECT_TRUE(console.data() == expected) << l.unitSize;

        // A console that takes nothing fails the import, however far it got.
        QBuffer shut;
        shut.open(QIODevice::ReadOnly);
        r = kx::import::importCapture(sr, QStringLiteral("-"), options, &shut);
        EXPECT_EQ(r.outcome, ImportOutcome::OutputFailed);
        EXPECT_TRUE(r.error.startsWith(QStringLiteral("cannot write the capture"))) << r.error.toStdString();
    }
}

struct BadCase {
    const char *name;
    const char *file;
    QByteArray content; // empty: made by the test from m_samples
    const char *map;
    const char *reason; // a piece of the message
};

class ImportBad : public Import, public ::testing::WithParamInterface<BadCase> {};

TEST_P(ImportBad, FailsClearlyAndLeavesTheOutputAlone)
{
    const BadCase &c = GetParam();
    const QString in = path(c.file);
    if (QByteArray(c.name) == "truncated session") {
        const QByteArray whole = readAll(sessionFrom(writeVcd("a.vcd", m_samples), "whole.sr"));
        writeAll(in, whole.left(whole.size() / 2));
    } else if (QByteArray(c.name) == "truncated header") {
        writeAll(in, readAll(writeVcd("a.vcd", m_samples)).left(90));
    } else if (QByteArray(c.name).startsWith("session rate")) {
        // A rate of -5 MHz, as a writer with a signed field would store it.
        const quint64 rate = QByteArray(c.name) == "session rate negative" ? quint64(-5000000) : quint64(200e9);
        writeAll(in, kxtest::sessionOf(QByteArray(64, '\x05'), 1,
                                       {QStringLiteral("TCK"), QStringLiteral("TMS"), QStringLiteral("TDI"),
                                        QStringLiteral("TDO")},
                                       rate, {64}));
    } else if (QByteArray(c.name) == "session with too many channels") {
        QStringList names;
        for (int i = 0; i < 5000; ++i)
            names << QStringLiteral("D%1").arg(i);
        writeAll(in, kxtest::sessionOf(QByteArray(4 * 625, '\x55'), 625, names, 1000000, {4 * 625}));
    } else if (QByteArray(c.name) == "session ending in part of a sample") {
        // Two-byte units, and one byte more: libsigrok warns and drops it.
        writeAll(in, kxtest::sessionOf(QByteArray(65, '\x05'), 2,
                                       {QStringLiteral("TCK"), QStringLiteral("TMS"), QStringLiteral("TDI"),
                                        QStringLiteral("TDO"), QStringLiteral("D4"), QStringLiteral("D5"),
                                        QStringLiteral("D6"), QStringLiteral("D7"), QStringLiteral("D8")},
                                       1000000, {65}));
    } else if (QByteArray(c.name) == "too many signals") {
        QByteArray vcd = "$timescale 1 ns $end\n";
        for (int i = 0; i < 5000; ++i)
            vcd += "$var wire 1 s" + QByteArray::number(i) + " n" + QByteArray::number(i) + " $end\n";
        writeAll(in, vcd + "$enddefinitions $end\n#0\n1s0\n#5\n");
    } else if (QByteArray(c.name) == "one long line") {
        writeAll(in, "$timescale 1 ns $end\n$var wire 1 ! tck $end\n$var wire 1 \" tms $end\n$var wire 1 # tdi $end\n"
                     "$var wire 1 $ tdo $end\n$enddefinitions $end\n#0 " +
                         QByteArray(2 << 20, 'x') + "\n#5\n1!\n");
    } else if (QByteArray(c.name) != "missing file") {
        writeAll(in, c.content);
    }
    writeAll(path("out.jtg"), "before");
    const ImportResult r = import(in, path("out.jtg"), QString::fromUtf8(c.map));
    EXPECT_EQ(r.outcome, ImportOutcome::BadInput);
    EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.reason), Qt::CaseInsensitive)) << r.error.toStdString();
    EXPECT_EQ(readAll(path("out.jtg")), QByteArray("before"));
    EXPECT_FALSE(QFile::exists(kx::CaptureMeta::metaPathFor(path("out.jtg"))));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("out.jtg")).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImportBad,
    ::testing::Values(
        BadCase{"missing file", "none.vcd", {}, "", "no such file"},
        BadCase{"missing channel", "m.vcd",
                "$timescale 1 ns $end\n$var wire 1 ! tck $end\n$var wire 1 \" tms $end\n$enddefinitions $end\n#0\n1!\n#5\n",
                "", "no channel is called TDO"},
        BadCase{"unknown channel in the map", "m.vcd",
                "$timescale 1 ns $end\n$var wire 1 ! a $end\n$enddefinitions $end\n#0\n1!\n#5\n",
                "TCK=b,TMS=a,TDI=a,TDO=a", "no logic channel \"b\" for TCK"},
        BadCase{"non-logic dump", "real.vcd",
                "$timescale 1 ns $end\n$var real 64 ! volts $end\n$var wire 8 \" bus $end\n$enddefinitions $end\n"
                "#0\nr1.5 !\nb00001111 \"\n#10\nr2.5 !\n",
                "", "no logic channels"},
        BadCase{"truncated header", "cut.vcd", {}, "", "cut short"},
        BadCase{"truncated session", "cut.sr", {}, "", "cut short"},
        BadCase{"not a logic file", "notes.txt", "just some words\n", "", "neither a sigrok session"},
        BadCase{"names alike but for case", "case.vcd",
                "$timescale 1 ns $end\n$var wire 1 ! tck $end\n$var wire 1 \" TCK $end\n$var wire 1 # tms $end\n"
                "$var wire 1 $ tdi $end\n$var wire 1 % tdo $end\n$enddefinitions $end\n#0\n1!\n0\"\n#5\n",
                "", "channels \"tck\" and \"TCK\""},
        BadCase{"session rate negative", "neg.sr", {}, "", "Hz is outside 1 Hz to 100 GHz"},
        // libsigrok only warns about these, and drops what follows.
        BadCase{"time going back", "back.vcd",
                "$timescale 1 ns $end\n$var wire 1 ! tck $end\n$var wire 1 \" tms $end\n$var wire 1 # tdi $end\n"
                "$var wire 1 $ tdo $end\n$enddefinitions $end\n#0\n1!\n#10\n0!\n#5\n1!\n#20\n",
                "", "time goes back from #10 to #5"},
        // Sizes no capture has, which would keep libsigrok busy for hours.
        BadCase{"time stamp near 2^63", "far.vcd",
                "$timescale 1 ns $end\n$var wire 1 ! tck $end\n$var wire 1 \" tms $end\n$var wire 1 # tdi $end\n"
                "$var wire 1 $ tdo $end\n$enddefinitions $end\n#0\n1!\n#9223372036854775000\n0!\n",
                "", "#9223372036854775000 is beyond 2^44"},
        BadCase{"too many signals", "wide.vcd", {}, "", "more than 4096 signals"},
        BadCase{"one long line", "long.vcd", {}, "", "longer than 1 MiB"},
        BadCase{"session rate too high", "fast.sr", {}, "", "outside 1 Hz to 100 GHz"},
        // Looked at before libsigrok, whose loading costs the square of the channels.
        BadCase{"session with too many channels", "wide.sr", {}, "", "declares 5000 channels; more than 4096"},
        BadCase{"session ending in part of a sample", "part.sr", {}, "", "ends in part of a sample"}),
    [](const auto &info) {
        std::string n = info.param.name;
        for (char &ch : n)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return n;
    });

TEST_F(Import, NeverWritesTheInput)
{
    const QString vcd = writeVcd("a.vcd", m_samples);
    const QByteArray before = readAll(vcd);
    QFile::link(vcd, path("link.jtg"));
    for (const QString &out : {vcd, path("link.jtg")}) {
        const ImportResult r = import(vcd, out);
        EXPECT_EQ(r.outcome, ImportOutcome::OutputFailed) << out.toStdString();
        EXPECT_TRUE(r.error.contains(QStringLiteral("overwrite the input")));
    }
    // Nor through a side file: NAME.jtg.meta of the output is the input.
    writeAll(path("x.jtg.meta"), before);
    EXPECT_EQ(import(path("x.jtg.meta"), path("x.jtg")).outcome, ImportOutcome::OutputFailed);
    EXPECT_EQ(readAll(vcd), before);
}

class CollectLines : public kx::analyzer::LineSink {
public:
    void line(kx::analyzer::LineKind, std::string_view text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

std::vector<std::string> decode(const QString &capture)
{
    CollectLines sink;
    const auto result = kx::analyzer::analyzeCapture(capture, -1, sink);
    EXPECT_EQ(result.outcome, kx::analyzer::AnalysisOutcome::Complete);
    // The first line names the file, which differs by design.
    if (!sink.lines.empty())
        sink.lines.front().replace(0, sink.lines.front().find(':'), "[Analyze] FILE");
    return sink.lines;
}

TEST_F(Import, DecodeOfTheImportEqualsDecodeOfTheOriginal)
{
    writeAll(path("original.jtg"), m_samples);
    const QString sr = sessionFrom(writeVcd("a.vcd", m_samples), "a.sr");
    ASSERT_EQ(import(sr, path("imported.jtg")).outcome, ImportOutcome::Complete);
    const auto original = decode(path("original.jtg"));
    ASSERT_GT(original.size(), 10u);
    EXPECT_EQ(decode(path("imported.jtg")), original);
}

TEST_F(Import, CommandWritesStandardOutputAndFailsWithAStatus)
{
    const QString vcd = writeVcd("a.vcd", m_samples);
    const kxtest::ToolRun toStdout = kxtest::runTool(QStringLiteral(KX_IMPORT_EXE), {vcd, QStringLiteral("-")});
    ASSERT_TRUE(toStdout.finished);
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err.constData();
    EXPECT_EQ(toStdout.out, m_samples);
    EXPECT_TRUE(toStdout.err.contains("sample rate")) << toStdout.err.constData();

    const kxtest::ToolRun bad = kxtest::runTool(QStringLiteral(KX_IMPORT_EXE),
                                                {QStringLiteral("--map"), QStringLiteral("TCK=x,TCK=y"), vcd, path("o.jtg")});
    EXPECT_EQ(bad.exitCode, 2) << "a usage error";
    EXPECT_TRUE(bad.err.startsWith("kestrix-import: --map: TCK is given twice")) << bad.err.constData();
    const kxtest::ToolRun missing =
        kxtest::runTool(QStringLiteral(KX_IMPORT_EXE), {path("none.sr"), path("o.jtg")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_FALSE(QFile::exists(path("o.jtg")));

    // A capture that does not reach standard output is a failure, not a success.
    const kxtest::ToolRun full =
        kxtest::runTool(QStringLiteral(KX_IMPORT_EXE), {vcd, QStringLiteral("-")}, {}, QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.finished);
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_TRUE(full.err.contains("No space left on device")) << full.err.constData();
}

// The way Kestrix's window runs the tool: --report says progress and the
// result as JSON lines, and --map-json hands over channel names exactly,
// where the text form of --map would split them.
TEST_F(Import, ReportModeHandsOverExactNamesAndSaysTheResult)
{
    const QStringList names{QStringLiteral("a,b"), QStringLiteral("TDI=x"), QStringLiteral("-c"),
                            QStringLiteral("d")};
    const QString vcd = path("odd.vcd");
    writeAll(vcd, kxtest::vcdOf(wiresOf(m_samples, {3, 0, 1, 2}), names));
    const QStringList listed = QString::fromUtf8(
        kxtest::runTool(QStringLiteral(KX_IMPORT_EXE), {QStringLiteral("--channels"), vcd}).out).split(u'\n');
    EXPECT_EQ(listed, names + QStringList{QString()}) << "one a line, as spelled";

    kx::ChannelMap map;
    for (int w = 0; w < kx::kWireCount; ++w)
        map.setName(kx::Wire(w), names[(w + 1) % 4]); // TMS is channel 1, ..., TCK channel 0
    const kxtest::ToolRun run = kxtest::runTool(
        QStringLiteral(KX_IMPORT_EXE), {QStringLiteral("--report"), QStringLiteral("--map-json"),
                                        QString::fromUtf8(kx::import::mapJson(map)), QStringLiteral("--"), vcd,
                                        path("odd.jtg")});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(readAll(path("odd.jtg")), m_samples);
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    const kx::import::ReportLine last = kx::import::parseReportLine(lines.last());
    ASSERT_EQ(last.kind, kx::import::ReportLine::Kind::Result) << run.out.constData();
    EXPECT_EQ(last.result.outcome, ImportOutcome::Complete);
    EXPECT_EQ(last.result.inputSamples, m_samples.size());
    EXPECT_EQ(last.result.channels, names);
    for (const QByteArray &line : lines.mid(0, lines.size() - 1))
        EXPECT_EQ(kx::import::parseReportLine(line).kind, kx::import::ReportLine::Kind::Progress) << line.constData();

    // A failure is a result too, with the reason the plain tool prints.
    const kxtest::ToolRun missing = kxtest::runTool(
        QStringLiteral(KX_IMPORT_EXE), {QStringLiteral("--report"), QStringLiteral("--"), path("none.vcd"), path("n.jtg")});
    EXPECT_EQ(missing.exitCode, 2);
    const kx::import::ReportLine failure = kx::import::parseReportLine(missing.out.trimmed());
    EXPECT_EQ(failure.result.outcome, ImportOutcome::BadInput) << missing.out.constData();
    EXPECT_TRUE(failure.result.error.contains(QStringLiteral("no such file"))) << missing.out.constData();
}

// A VCD whose one gap is 2^44 - 1 time units keeps libsigrok making samples
// for hours inside one call that never looks at the cancel flag; SIGTERM
// ends the tool at once all the same, with nothing of it left behind.
TEST_F(Import, CommandEndsAtOnceOnSigtermWhileLibsigrokIsBusy)
{
    writeAll(path("gap.vcd"), "$timescale 1 ns $end\n$var wire 1 ! tck $end\n$var wire 1 \" tms $end\n"
                              "$var wire 1 # tdi $end\n$var wire 1 $ tdo $end\n$enddefinitions $end\n"
                              "#0\n1!\n#17592186044415\n0!\n");
    QDir().mkpath(path("out"));
    writeAll(path("out/mine.txt"), "the user's own\n");

    QProcess tool;
    // Only the changes: the samples it makes meanwhile cost no disk.
    tool.start(QStringLiteral(KX_IMPORT_EXE), {QStringLiteral("--changes"), path("gap.vcd"), path("out/gap.jtg")});
    ASSERT_TRUE(tool.waitForStarted());
    // Busy inside libsigrok, its temporary capture open.
    EXPECT_FALSE(tool.waitForFinished(700)) << tool.readAllStandardError().constData();
    tool.terminate();
    // The gap alone would take hours; the tool gives it 200 ms.
    ASSERT_TRUE(tool.waitForFinished(10000)) << "still busy";
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 130) << tool.readAllStandardError().constData();
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("mine.txt")})
        << "temporaries removed, nothing else touched";
}

} // namespace

namespace {

// TRST and SRST travel in bits 5 and 6 (active low), found by name (nTRST
// too) or by --map, and the capture's .meta says which bit carries each; a
// dump without them leaves those bits low and the .meta silent.
TEST_F(Import, TrstAndSrstTravelInBitsFiveAndSixDeclaredInTheMeta)
{
    QByteArray samples = m_samples;
    for (int k = 0; k < samples.size(); ++k) {
        const bool trstHigh = k < 500 || k >= 700; // a TRST pulse
        const bool srstHigh = k < 900 || k >= 1400;
        samples[k] = char(samples[k] | (trstHigh ? 0x20 : 0) | (srstHigh ? 0x40 : 0));
    }
    struct Case {
        const char *name;
        QStringList wires;
        const char *map;
    } cases[] = {
        {"by name", {"TMS", "TDO", "TDI", "TCK", "nTRST", "srst"}, ""},
        {"by option", {"TMS", "TDO", "TDI", "TCK", "d5", "d6"}, "TRST=d5,SRST=d6"},
    };
    for (const Case &c : cases) {
        writeAll(path("r.vcd"), kxtest::vcdOf(wiresOf(samples, {0, 1, 2, 3, 5, 6}), c.wires));
        const ImportResult r = import(path("r.vcd"), path("r.jtg"), QString::fromUtf8(c.map));
        ASSERT_EQ(r.outcome, ImportOutcome::Complete) << c.name << ": " << r.error.toStdString();
        EXPECT_EQ(readAll(path("r.jtg")), samples) << c.name;
        const kx::CaptureMeta meta = kx::CaptureMeta::load(path("r.jtg"));
        EXPECT_EQ(meta.trstBit, 5) << c.name;
        EXPECT_EQ(meta.srstBit, 6) << c.name;
    }
    const ImportResult plain = import(writeVcd("p.vcd", m_samples), path("p.jtg"));
    ASSERT_EQ(plain.outcome, ImportOutcome::Complete) << plain.error.toStdString();
    EXPECT_EQ(readAll(path("p.jtg")), m_samples);
    EXPECT_FALSE(kx::CaptureMeta::load(path("p.jtg")).trstBit);
    // A line named in the map must be there.
    EXPECT_EQ(import(writeVcd("q.vcd", m_samples), path("q.jtg"), QStringLiteral("TRST=nothere")).outcome,
              ImportOutcome::BadInput);
}

// A reduction to changes keeps TRST and SRST edges where they are carried:
// a reset pulse while the JTAG wires rest would otherwise vanish from the
// capture and its decode. Checked against a reduction by brute force.
TEST_F(Import, ChangesKeepTrstAndSrstEdgesWhereTheyAreCarried)
{
    QByteArray samples(4000, '\0');
    for (int k = 0; k < samples.size(); ++k) {
        const bool busy = k >= 2000 && k < 2600; // the JTAG wires move only here
        const char wires = busy ? m_samples[k % m_samples.size()] : char(0x02);
        const bool trstHigh = !(k >= 300 && k < 340) && !(k == 2100); // one pulse at rest, one mid-traffic
        const bool srstHigh = !(k >= 1000 && k < 1001);                // one sample long
        samples[k] = char(wires | (trstHigh ? 0x20 : 0) | (srstHigh ? 0x40 : 0));
    }
    QByteArray expected;
    std::vector<qint64> origins;
    for (int k = 0; k < samples.size(); ++k)
        if (k == 0 || ((samples[k] ^ samples[k - 1]) & 0x6F)) {
            expected += samples[k];
            origins.push_back(k);
        }
    writeAll(path("r.vcd"), kxtest::vcdOf(wiresOf(samples, {0, 1, 2, 3, 5, 6}),
                                          {"TMS", "TDO", "TDI", "TCK", "TRST", "SRST"}));
    for (const QString &in : {path("r.vcd"), sessionFrom(path("r.vcd"), "r.sr")}) {
        const ImportResult r = import(in, path("r.jtg"), {}, true);
        ASSERT_EQ(r.outcome, ImportOutcome::Complete) << r.error.toStdString();
        EXPECT_EQ(readAll(path("r.jtg")), expected) << in.toStdString();
        kx::OriginMap map;
        ASSERT_TRUE(map.load(path("r.jtg"), expected.size()));
        for (std::size_t k = 0; k < origins.size(); ++k)
            ASSERT_EQ(map.originOf(qint64(k)), origins[k]) << k;
    }
    // Without the lines the reduction is the JTAG wires' alone, as before.
    writeAll(path("w.vcd"), kxtest::vcdOf(wiresOf(samples, {0, 1, 2, 3}), {"TMS", "TDO", "TDI", "TCK"}));
    ASSERT_EQ(import(path("w.vcd"), path("w.jtg"), {}, true).outcome, ImportOutcome::Complete);
    const QByteArray plain = readAll(path("w.jtg"));
    for (const char c : plain)
        ASSERT_EQ(c & 0x60, 0);
    EXPECT_LT(plain.size(), expected.size() - 4);
}

} // namespace
