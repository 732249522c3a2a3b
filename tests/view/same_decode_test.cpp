// The analyzer window's rows against kestrix-analyze's lines on the same
// capture and .meta: the window builds its decode from the .meta the way the
// CLI does, so the two never disagree.
#include "traffic.h"
#include "view/decode_index.h"
#include "view/decode_note.h"
#include "view/side_data.h"

#include "analyzer/capture_analysis.h"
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

std::vector<SameCase> cases()
{
    return {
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

QStringList rowLinesOf(const QStringList &lines)
{
    static const QRegularExpression kDevices(QStringLiteral(" dev0 .*$"));
    QStringList rows;
    for (QString l : lines) {
        if (!l.startsWith(u"[IR] ") && !l.startsWith(u"[DR] ") && !l.startsWith(u"[Reset] "))
            continue;
        rows << l.remove(kDevices);
    }
    return rows;
}

QString windowLine(const ScanRow &r)
{
    if (r.kind == ScanRow::Kind::Reset)
        return QStringLiteral("[Reset] sample %1").arg(r.first);
    return QStringLiteral("%1 %2 bits TDI=0x%3 TDO=0x%4 samples %5-%6")
        .arg(r.kind == ScanRow::Kind::Ir ? QStringLiteral("[IR]") : QStringLiteral("[DR]"))
        .arg(r.bits)
        .arg(QString::fromStdString(r.tdi), QString::fromStdString(r.tdo))
        .arg(r.first)
        .arg(r.last);
}

// The rows the window lists, its index fed in pieces as its follower feeds it.
QStringList windowLines(const QByteArray &capture, const kx::analyzer::DecoderOptions &options,
                        kx::view::DecodeIndex &index)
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
            if (r.row >= 0 && r.kind != ScanRow::Kind::Open && r.last - 1 >= from && r.last - 1 < from + kChunk)
                lines << windowLine(r);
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
    const QStringList window = windowLines(c.capture, side.decoder, index);

    const QStringList expected = rowLinesOf(cli);
    EXPECT_EQ(window, expected) << cli.join(u'\n').toStdString();
    EXPECT_EQ(index.rowCount(), expected.size());
    EXPECT_EQ(expected.filter(QStringLiteral("[Reset]")).size(), c.expectedResets);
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

} // namespace
