#include "capture_builder.h"
#include "capture_folder.h"
#include "capture_fixtures.h"

#include "analyzer/capture_analysis.h"
#include "analyzer/jtag_decoder.h"
#include "analyzer/log_lines.h"
#include "analyzer/scan_lines.h"
#include "tap/tap_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using namespace kx::analyzer;
using kxtest::CaptureBuilder;

class CollectingSink : public LineSink {
public:
    void line(LineKind, std::string_view text) override
    {
        lines << QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    QStringList lines;
};

// The fixtures were written from Test-Logic-Reset.
AnalysisOptions fromReset()
{
    AnalysisOptions options;
    options.startsInReset = true;
    return options;
}

// Every event the decoder reports, as text, states included.
class RecordingListener : public DecoderListener {
public:
    void onStateChange(std::int64_t sample, int state) override { add(appendStateLine, sample, state); }
    void onScan(const ScanView &scan) override
    {
        add([](std::string &t, const ScanView &s) { appendScanLine(t, s); }, scan);
    }
    void onReset(std::int64_t sample) override { add(appendResetLine, sample); }
    void onUnfinished(const ScanView &scan) override
    {
        add([](std::string &t, const ScanView &s) { appendUnfinishedLine(t, s); }, scan);
    }
    void onStateKnown(std::int64_t sample, int) override { add(appendUnknownLine, sample); }
    QStringList lines;

private:
    template <typename F, typename... A> void add(F f, A... a)
    {
        std::string text;
        f(text, a...);
        lines << QString::fromStdString(text);
    }
};

QStringList decodeInPieces(const QByteArray &capture, int piece)
{
    RecordingListener listener;
    JtagDecoder decoder(listener, true);
    const auto *data = reinterpret_cast<const std::uint8_t *>(capture.constData());
    for (qsizetype at = 0; at < capture.size(); at += piece)
        decoder.feed(data + at, std::size_t(std::min<qsizetype>(piece, capture.size() - at)));
    decoder.finish();
    return listener.lines;
}

// TCK toggling at random, TMS mostly low so that long scans occur.
QByteArray randomCapture(qsizetype samples)
{
    std::mt19937 rng(7);
    std::bernoulli_distribution tckFlip(0.5), tmsHigh(0.25), bit(0.5);
    QByteArray out(samples, Qt::Uninitialized);
    bool tck = false;
    for (qsizetype i = 0; i < samples; ++i) {
        if (tckFlip(rng))
            tck = !tck;
        out[i] = char((tck ? CaptureBuilder::kTck : 0) | (tmsHigh(rng) ? CaptureBuilder::kTms : 0) |
                      (bit(rng) ? CaptureBuilder::kTdi : 0) | (bit(rng) ? CaptureBuilder::kTdo : 0) |
                      (rng() & 0xF0));
    }
    return out;
}

class AnalyzerTest : public kxtest::CaptureFolderTest {};

class FixtureTest : public AnalyzerTest, public ::testing::WithParamInterface<kxtest::Fixture> {};

TEST_P(FixtureTest, GivesItsLines)
{
    CollectingSink sink;
    const AnalysisResult result = analyzeCapture(write(GetParam().capture), -1, sink, fromReset());
    EXPECT_EQ(result.outcome, AnalysisOutcome::Complete) << result.error.toStdString();
    EXPECT_EQ(sink.lines, GetParam().lines) << sink.lines.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Captures, FixtureTest, ::testing::ValuesIn(kxtest::fixtures()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DecoderStreaming, PiecesOfAnySizeGiveTheSameEvents)
{
    const QByteArray capture = randomCapture(20000);
    const QStringList whole = decodeInPieces(capture, int(capture.size()));
    ASSERT_GT(whole.filter(QStringLiteral("[DR]")).size(), 10);
    for (int piece : {1, 3, 64, 4097})
        EXPECT_EQ(decodeInPieces(capture, piece), whole) << "pieces of " << piece;
}

// Every event with every field a listener is given, resets' ends included.
class EventLog : public DecoderListener {
public:
    void onStateChange(std::int64_t sample, int state) override
    {
        events << QStringLiteral("state %1 %2").arg(sample).arg(state);
    }
    void onScan(const ScanView &scan) override { events << describe(QStringLiteral("scan"), scan); }
    void onReset(std::int64_t sample) override { events << QStringLiteral("reset %1").arg(sample); }
    void onUnfinished(const ScanView &scan) override { events << describe(QStringLiteral("open"), scan); }
    void onResetEnd(std::int64_t first, std::int64_t last) override
    {
        events << QStringLiteral("reset end %1 %2").arg(first).arg(last);
    }
    static QString describe(const QString &what, const ScanView &scan)
    {
        std::string tdi, tdo;
        appendHex(tdi, scan.tdi, scan.bits);
        appendHex(tdo, scan.tdo, scan.bits);
        return QStringLiteral("%1 %2 %3 bits %4 %5 samples %6-%7 shifts %8-%9 update %10")
            .arg(what, scan.kind == ScanKind::IR ? u"IR" : u"DR")
            .arg(scan.bits)
            .arg(QString::fromStdString(tdi), QString::fromStdString(tdo))
            .arg(scan.first)
            .arg(scan.last)
            .arg(scan.firstShift)
            .arg(scan.lastShift)
            .arg(scan.update);
    }
    QStringList events;
};

// The TAP walked one sample at a time, as plainly as it can be written, from
// Test-Logic-Reset: what the decoder's tables must agree with.
QStringList referenceWalk(const QByteArray &capture)
{
    EventLog log;
    int state = kx::tap::TestLogicReset;
    bool tckBefore = true, inScan = false;
    ScanKind kind = ScanKind::DR;
    std::vector<bool> tdi, tdo;
    std::int64_t firstShift = 0, lastShift = 0, resetFirst = 0, resetLast = 0;
    const auto view = [&](std::int64_t last, bool complete, std::vector<std::uint64_t> &inWords,
                          std::vector<std::uint64_t> &outWords) {
        inWords.assign(tdi.size() / 64 + 1, 0);
        outWords.assign(tdi.size() / 64 + 1, 0);
        for (std::size_t b = 0; b < tdi.size(); ++b) {
            inWords[b / 64] |= std::uint64_t(tdi[b]) << (b % 64);
            outWords[b / 64] |= std::uint64_t(tdo[b]) << (b % 64);
        }
        ScanView scan;
        scan.kind = kind;
        scan.bits = std::int64_t(tdi.size());
        scan.first = firstShift ? firstShift : last;
        scan.last = last;
        scan.firstShift = firstShift;
        scan.lastShift = lastShift;
        scan.update = complete ? last : 0;
        scan.complete = complete;
        scan.tdi = inWords.data();
        scan.tdo = outWords.data();
        return scan;
    };
    std::vector<std::uint64_t> inWords, outWords;
    for (qsizetype i = 0; i < capture.size(); ++i) {
        const auto levels = std::uint8_t(capture[i]);
        const std::int64_t sample = i + 1;
        const bool tck = levels & CaptureBuilder::kTck;
        const bool edge = tck && !tckBefore;
        tckBefore = tck;
        if (!edge)
            continue;
        const int next = kx::tap::transition(state, levels & CaptureBuilder::kTms).next;
        if (state == kx::tap::ShiftDR || state == kx::tap::ShiftIR) {
            tdi.push_back(levels & CaptureBuilder::kTdi);
            tdo.push_back(levels & CaptureBuilder::kTdo);
            firstShift = firstShift ? firstShift : sample;
            lastShift = sample;
        }
        if (state == kx::tap::TestLogicReset && next == kx::tap::TestLogicReset)
            resetLast = sample;
        if (state == kx::tap::TestLogicReset && next != kx::tap::TestLogicReset && resetFirst) {
            log.onResetEnd(resetFirst, resetLast);
            resetFirst = resetLast = 0;
        }
        if (next != state)
            log.onStateChange(sample, next);
        if (next != state && (next == kx::tap::CaptureDR || next == kx::tap::CaptureIR)) {
            inScan = true;
            kind = next == kx::tap::CaptureIR ? ScanKind::IR : ScanKind::DR;
            tdi.clear();
            tdo.clear();
            firstShift = lastShift = 0;
        }
        if (next != state && (next == kx::tap::UpdateDR || next == kx::tap::UpdateIR)) {
            log.onScan(view(sample, true, inWords, outWords));
            inScan = false;
            tdi.clear();
            tdo.clear();
            firstShift = lastShift = 0;
        }
        if (next == kx::tap::TestLogicReset && state != kx::tap::TestLogicReset) {
            log.onReset(sample);
            resetFirst = resetLast = sample;
        }
        state = next;
    }
    if (resetFirst)
        log.onResetEnd(resetFirst, resetLast);
    if (inScan)
        log.onUnfinished(view(capture.size(), false, inWords, outWords));
    return log.events;
}

QStringList decodedEvents(const QByteArray &capture, qsizetype piece, bool states = true,
                          kx::analyzer::LaneWidth width = kx::analyzer::LaneWidth::Best)
{
    EventLog log;
    DecoderOptions options{states, false, true};
    options.laneWidth = width;
    JtagDecoder decoder(log, options);
    const auto *data = reinterpret_cast<const std::uint8_t *>(capture.constData());
    for (qsizetype at = 0; at < capture.size(); at += piece)
        decoder.feed(data + at, std::size_t(std::min<qsizetype>(piece, capture.size() - at)));
    decoder.finish();
    return log.events;
}

// A sample at each TCK level, as a sniffer that samples on every TCK change
// sends them, or several per level; TMS mostly low so that scans run long,
// with now and then a stretch of TMS high that resets.
QByteArray clockedCapture(int samplesPerLevel, qsizetype cycles, unsigned seed, double tmsHighChance = 0.2,
                          bool jitter = false, bool lowLevelsDiffer = false)
{
    std::mt19937 rng(seed);
    std::bernoulli_distribution tmsHigh(tmsHighChance), bit(0.5), resetNow(0.002), longer(0.3);
    QByteArray out;
    int resetLeft = 0;
    for (qsizetype c = 0; c < cycles; ++c) {
        if (resetNow(rng))
            resetLeft = 6;
        const bool tms = resetLeft > 0 ? (--resetLeft, true) : tmsHigh(rng);
        const char levels = char((tms ? CaptureBuilder::kTms : 0) | (bit(rng) ? CaptureBuilder::kTdi : 0) |
                                 (bit(rng) ? CaptureBuilder::kTdo : 0));
        for (int level = 0; level < 2; ++level)
            for (int k = 0, n = samplesPerLevel + (jitter && longer(rng) ? 1 : 0); k < n; ++k)
                out += level ? char(levels | CaptureBuilder::kTck)
                             : char(lowLevelsDiffer ? levels ^ (CaptureBuilder::kTdi | CaptureBuilder::kTdo) : levels);
    }
    return out;
}

TEST(DecoderWalk, EveryLaneWidthAgreesWithAPlainWalkOfTheTap)
{
    // Long scans and idle stretches, where the decoder takes 64 samples a
    // step: on a regular clock (TDI and TDO other while TCK is low, where
    // they do not count), a slower one and one whose levels vary in length,
    // one that ends in a scan, cut anywhere; with and without the state
    // lines, which make every change an event.
    using kx::analyzer::LaneWidth;
    const struct {
        const char *name;
        QByteArray capture;
    } captures[] = {
        {"long scans, a sample per level", clockedCapture(1, 30000, 5, 0.01, false, true)},
        {"long scans, high first", clockedCapture(1, 30000, 6, 0.01, false, true).mid(1)},
        {"ends in a long scan", [] {
             // ... at a multiple of 64 samples, so that its last bits are
             // taken in a step of 64 when the pieces are too.
             QByteArray capture = clockedCapture(1, 8000, 9, 0.01) + CaptureBuilder()
                                                                     .tms("111110100")
                                                                     .shift(0x5A5A5A5A5A5A5A5Aull, 0x0123456789ABCDEFull, 64, false)
                                                                     .shift(~0ull, 0, 64, false)
                                                                     .bytes();
             while (capture.size() % 64 != 0)
                 capture += CaptureBuilder().shift(1, 0, 1, false).bytes();
             return capture;
         }()},
        {"long scans, two samples per level", clockedCapture(2, 15000, 7, 0.01)},
        {"long scans, levels of varying length", clockedCapture(1, 20000, 8, 0.01, true)},
    };
    for (const auto &c : captures) {
        const QStringList expected = referenceWalk(c.capture);
        ASSERT_GT(expected.filter(QStringLiteral("scan DR")).size(), 5) << c.name;
        QStringList noStates;
        for (const QString &event : expected)
            if (!event.startsWith(QStringLiteral("state ")))
                noStates << event;
        for (const LaneWidth width : {LaneWidth::Best, LaneWidth::Plain, LaneWidth::Sse2, LaneWidth::Avx2}) {
            if (!JtagDecoder::hasLaneWidth(width))
                continue;
            for (const qsizetype piece : {c.capture.size(), qsizetype(63), qsizetype(64), qsizetype(100), qsizetype(4099)}) {
                EXPECT_EQ(decodedEvents(c.capture, piece, true, width), expected)
                    << c.name << ", width " << int(width) << ", pieces of " << piece;
                EXPECT_EQ(decodedEvents(c.capture, piece, false, width), noStates)
                    << c.name << ", width " << int(width) << ", pieces of " << piece << ", no states";
            }
        }
    }
}

TEST(DecoderWalk, AgreesWithAPlainWalkOfTheTap)
{
    const struct {
        const char *name;
        QByteArray capture;
    } captures[] = {
        {"TCK at random", randomCapture(40000)},
        {"a sample per level", clockedCapture(1, 20000, 1)},
        {"a sample per level, high first", clockedCapture(1, 20000, 2).mid(1)},
        {"three samples per level", clockedCapture(3, 8000, 3)},
        {"a slow clock", clockedCapture(11, 3000, 4)},
    };
    for (const auto &c : captures) {
        const QStringList expected = referenceWalk(c.capture);
        ASSERT_GT(expected.filter(QStringLiteral("scan DR")).size(), 20) << c.name;
        for (const qsizetype piece : {c.capture.size(), qsizetype(1), qsizetype(15), qsizetype(16),
                                      qsizetype(17), qsizetype(4099)})
            EXPECT_EQ(decodedEvents(c.capture, piece), expected) << c.name << ", pieces of " << piece;
    }
}

TEST_F(AnalyzerTest, FileLongerThanOneReadPieceDecodesAcrossTheSeams)
{
    const QByteArray capture = randomCapture(3 * 1024 * 1024 + 17);
    CollectingSink sink;
    AnalysisOptions options;
    options.states = true;
    options.checks = false; // the noise reads as cJTAG
    ASSERT_EQ(analyzeCapture(write(capture), -1, sink, options).outcome, AnalysisOutcome::Complete);
    QStringList events = sink.lines.mid(1, sink.lines.size() - 2);
    // The chain lines and the scans' per-device parts come from the
    // analysis, not the decoder.
    events.removeIf([](const QString &l) {
        return l.startsWith(u"[Chain]") || l.startsWith(u"[IDCODE]") || l.startsWith(u"[OpenOCD]");
    });
    static const QRegularExpression kDevices(QStringLiteral(" dev0 .*$"));
    for (QString &l : events)
        l.remove(kDevices);
    EXPECT_EQ(events, decodeInPieces(capture, int(capture.size())));
}

// The first N samples only: what was appended after the click is not part of it.
TEST_F(AnalyzerTest, SampleCountLimitsTheAnalysis)
{
    const kxtest::Fixture &cut = kxtest::fixture("CutInsideScan");
    const QByteArray longer = cut.capture + CaptureBuilder().shift(0, 0, 3).tms("10").bytes();
    CollectingSink sink;
    analyzeCapture(write(longer), cut.capture.size(), sink, fromReset());
    EXPECT_EQ(sink.lines, cut.lines);
}

TEST_F(AnalyzerTest, CountZeroNeedsNoFile)
{
    CollectingSink sink;
    const AnalysisResult result = analyzeCapture(dir.filePath(QStringLiteral("none.jtg")), 0, sink);
    EXPECT_EQ(result.outcome, AnalysisOutcome::Complete);
    EXPECT_EQ(sink.lines, (QStringList{
                              QStringLiteral("[Analyze] none.jtg: 0 samples, 0 TCK rising edges"),
                              QStringLiteral("[Summary] 0 scans (0 IR, 0 DR), 0 resets")}));
}

// No summary (nor anything else) when the analysis did not get through.
TEST_F(AnalyzerTest, FailedOrCancelledGivesNoLines)
{
    const QString small = write(QByteArray(10, 0));
    std::atomic<bool> cancel{true};
    AnalysisOptions cancelled;
    cancelled.cancel = &cancel;
    struct Case {
        const char *name;
        QString path;
        std::int64_t count;
        AnalysisOptions options;
        AnalysisOutcome outcome;
        const char *reason;
    } cases[] = {
        {"missing", dir.filePath(QStringLiteral("gone.jtg")), -1, {}, AnalysisOutcome::Failed,
         "No such file or directory"},
        {"directory", dir.path(), -1, {}, AnalysisOutcome::Failed, "Is a directory"},
        {"shorter than told", small, 11, {}, AnalysisOutcome::Failed,
         "the file became shorter while it was read"},
        {"cancelled", small, -1, cancelled, AnalysisOutcome::Cancelled, ""},
    };
    for (const Case &c : cases) {
        CollectingSink sink;
        const AnalysisResult result = analyzeCapture(c.path, c.count, sink, c.options);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(result.error.toStdString(), c.reason) << c.name;
        EXPECT_TRUE(sink.lines.isEmpty()) << c.name;
    }
}

// Takes lines in blocks, as kestrix-analyze does, so that a file is
// analysed in parts on several threads; all of it in one string.
class BlockSink : public LineSink {
public:
    void line(LineKind, std::string_view text) override
    {
        all += text;
        all += '\n';
    }
    std::string *lineBuffer() override { return &all; }
    bool takesBlocks() override { return true; }
    void block(std::string_view lines) override { all += lines; }
    std::string all;
};

std::string oneThread(const QString &path, std::int64_t count, AnalysisOptions options)
{
    CollectingSink sink;
    options.threads = 1;
    EXPECT_EQ(analyzeCapture(path, count, sink, options).outcome, AnalysisOutcome::Complete);
    std::string all;
    for (const QString &line : sink.lines)
        all += line.toStdString() + '\n';
    return all;
}

// Sessions of a host reading a two-device chain, then long scans with a
// reset only now and then, so that many parts have no edge to start at.
QByteArray sessionsAndLongScans()
{
    CaptureBuilder b;
    for (int round = 0; round < 40; ++round) {
        b.tms("11111").tms("0100").shift(0xFFFFFFFFFFFFFFFFull, 0x06BA50934BA00477ull, 64);
        b.tms("101100").shift(0x1FF, 0x011, 9).tms("10");
        for (int scan = 0; scan < round % 4; ++scan)
            b.tms("100").shift(0x123456789ull * std::uint64_t(round + 1), 0xFEDCBAull * std::uint64_t(scan + 1), 61).tms("10");
    }
    return b.bytes();
}

// The chain read and its IR lengths checked once, then resets with scans
// that split per device only where the chain learnt at the start is handed
// on from part to part.
QByteArray chainOnceThenResets()
{
    CaptureBuilder b;
    b.tms("11111").tms("0100").shift(0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFE4BA00477ull, 64);
    b.tms("101100").shift(0x1FF, 0x011, 9).tms("10");
    for (int round = 0; round < 30; ++round) {
        b.tms("11111").tms("01100").shift(0x1FA, 0x011, 9).tms("10");
        b.tms("100").shift(0x123456789ull * std::uint64_t(round + 1), 0xABCDEull, 36).tms("10");
    }
    return b.bytes();
}

// A debugger's session: the chain read and its IR lengths checked after
// the one reset at its start, then instructions and data with no reset
// again, so that parts start between scans, after an Update edge, and
// carry on with the instructions the scans before them loaded.
QByteArray sessionWithoutResets(bool chainRead)
{
    CaptureBuilder b;
    b.tms("11111");
    if (chainRead) {
        b.tms("0100").shift(0xFFFFFFFFFFFFFFFFull, 0x06BA50934BA00477ull, 64);
        b.tms("101100").shift(0x1FF, 0x011, 9).tms("10");
    } else {
        b.tms("0");
    }
    // dev0 DPACC, APACC, IDCODE, BYPASS; dev1 BYPASS: the DR lengths that fit.
    const struct {
        std::uint64_t ir;
        int dr;
    } steps[] = {{0x1FA, 36}, {0x1FB, 36}, {0x1FE, 33}, {0x1FF, 2}};
    for (int round = 0; round < 48; ++round) {
        const auto &step = steps[(round * 7 + round / 4) % 4];
        // A round in three: data only, the instruction kept from before.
        if (round % 3 != 1)
            b.tms("1100").shift(step.ir, 0x011, 9).tms("10");
        b.tms("100").shift(0x9E3779B9ull * std::uint64_t(round + 1), 0x1234567ull * std::uint64_t(round + 3),
                           round % 3 == 1 ? 36 : step.dr);
        b.tms(round % 5 == 0 ? "0110" : "10"); // now and then a pause, then Update
    }
    return b.bytes();
}

// One reset, then a DR scan that never ends: no part after the first has
// an edge to start at, and the first part's decoding takes them all over.
QByteArray endlessScan()
{
    CaptureBuilder b;
    b.tms("11111").tms("0100");
    for (int word = 0; word < 100; ++word)
        b.shift(0x9E3779B97F4A7C15ull * std::uint64_t(word + 1), ~std::uint64_t(word), 64, false);
    return b.bytes();
}

// The lines do not depend on how the file is cut into parts, nor on
// where the parts start (at a reset, else after a scan's Update edge: a
// part with neither belongs to the one before it), nor on the threads.
TEST_F(AnalyzerTest, PartsOnThreadsGiveTheLinesOfOneThread)
{
    QByteArray fixtures;
    for (const kxtest::Fixture &f : kxtest::fixtures())
        fixtures += f.capture;
    const struct {
        const char *name;
        QByteArray capture;
        bool checks = true; // noise reads as cJTAG
    } captures[] = {
        {"random", randomCapture(30000), false},
        {"sessions and long scans", sessionsAndLongScans()},
        {"the chain once, then resets", chainOnceThenResets()},
        {"an endless scan", endlessScan()},
        {"a session without resets, the chain read", sessionWithoutResets(true)},
        {"a session without resets, no chain read", sessionWithoutResets(false)},
        {"every fixture", fixtures},
    };
    const OutputFormat formats[] = {OutputFormat::Text, OutputFormat::Jsonl, OutputFormat::Csv};
    for (const auto &c : captures) {
        const QString path = write(c.capture);
        for (const OutputFormat format : formats)
            for (const bool states : {false, true})
                for (const bool inReset : {false, true})
                    for (const std::int64_t count : {std::int64_t(-1), std::int64_t(c.capture.size() * 2 / 3)}) {
                        AnalysisOptions options;
                        options.format = format;
                        options.states = states;
                        options.startsInReset = inReset;
                        options.checks = c.checks;
                        const std::string expected = oneThread(path, count, options);
                        for (const std::size_t part : {std::size_t(3), std::size_t(97), std::size_t(4096)}) {
                            options.threads = 3;
                            options.partBytes = part;
                            BlockSink sink;
                            const AnalysisResult result = analyzeCapture(path, count, sink, options);
                            EXPECT_EQ(result.outcome, AnalysisOutcome::Complete);
                            EXPECT_TRUE(sink.all == expected)
                                << c.name << ", format " << int(format) << ", states " << states
                                << ", from reset " << inReset << ", count " << count << ", parts of " << part;
                        }
                    }
    }
}

// A DR scan longer than the decoder holds in memory, after a reset: its
// words go to a temporary file and its line is written from there in
// pieces; the lines are those of the bits, whichever way they go out. So
// are the csv rows, and the per-device parts of a known chain's scan, with
// the long device first (its bits from the scan's first) or behind a BYPASS
// bit (every word of it straddles two of the scan's).
TEST_F(AnalyzerTest, AScanLongerThanMemoryHoldsGivesTheSameLines)
{
    constexpr std::size_t bits = kScanWordsInMemory * 64 + 200003;
    std::vector<bool> tdi(bits), tdo(bits);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < bits; ++i) {
        seed = seed * 1664525u + 1013904223u;
        tdi[i] = (seed >> 31) != 0;
        tdo[i] = ((seed >> 29) & 1) != 0;
    }
    const auto hexOf = [](const std::vector<bool> &v) {
        std::string hex;
        for (std::size_t d = (bits + 3) / 4; d-- > 0;) {
            unsigned nibble = 0;
            for (unsigned k = 0; k < 4; ++k)
                if (4 * d + k < bits && v[4 * d + k])
                    nibble |= 1u << k;
            hex += "0123456789ABCDEF"[nibble];
        }
        return hex;
    };
    const std::string scanLine = "[DR] " + std::to_string(bits) + " bits TDI=0x" + hexOf(tdi) + " TDO=0x" +
                                 hexOf(tdo) + " samples 20-" + std::to_string(2 * (10 + bits));
    CaptureBuilder complete;
    complete.tms("11111").tms("0100").shiftBits(tdi, tdo).tms("10");
    CaptureBuilder open;
    open.tms("11111").tms("0100").shiftBits(tdi, tdo, false);
    // Chain 4,5: an IR scan loads BYPASS into one device and 0x2, whose DR
    // length is not known, into the other, which then takes the long scan.
    const auto behindIr = [&](std::uint64_t ir) {
        CaptureBuilder b;
        b.tms("11111").tms("01100").shift(ir, 0x1, 9).tms("1100").shiftBits(tdi, tdo).tms("10");
        return b.bytes();
    };
    const std::vector<OutputFormat> allFormats{OutputFormat::Text, OutputFormat::Jsonl, OutputFormat::Csv};
    const std::vector<OutputFormat> sliced{OutputFormat::Text, OutputFormat::Jsonl};
    const struct {
        const char *name;
        QByteArray capture;
        std::string scanLine; // empty: not looked for
        std::vector<int> chain;
        std::vector<OutputFormat> formats;
        const char *slices;
    } captures[] = {
        {"complete", complete.bytes(), scanLine, {}, allFormats, nullptr},
        {"unfinished", open.bytes(),
         "[Unfinished DR] " + scanLine.substr(5, scanLine.rfind('-') - 5) + "-" +
             std::to_string(open.bytes().size()),
         {}, allFormats, nullptr},
        {"long device first", behindIr(0x1F2), "", {4, 5}, sliced, " dev0 0x0000000000000002 "},
        {"long device behind BYPASS", behindIr(0x2F), "", {4, 5}, sliced, " dev0 BYPASS, dev1 0x0000000000000002 "},
    };
    for (const auto &c : captures) {
        const QString path = write(c.capture);
        for (const OutputFormat format : c.formats) {
            AnalysisOptions options;
            options.format = format;
            options.chain = c.chain;
            // Whole lines, through line().
            const std::string whole = oneThread(path, -1, options);
            if (format == OutputFormat::Text && !c.scanLine.empty()) {
                EXPECT_NE(whole.find("\n" + c.scanLine + "\n"), std::string::npos) << c.name;
            }
            if (format == OutputFormat::Text && c.slices) {
                EXPECT_NE(whole.find(c.slices + std::to_string(bits - 1) + " bits TDI=0x"), std::string::npos)
                    << c.name;
            }
            // In pieces through the line buffer, on one thread and in parts;
            // and held back for gap marks, which copy the scan.
            for (const int threads : {1, 3}) {
                options.threads = threads;
                options.partBytes = 1 << 20;
                BlockSink sink;
                EXPECT_EQ(analyzeCapture(path, -1, sink, options).outcome, AnalysisOutcome::Complete);
                EXPECT_TRUE(sink.all == whole) << c.name << ", format " << int(format) << ", threads " << threads;
            }
            // Read once as a stream, the text held back until its end.
            options.threads = 1;
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            BlockSink streamed;
            EXPECT_EQ(analyzeStream(fd, QFileInfo(path).fileName(), streamed, options).outcome,
                      AnalysisOutcome::Complete);
            ::close(fd);
            EXPECT_TRUE(streamed.all == whole) << c.name << ", format " << int(format) << ", as a stream";
            options.gapBit = true;
            EXPECT_TRUE(oneThread(path, -1, options) == whole) << c.name << ", format " << int(format);
        }
    }
}

// A file decoded in parts is checked in stretches side by side: a cJTAG
// escape or an under-sampled edge wherever the stretches meet gives the
// warnings of one pass, with the same first sample and count.
TEST_F(AnalyzerTest, ChecksInStretchesFindWhatOnePassFinds)
{
    const QByteArray session = CaptureBuilder()
                                   .tms("11111").tms("0100").shift(0x12345678, 0x4BA00477, 32)
                                   .tms("101100").shift(0xA, 0x1, 4).tms("10")
                                   .bytes();
    const QByteArray escape("\x00\x08\x09\x08\x09\x08\x00", 7); // four TMS edges while TCK is high
    const QByteArray undersampled("\x00\x09\x00\x0C", 4);         // TMS, then TDI, change on a rising edge
    for (const bool withEscape : {true, false})
        for (int pad = 0; pad < 32; ++pad) {
            const QByteArray capture = QByteArray(pad, '\0') + session + (withEscape ? escape : QByteArray()) +
                                       undersampled + session + session;
            const QString path = write(capture);
            AnalysisOptions options;
            options.partBytes = 64;
            const std::string expected = oneThread(path, -1, options);
            ASSERT_NE(expected.find("under-sampled"), std::string::npos);
            ASSERT_EQ(expected.find("cJTAG") != std::string::npos, withEscape);
            for (const int threads : {2, 3}) {
                options.threads = threads;
                BlockSink sink;
                EXPECT_EQ(analyzeCapture(path, -1, sink, options).outcome, AnalysisOutcome::Complete);
                EXPECT_TRUE(sink.all == expected) << "escape " << withEscape << ", pad " << pad << ", threads "
                                                  << threads << ":\n" << sink.all << "\nexpected:\n" << expected;
            }
        }
}

TEST_F(AnalyzerTest, PartsOnThreadsStopWithNoLinesWhenCancelledOrCut)
{
    const QString path = write(randomCapture(5000));
    std::atomic<bool> cancel{true};
    AnalysisOptions options;
    options.threads = 3;
    options.partBytes = 64;
    BlockSink cut;
    const AnalysisResult shorter = analyzeCapture(path, 6000, cut, options);
    EXPECT_EQ(shorter.outcome, AnalysisOutcome::Failed);
    EXPECT_EQ(shorter.error.toStdString(), "the file became shorter while it was read");
    EXPECT_EQ(cut.all, "");
    options.cancel = &cancel;
    BlockSink cancelled;
    EXPECT_EQ(analyzeCapture(path, -1, cancelled, options).outcome, AnalysisOutcome::Cancelled);
    EXPECT_EQ(cancelled.all, "");
}

// Three 1-bit scans, then one left open.
QByteArray threeScansAndOpenOne()
{
    return CaptureBuilder()
        .tms("0100").shift(1, 0, 1)
        .tms("1100").shift(1, 1, 1)
        .tms("1100").shift(0, 1, 1)
        .tms("1100").shift(1, 0, 1, false)
        .bytes();
}

TEST_F(AnalyzerTest, LogLinesStopAtTheCapAndSayHowManyWereLeftOut)
{
    const QString path = write(threeScansAndOpenOne());
    CollectingSink all;
    analyzeCapture(path, -1, all, fromReset());
    LogLines capped(2);
    analyzeCapture(path, -1, capped, fromReset());

    const QStringList shown = capped.takeLines();
    // The first scan after reset reads a one-device chain; its two lines go with it.
    ASSERT_EQ(all.lines.size(), 8);
    EXPECT_EQ(all.lines[2], QStringLiteral("[Chain] 1 device, device 0 nearest TDO"));
    EXPECT_EQ(shown, (QStringList{
                         all.lines[0], all.lines[1], all.lines[2], all.lines[3], all.lines[4],
                         QStringLiteral("[Analyze] 1 more scan and reset lines left out (the log "
                                        "shows the first 2); kestrix-analyze prints them all"),
                         QStringLiteral("[Unfinished DR] 1 bits TDI=0x1 TDO=0x0 samples 40-40"),
                         QStringLiteral("[Summary] 3 scans (0 IR, 3 DR), 0 resets")}));
}

TEST(LogLines, RealCapIsAHundredThousandScanLines)
{
    LogLines lines;
    const std::string scan = "[DR] 1 bits TDI=0x1 TDO=0x0 samples 10-12";
    for (int i = 0; i < 100005; ++i)
        if (lines.wants(LineKind::Scan))
            lines.line(LineKind::Scan, scan);
    lines.line(LineKind::Summary, "[Summary]");
    const QStringList shown = lines.takeLines();
    ASSERT_EQ(shown.size(), 100002);
    EXPECT_EQ(shown[100000], QStringLiteral("[Analyze] 5 more scan and reset lines left out (the "
                                            "log shows the first 100000); kestrix-analyze prints "
                                            "them all"));
}

TEST(LogLines, StateLinesStayOutOfTheBox)
{
    LogLines lines;
    EXPECT_FALSE(lines.wants(LineKind::State));
}

// Every digit count, the values either side of each power of ten, and the extremes.
TEST(LineNumbers, DecimalDigitsAgreeWithTheStandardLibrary)
{
    std::vector<std::int64_t> values = {0, 1, -1, std::numeric_limits<std::int64_t>::max(),
                                        std::numeric_limits<std::int64_t>::min()};
    for (std::int64_t power = 1; power <= std::numeric_limits<std::int64_t>::max() / 10; power *= 10)
        for (const std::int64_t v : {power - 1, power, power + 1, 10 * power - 1, 7 * power + 3})
            values.insert(values.end(), {v, -v});
    for (const std::int64_t v : values) {
        std::string line = "x";
        appendNumber(line, v);
        EXPECT_EQ(line, "x" + std::to_string(v));
    }
    // Many in one line, where a number may take the digits of the one before:
    // neighbours that share all but the last four digits, and ones that do not.
    for (const std::int64_t near : {std::int64_t(123456789), std::int64_t(99999), std::int64_t(10000)})
        for (const std::int64_t step : {1, 9999, 10000, 12345})
            values.insert(values.end(), {near, near + step, near + 2 * step, near - step, near});
    std::string line, expected;
    {
        LineRoom room(line, 21 * values.size());
        for (const std::int64_t v : values) {
            room.number(v);
            room.put(',');
            expected += std::to_string(v) + ',';
        }
    }
    EXPECT_EQ(line, expected);
}

} // namespace
