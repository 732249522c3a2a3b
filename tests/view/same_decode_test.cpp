// The analyzer window's rows against kestrix-analyze's lines on the same
// capture and .meta: the window builds its decode from the .meta the way the
// CLI does, so the two never disagree.
#include "bitbang_server.h"
#include "openocd_run.h"
#include "traffic.h"
#include "view/decode_index.h"
#include "view/decode_note.h"
#include "view/idcode_text.h"
#include "view/side_data.h"

#include "analyzer/capture_analysis.h"
#include "analyzer/scan_lines.h"
#include "core/capture_meta.h"
#include "core/sample_bits.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using kx::view::ScanRow;

class CollectingSink : public kx::analyzer::LineSink {
public:
    void line(kx::analyzer::LineKind, std::string_view text) override
    {
        lines << QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    QStringList lines;
};

struct SameCase {
    const char *name;
    QByteArray capture;
    QByteArray meta;        // the .meta beside it, empty for none
    int expectedResets;     // the resets both must show: a TRST's only through the .meta
    bool cjtag = false;
    const char *shows = ""; // a part of a line both must show
};

constexpr std::uint8_t kTrst = kx::sample::kTrst;
constexpr std::uint8_t kSrst = kx::sample::kSrst;

// Idle traffic long enough to cross several of the index's chunks.
kxtest::JtagScript longIdle(kxtest::JtagScript s) { return s.idle(int(kx::view::DecodeIndex::kChunk)); }

// TRST held low across a chunk boundary in the middle of a DR scan, SRST
// pulsed: the reset is the TRST's, which the window only sees from the .meta.
QByteArray trstCapture()
{
    kxtest::JtagScript s;
    s.reset().scan(true, 0xE, 4).scan(false, 0, 32, 0x3BA00477);
    s.idle(int(kx::view::DecodeIndex::kChunk / 2));
    const qsizetype dr = s.samples.size();
    s.scan(false, 0xA5A5, 16, 0x1234);
    s = longIdle(s);
    s.idle(200).scan(true, 0x1FA, 9).scan(false, 0x1, 36, 0x9).idle(40);
    QByteArray bytes = s.samples;
    for (char &c : bytes)
        c = char(std::uint8_t(c) | kTrst | kSrst);
    const qsizetype low = dr + 10;                  // inside the 16-bit DR scan
    const qsizetype high = low + kx::view::DecodeIndex::kChunk + 300; // past a checkpoint
    for (qsizetype i = low; i < high; ++i)
        bytes[i] = char(std::uint8_t(bytes[i]) & ~kTrst);
    for (qsizetype i = high + 50; i < high + 90; ++i)
        bytes[i] = char(std::uint8_t(bytes[i]) & ~kSrst);
    return bytes;
}

// A gap mark in the middle of a scan: the scan is dropped, the state unknown.
QByteArray gapCapture()
{
    kxtest::JtagScript s;
    s.reset().scan(true, 0x2, 4);
    s = longIdle(s);
    const qsizetype mark = s.samples.size() + 12;
    s.scan(false, 0xFFFF, 16).idle(10).reset().scan(false, 0x5, 8, 0x6).idle(10);
    QByteArray bytes = s.samples;
    bytes[mark] = char(std::uint8_t(bytes[mark]) | kx::sample::kGap);
    return bytes;
}

// TCK at rest before the first edge: Run-Test/Idle is assumed, no reset seen.
QByteArray restingCapture()
{
    kxtest::JtagScript s;
    s.samples = QByteArray(40, char(0));
    s.scan(true, 0xE, 4).scan(false, 0, 32, 0x4BA00477).idle(20);
    return s.samples;
}

// Four TMS edges while TCK is high, repeatedly: a cJTAG escape.
QByteArray cjtagCapture()
{
    kxtest::JtagScript s;
    s.reset().scan(true, 0xE, 4);
    for (int i = 0; i < 3; ++i) {
        for (const char tms : {0, 1, 0, 1, 0})
            s.samples.append(char(kx::sample::kTck | tms));
        s.idle(30);
    }
    s.scan(false, 0, 32, 0x1).idle(10);
    return s.samples;
}

// The chain read after a reset in the first chunk, its instructions loaded
// chunks later: a stretch decoded from a later checkpoint splits its scans
// per device as the whole decode does.
QByteArray chainAcrossChunks()
{
    kxtest::JtagScript s;
    s.reset().scan(false, ~std::uint64_t(0), 64, 0x064140414BA00477).scan(true, 0x1FF, 9, 0x011);
    s = longIdle(s);
    s.scan(true, 0x1FA, 9, 0x011).scan(false, 0x5, 36, 0x3);
    s = longIdle(s);
    s.scan(true, 0x1FE, 9, 0x011).scan(false, 0, 33, 0x4BA00477 << 1).idle(20);
    return s.samples;
}

std::vector<SameCase> cases()
{
    return {
        {"ChainAcrossChunks", chainAcrossChunks(), "", 0, false, " dev0 DPACC (0xA), dev1 BYPASS (0x1F)"},
        {"TrstFromMeta", trstCapture(), "trst=5\nsrst=6\nchain=4,5\nsample_rate_hz=1000000\n", 1},
        {"GapBitFromMeta", gapCapture(), "gap_bit=1\ngap_window=4\n", 0},
        {"RestingStart", restingCapture(), "", 0},
        {"Cjtag", cjtagCapture(), "", 0, true},
    };
}

class SameDecode : public ::testing::TestWithParam<SameCase> {
protected:
    QString write(const SameCase &c)
    {
        const QString path = dir.filePath(QStringLiteral("capture.jtg"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.capture);
        f.close();
        if (!c.meta.isEmpty()) {
            QFile m(kx::CaptureMeta::metaPathFor(path));
            EXPECT_TRUE(m.open(QIODevice::WriteOnly));
            m.write(c.meta);
        }
        return path;
    }
    QTemporaryDir dir;
};

// What kestrix-analyze prints, the way its main() configures it.
QStringList cliLines(const QString &path)
{
    kx::analyzer::AnalysisOptions options;
    kx::analyzer::applyCaptureMeta(kx::CaptureMeta::load(path), options);
    CollectingSink sink;
    EXPECT_EQ(kx::analyzer::analyzeCapture(path, -1, sink, options).outcome, kx::analyzer::AnalysisOutcome::Complete);
    return sink.lines;
}

QStringList rowLinesOf(const QStringList &lines, bool withDevices = false)
{
    static const QRegularExpression kDevices(QStringLiteral(" dev0 .*$"));
    QStringList rows;
    for (QString l : lines) {
        if (!l.startsWith(u"[IR] ") && !l.startsWith(u"[DR] ") && !l.startsWith(u"[Reset] "))
            continue;
        rows << (withDevices ? l : l.remove(kDevices));
    }
    return rows;
}

// The same line from the window's row; withDevices adds each device's
// share as the CLI prints it after the scan.
QString windowLine(const ScanRow &r, bool withDevices = false)
{
    if (r.kind == ScanRow::Kind::Reset)
        return QStringLiteral("[Reset] sample %1").arg(r.first);
    const QString line = QStringLiteral("%1 %2 bits TDI=0x%3 TDO=0x%4 samples %5-%6")
                             .arg(r.kind == ScanRow::Kind::Ir ? QStringLiteral("[IR]") : QStringLiteral("[DR]"))
                             .arg(r.bits)
                             .arg(QString::fromStdString(r.tdi), QString::fromStdString(r.tdo))
                             .arg(r.first)
                             .arg(r.last);
    return withDevices ? line + QString::fromStdString(r.devicesText) : line;
}

// The rows the window lists, its index fed in pieces as its follower feeds it.
QStringList windowLines(const QByteArray &capture, const kx::analyzer::DecoderOptions &options,
                        kx::view::DecodeIndex &index, bool withDevices = false,
                        std::vector<ScanRow> *rows = nullptr)
{
    index.setOptions(options);
    kx::view::SummaryIndex summary;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(capture.constData());
    index.check(0, bytes, std::size_t(capture.size())); // the summary pass runs first
    for (qsizetype at = 0; at < capture.size(); at += 10007) {
        const auto n = std::size_t(std::min<qsizetype>(10007, capture.size() - at));
        summary.append(bytes + at, n);
        index.append(bytes + at, n, summary);
    }
    const kx::view::BufferReader reader(capture);
    QStringList lines;
    constexpr std::int64_t kChunk = kx::view::DecodeIndex::kChunk;
    for (std::int64_t from = 0; from < index.length(); from += kChunk) {
        const auto stretch = index.decode(reader, from, from + kChunk, false, false);
        for (const ScanRow &r : stretch.rows)
            if (r.row >= 0 && r.kind != ScanRow::Kind::Open && r.last - 1 >= from && r.last - 1 < from + kChunk) {
                lines << windowLine(r, withDevices);
                if (rows)
                    rows->push_back(r);
            }
    }
    return lines;
}

TEST_P(SameDecode, WindowRowsAreTheCliLines)
{
    const SameCase &c = GetParam();
    const QString path = write(c);
    const QStringList cli = cliLines(path);

    // The window: its side data, its index fed in pieces, its rows.
    const kx::view::SideData side = kx::view::loadSideData(path, c.capture.size());
    kx::view::DecodeIndex index;
    index.setGivenChain(side.chain);
    const QStringList window = windowLines(c.capture, side.decoder, index, true);

    const QStringList expected = rowLinesOf(cli, true);
    EXPECT_EQ(window, expected) << cli.join(u'\n').toStdString();
    EXPECT_EQ(index.rowCount(), expected.size());
    EXPECT_EQ(expected.filter(QStringLiteral("[Reset]")).size(), c.expectedResets);
    if (*c.shows) {
        EXPECT_FALSE(expected.filter(QString::fromUtf8(c.shows)).isEmpty()) << cli.join(u'\n').toStdString();
    }
    const QStringList warnings = cli.filter(QStringLiteral("[Warning]"));
    EXPECT_EQ(kx::view::decodeNote(index.findings()), warnings.isEmpty() ? QString() : warnings.first());
    EXPECT_EQ(index.withheld(), c.cjtag);
    if (c.cjtag) {
        EXPECT_TRUE(expected.isEmpty());
        EXPECT_FALSE(warnings.isEmpty());
    } else {
        EXPECT_FALSE(expected.isEmpty());
    }
    if (!c.meta.isEmpty()) {
        // Without its .meta the same capture decodes otherwise: the case shows the .meta at work.
        kx::view::DecodeIndex plain;
        EXPECT_NE(windowLines(c.capture, {}, plain), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, SameDecode, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// OpenOCD 0.12 autoprobes a modelled three-device chain (an ARM JTAG-DP
// nearest TDO, a BYPASS-only TAP, an STM32 boundary-scan TAP), then loads
// instructions by name and reads an IDCODE through the IDCODE instruction.
struct ChainSession {
    QByteArray capture;
    QByteArray afterInit; // from where OpenOCD rests after its init, TCK at rest before it
    QString printed;
};

ChainSession openOcdChainSession(const QTemporaryDir &dir)
{
    using namespace kxtest::jtag;
    JtagChain chain = threeDeviceChain();
    BitbangServer server(chain, dir.filePath(QStringLiteral("rbb.sock")));
    const OpenOcdRun run = runOpenOcd(server.socketPath(),
                                      {"init", "irscan auto0.tap 0xA", "drscan auto0.tap 35 0x2468ACE",
                                       "irscan auto2.tap 0x1", "drscan auto2.tap 32 0", "irscan auto0.tap 0xE",
                                       "drscan auto0.tap 32 0", "shutdown"});
    server.wait();
    ChainSession session;
    session.printed = run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    const std::vector<std::uint8_t> &samples = server.capture();
    session.capture = QByteArray(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size()));
    // The first IR scan of the commands loads DPACC into device 0: cut past
    // the edge into Run-Test/Idle after the scan before it, and stand in
    // the samples a running analyzer takes meanwhile.
    const auto &scans = chain.scans();
    std::size_t first = 1;
    while (first < scans.size() && !(scans[first].ir && scans[first].instructions[0] == 0xA))
        ++first;
    EXPECT_LT(first, scans.size());
    if (first >= scans.size())
        return session;
    auto cut = static_cast<qsizetype>(scans[first - 1].updateSample);
    while (cut < session.capture.size() && (session.capture[cut] & kx::sample::kTck) == 0)
        ++cut;
    while (cut < session.capture.size() && (session.capture[cut] & kx::sample::kTck) != 0)
        ++cut;
    session.afterInit = QByteArray(40, session.capture[cut]) + session.capture.mid(cut);
    return session;
}

// The window names the chain's devices and each scan's instructions as
// kestrix-analyze does on the same file: from the chain read and the IR
// length check OpenOCD makes, and from a chain= the user gave in the .meta
// for a capture that begins after them, where nothing else tells the chain.
TEST(SameDecodeChain, WindowNamesTheDevicesAndInstructionsTheCliNames)
{
    if (kxtest::jtag::openOcdProgram().isEmpty())
        GTEST_SKIP() << "openocd is not installed (scripts/install-deps installs it)";
    QTemporaryDir dir;
    const ChainSession session = openOcdChainSession(dir);
    ASSERT_FALSE(session.afterInit.isEmpty()) << session.printed.toStdString();
    struct Case {
        const char *name;
        QByteArray capture;
        QByteArray meta;
        const char *dpacc; // the shares of the IR scan that loads DPACC
    } cases[] = {
        {"autoprobed", session.capture, kxtest::jtag::kResetMeta, " dev0 DPACC (0xA), dev1 BYPASS (0x1F), dev2 BYPASS (0x1F)"},
        // Lengths alone name no part: the code stands for the instruction.
        {"given in the .meta", session.afterInit, "chain=4,5,5\n", " dev0 0xA, dev1 BYPASS (0x1F), dev2 BYPASS (0x1F)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("chain.jtg"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.capture);
        f.close();
        QFile m(kx::CaptureMeta::metaPathFor(path));
        ASSERT_TRUE(m.open(QIODevice::WriteOnly | QIODevice::Truncate));
        m.write(c.meta);
        m.close();
        const QStringList cli = cliLines(path);

        const kx::view::SideData side = kx::view::loadSideData(path, c.capture.size());
        kx::view::DecodeIndex index;
        index.setGivenChain(side.chain);
        std::vector<ScanRow> rows;
        const QStringList window = windowLines(c.capture, side.decoder, index, true, &rows);
        // The window keeps a long value's last digits only.
        QStringList expected = rowLinesOf(cli, true);
        static const QRegularExpression kLong(QStringLiteral("=0x([0-9A-F]{129,})"));
        for (QString &line : expected)
            for (auto m = kLong.match(line); m.hasMatch(); m = kLong.match(line))
                line.replace(m.capturedStart(1), m.capturedLength(1),
                             QStringLiteral("…") + m.captured(1).right(int(kx::view::DecodeIndex::kHexDigitsKept)));
        EXPECT_EQ(window, expected) << cli.join(u'\n').toStdString();
        EXPECT_FALSE(expected.filter(QString::fromLatin1(c.dpacc)).isEmpty()) << cli.join(u'\n').toStdString();

        // The same devices: the CLI's OpenOCD lines from the window's chain.
        QStringList declared;
        const auto &taps = index.chain().taps();
        for (std::size_t d = 0; d < taps.size(); ++d) {
            std::string line;
            kx::analyzer::appendOpenOcdLine(line, int(d), taps[d]);
            declared << QString::fromStdString(line);
        }
        ASSERT_EQ(taps.size(), 3u);
        if (!side.chain.empty()) {
            EXPECT_TRUE(cli.filter(QStringLiteral("[OpenOCD]")).isEmpty()); // the CLI says nothing it was told
            EXPECT_EQ(taps[0].irLength + taps[1].irLength + taps[2].irLength, 14);
        } else {
            EXPECT_EQ(declared, cli.filter(QStringLiteral("[OpenOCD]")));
            EXPECT_EQ(taps[0].idcode.value, kxtest::jtag::kArmDp);
            EXPECT_EQ(taps[2].idcode.value, kxtest::jtag::kStm32Bscan);
        }

        // An IDCODE read through the IDCODE instruction: the same words.
        QStringList cliIdcodes, windowIdcodes;
        for (const QString &l : cli.filter(QStringLiteral("[IDCODE] device ")))
            cliIdcodes << l;
        for (const ScanRow &r : rows)
            for (const kx::view::DeviceShare &d : r.devices)
                if (d.idcode)
                    windowIdcodes << QStringLiteral("[IDCODE] device %1: %2")
                                         .arg(d.device)
                                         .arg(QStringLiteral("0x") + kx::view::idcodeText(d.idcodeValue).mid(7));
        if (side.chain.empty()) {
            ASSERT_FALSE(windowIdcodes.isEmpty());
        }
        for (const QString &w : windowIdcodes)
            EXPECT_TRUE(cliIdcodes.contains(w)) << w.toStdString() << "\n" << cliIdcodes.join(u'\n').toStdString();
    }
}

} // namespace
