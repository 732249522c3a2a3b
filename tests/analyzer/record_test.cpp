// What kestrix-analyze gives scripts (jsonl, csv), what it does with
// standard input and files that are not regular, a capture that starts
// mid-stream, and the gap marks of the sniffer firmware.
#include "analyze_command.h"
#include "capture_builder.h"
#include "capture_folder.h"
#include "capture_fixtures.h"

#include "analyzer/jtag_decoder.h"
#include "core/capture_meta.h"
#include "core/origin_map.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace {

using kxtest::CaptureBuilder;
using kxtest::runAnalyze;
using kxtest::splitLines;

QStringList linesOf(const QByteArray &out) { return splitLines(QString::fromUtf8(out)); }

// Reset, the IDCODEs of a two-device chain (an ARM debug port, then a
// BYPASS-only device) with ones behind them, then an IR scan of BYPASS
// whose TDO shows a 4-bit and a 5-bit IR.
QByteArray chainSession()
{
    std::vector<bool> tdi(65, true), tdo(65, true);
    for (int i = 0; i < 32; ++i)
        tdo[i] = (0x4BA00477u >> i) & 1;
    tdo[32] = false;
    return CaptureBuilder()
        .tms("11111")           // edges 2..10: known to be in Test-Logic-Reset at 10
        .tms("0100")            // 12 RTI, 14 Select-DR, 16 Capture-DR, 18 Shift-DR
        .shiftBits(tdi, tdo)    // 20..148
        .tms("10")              // 150 Update-DR, 152 RTI
        .tms("1100")            // 154, 156, 158 Capture-IR, 160 Shift-IR
        .shift(0x1FF, 0b000010001, 9) // 162..178
        .tms("10")              // 180 Update-IR, 182 RTI
        .bytes();
}

class RecordTest : public kxtest::CaptureFolderTest {};

TEST_F(RecordTest, TextNamesTheChainsMakersAndIrLengths)
{
    const auto run = runAnalyze({write(chainSession())});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(linesOf(run.out),
              (QStringList{
                  QStringLiteral("[Analyze] fixture.jtg: 182 samples, 91 TCK rising edges"),
                  QStringLiteral("[Unknown] state unknown until sample 10"),
                  QStringLiteral("[DR] 65 bits TDI=0x1FFFFFFFFFFFFFFFF TDO=0x1FFFFFFFE4BA00477 samples 20-150"),
                  QStringLiteral("[Chain] 2 devices, device 0 nearest TDO"),
                  QStringLiteral("[IDCODE] device 0: 0x4BA00477 ARM JTAG-DP, ARM Ltd, part 0xBA00, version 4 (bank 5, id 0x3B)"),
                  QStringLiteral("[IDCODE] device 1: no IDCODE"),
                  QStringLiteral("[IR] 9 bits TDI=0x1FF TDO=0x011 samples 162-180"),
                  QStringLiteral("[Chain] IR lengths 4+5"),
                  QStringLiteral("[OpenOCD] jtag newtap auto0 tap -irlen 4 -expected-id 0x4BA00477"),
                  QStringLiteral("[OpenOCD] jtag newtap auto1 tap -irlen 5"),
                  QStringLiteral("[Summary] 2 scans (1 IR, 1 DR), 0 resets"),
              }))
        << run.out.constData();
}

TEST_F(RecordTest, JsonlRecordsFieldByField)
{
    const QString path = write(chainSession() + CaptureBuilder().tms("11111").tms("0100").shift(0x2, 0x1, 3, false).bytes());
    const auto run = runAnalyze({QStringLiteral("--format"), QStringLiteral("jsonl"), path});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(linesOf(run.out),
              (QStringList{
                  QStringLiteral(R"({"type":"unknown","until":10})"),
                  QStringLiteral(R"({"type":"scan","reg":"DR","bits":65,"tdi":"0x1FFFFFFFFFFFFFFFF","tdo":"0x1FFFFFFFE4BA00477","first":20,"last":148,"update":150,"complete":true})"),
                  QStringLiteral(R"({"type":"chain","scan":0,"devices":2,"idcodes":["0x4BA00477",null],"complete":true,)"
                                 R"("taps":[{"device":0,"idcode":"0x4BA00477","irlen":4,"name":"ARM JTAG-DP","valid":true},)"
                                 R"({"device":1,"idcode":null,"irlen":null,"name":null,"valid":true}]})"),
                  QStringLiteral(R"({"type":"idcode","scan":0,"device":0,"value":"0x4BA00477","version":4,"part":"0xBA00","bank":5,"id":"0x3B","manufacturer":"ARM Ltd","name":"ARM JTAG-DP","valid":true})"),
                  QStringLiteral(R"({"type":"scan","reg":"IR","bits":9,"tdi":"0x1FF","tdo":"0x011","first":162,"last":178,"update":180,"complete":true,"instruction":"BYPASS"})"),
                  // The lengths found make the chain known: each device's OpenOCD declaration.
                  QStringLiteral(R"({"type":"ir_lengths","scan":1,"fits":[[4,5]],"more":false,"taps":[)"
                                 R"({"device":0,"idcode":"0x4BA00477","irlen":4,"name":"ARM JTAG-DP","valid":true,)"
                                 R"("openocd":"jtag newtap auto0 tap -irlen 4 -expected-id 0x4BA00477"},)"
                                 R"({"device":1,"idcode":null,"irlen":5,"name":null,"valid":true,)"
                                 R"("openocd":"jtag newtap auto1 tap -irlen 5"}]})"),
                  // 184 Select-DR, 186 Select-IR, 188 Test-Logic-Reset, stays to 192, 194 RTI ... 200 Shift-DR
                  QStringLiteral(R"({"type":"reset","first":188,"last":192})"),
                  QStringLiteral(R"({"type":"scan","reg":"DR","bits":3,"tdi":"0x2","tdo":"0x1","first":202,"last":206,"update":null,"complete":false})"),
                  QStringLiteral(R"({"type":"summary","samples":206,"edges":103,"ir":1,"dr":1,"resets":1,"gaps":0})"),
              }))
        << run.out.constData();
}

TEST_F(RecordTest, CsvHasAHeaderAndOneRowPerScan)
{
    const auto run = runAnalyze({QStringLiteral("--format=csv"),
                                 write(kxtest::fixture("CutInsideScan").capture), QStringLiteral("--from-reset")});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(run.out, QByteArray("reg,bits,tdi,tdo,first,last,update,complete\n"
                                  "IR,4,0xE,0x1,22,28,30,true\n"
                                  "DR,10,0x2AB,0x155,40,58,,false\n"));
}

TEST_F(RecordTest, StatesInJsonl)
{
    const auto run = runAnalyze({QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("--states"),
                                 QStringLiteral("--from-reset"), write(kxtest::fixture("OneBitBypass").capture)});
    const QStringList lines = linesOf(run.out);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral(R"({"type":"state","state":"Run-Test/Idle","sample":2})"));
    EXPECT_EQ(lines[3], QStringLiteral(R"({"type":"state","state":"Shift-DR","sample":8})"));
}

TEST_F(RecordTest, BadFormatIsAUsageError)
{
    const auto run = runAnalyze({QStringLiteral("--format"), QStringLiteral("xml"), write({})});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.startsWith("kestrix-analyze: --format xml: expected text, jsonl or csv\n"));
    EXPECT_TRUE(run.out.isEmpty());
}

// Read once, held back beyond a megabyte of lines, and still the same text
// as the file gives, but for the name in the first line.
TEST_F(RecordTest, StandardInputGivesTheFilesLines)
{
    const QByteArray capture = kxtest::fixture("IrThenDrAfterReset").capture.repeated(20000);
    const auto fromFile = runAnalyze({write(capture)});
    for (const char *format : {"text", "jsonl", "csv"}) {
        const QStringList args{QStringLiteral("--format"), QLatin1String(format)};
        const auto file = runAnalyze(args + QStringList{write(capture)});
        const auto piped = kxtest::runAnalyzeWithInput(args + QStringList{QStringLiteral("-")}, capture);
        EXPECT_EQ(piped.exitCode, 0) << format << piped.err.constData();
        ASSERT_GT(file.out.size(), 1 << 20) << format;
        QByteArray expected = file.out;
        if (QLatin1String(format) == QLatin1String("text"))
            expected.replace("[Analyze] fixture.jtg:", "[Analyze] standard input:");
        EXPECT_TRUE(piped.out == expected) << format;
    }
    EXPECT_TRUE(fromFile.out.startsWith("[Analyze] fixture.jtg: 2120000 samples, 1060000 TCK rising edges\n"));
}

TEST_F(RecordTest, FifoIsReadOnceDevicesAndLinkLoopsAreRefused)
{
    const QByteArray capture = kxtest::fixture("IrThenDrAfterReset").capture;
    const QString fifo = dir.filePath(QStringLiteral("pipe.jtg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::thread writer([&] { kxtest::writeCapture(fifo, capture); });
    const auto piped = runAnalyze({fifo});
    writer.join();
    EXPECT_EQ(piped.exitCode, 0) << piped.err.constData();
    EXPECT_EQ(piped.out, runAnalyze({write(capture, QStringLiteral("pipe.jtg.copy"))})
                             .out.replace("pipe.jtg.copy", "pipe.jtg"));

    const QString loop = dir.filePath(QStringLiteral("loop.jtg"));
    QFile::link(loop + QStringLiteral(".2"), loop);
    QFile::link(loop, loop + QStringLiteral(".2"));
    const struct {
        QString path;
        const char *reason;
    } refused[] = {
        {QStringLiteral("/dev/zero"), "not a capture file but a device or socket"},
        {loop, "Too many levels of symbolic links"},
    };
    for (const auto &c : refused) {
        const auto run = runAnalyze({c.path});
        EXPECT_EQ(run.exitCode, 2) << c.reason;
        EXPECT_TRUE(run.out.isEmpty()) << c.reason;
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("kestrix-analyze: %1: %2").arg(c.path, QLatin1String(c.reason)).toUtf8()))
            << run.err.constData();
    }
}

// Started in the middle of a DR scan: the end of that scan is not an IR
// scan, nor anything else, until the TMS levels fix the state.
TEST_F(RecordTest, AMidStreamStartIsUnknownUntilTheStateIsFixed)
{
    const QByteArray capture = CaptureBuilder()
                                   .shift(0x5, 0, 3)  // the tail of some scan: 2, 4, 6 into Exit1
                                   .tms("10")         // 8 Update, 10 RTI
                                   .tms("1100")       // 12, 14, 16, 18
                                   .shift(0x1, 0x1, 2) // 20, 22
                                   .tms("10")         // 24, 26
                                   .tms("11111")      // 28..36
                                   .tms("01100").shift(0x3, 0x1, 2).tms("10") // 38..56
                                   .bytes();
    const auto run = runAnalyze({write(capture)});
    const QStringList lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 4) << run.out.constData();
    EXPECT_EQ(lines[1], QStringLiteral("[Unknown] state unknown until sample 36"));
    EXPECT_EQ(lines[2], QStringLiteral("[IR] 2 bits TDI=0x3 TDO=0x1 samples 48-52"));

    // Captured from power-on, the same bytes are scans from the first sample.
    const QStringList fromReset = linesOf(runAnalyze({QStringLiteral("--from-reset"), write(capture)}).out);
    EXPECT_FALSE(fromReset.join(u'\n').contains(QStringLiteral("[Unknown]")));

    // Never fixed at all: said once, at the end.
    const auto never = runAnalyze({write(CaptureBuilder().tms("0101").bytes())});
    EXPECT_EQ(linesOf(never.out).value(1), QStringLiteral("[Unknown] state unknown to the end of the capture"));
}

// A scan, a scan cut off by the mark, then a fresh start: the gap is said,
// the cut scan is dropped and the state is unknown again.
QByteArray gapCapture()
{
    return CaptureBuilder()
        .tms("11111").tms("01100").shift(0xA5, 0x5A, 8).tms("10") // IR 22-38, 40 RTI
        .tms("000000000000000000000000")                         // idle beyond the gap window
        .tms("100").shift(0x3FF, 0, 10, false)                    // a DR scan, cut: 90..114
        .raw({0x10})                                              // 115: samples were lost
        .tms("11111")                                             // 117..125
        .tms("01100").shift(0x3, 0x1, 2).tms("10")                // IR 137-141, 143
        .bytes();
}

TEST_F(RecordTest, GapBitDropsTheCutScanAndStartsOver)
{
    const QString path = write(gapCapture());
    const auto text = runAnalyze({QStringLiteral("--gap-bit"), path});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(linesOf(text.out),
              (QStringList{
                  QStringLiteral("[Analyze] fixture.jtg: 143 samples, 71 TCK rising edges"),
                  QStringLiteral("[Unknown] state unknown until sample 10"),
                  QStringLiteral("[IR] 8 bits TDI=0xA5 TDO=0x5A samples 22-38"),
                  QStringLiteral("[Gap] samples lost before sample 115"),
                  QStringLiteral("[Unknown] state unknown until sample 125"),
                  QStringLiteral("[IR] 2 bits TDI=0x3 TDO=0x1 samples 137-141"),
                  QStringLiteral("[Summary] 2 scans (2 IR, 0 DR), 0 resets"),
              }));
    const auto jsonl = runAnalyze({QStringLiteral("--gap-bit"), QStringLiteral("--format"), QStringLiteral("jsonl"), path});
    EXPECT_TRUE(linesOf(jsonl.out).contains(QStringLiteral(R"({"type":"gap","sample":115})")));
    // Bit 4 means nothing unless the user says the capture came from the firmware.
    EXPECT_FALSE(runAnalyze({path}).out.contains("[Gap]"));
}

class Events : public kx::analyzer::DecoderListener {
public:
    void onStateChange(std::int64_t, int) override {}
    void onScan(const kx::analyzer::ScanView &scan) override { scans.push_back(scan.last); }
    void onReset(std::int64_t) override {}
    void onUnfinished(const kx::analyzer::ScanView &) override {}
    void onGap(std::int64_t sample) override { gaps.push_back(sample); }
    std::vector<std::int64_t> scans, gaps;
};

// What happened in the gap window's samples before a mark may have happened
// after the loss: it is dropped; one sample further back it is kept. The
// window is the default 64 or what a firmware built with another W says.
TEST(GapWindow, EventsInTheWindowBeforeTheMarkAreDropped)
{
    for (const std::int64_t window : {kx::analyzer::kDefaultGapWindow, std::int64_t(8), std::int64_t(200)}) {
        const QByteArray scan = CaptureBuilder().tms("11111").tms("01100").shift(0xA5, 0x5A, 8).tms("10").bytes();
        constexpr std::int64_t kUpdate = 38; // the scan's Update-IR edge
        for (const std::int64_t mark : {kUpdate + window, kUpdate + window + 1}) {
            QByteArray capture = scan;
            capture.append(QByteArray(mark - 1 - capture.size(), '\0'));
            capture.append('\x10');
            for (int piece : {1, 7, int(capture.size())}) {
                Events events;
                kx::analyzer::DecoderOptions options;
                options.gapBit = true;
                options.gapWindow = window;
                kx::analyzer::JtagDecoder decoder(events, options);
                for (int at = 0; at < capture.size(); at += piece)
                    decoder.feed(reinterpret_cast<const std::uint8_t *>(capture.constData()) + at,
                                 std::size_t(std::min<qsizetype>(piece, capture.size() - at)));
                decoder.finish();
                const bool kept = mark > kUpdate + window;
                EXPECT_EQ(events.scans, kept ? std::vector<std::int64_t>{kUpdate} : std::vector<std::int64_t>{})
                    << "mark " << mark << ", pieces of " << piece;
                EXPECT_EQ(events.gaps, std::vector<std::int64_t>{mark});
                EXPECT_EQ(decoder.irScans(), kept ? 1 : 0);
            }
        }
    }
}

} // namespace

namespace {

// A 2-wire cJTAG capture mapped onto TCK and TMS is said to be one, not
// decoded into confident scans; an under-sampled one is decoded, with a
// warning first and its chain read marked unsure.
TEST_F(RecordTest, WhatACaptureCannotShowIsSaidInsteadOfDecoded)
{
    QByteArray cjtag;
    for (int period = 0; period < 20; ++period)
        cjtag += QByteArray("\x00\x08\x09\x08\x09\x08\x09\x00\x01", 9);
    const auto refused = runAnalyze({QStringLiteral("--format"), QStringLiteral("jsonl"), write(cjtag)});
    EXPECT_EQ(refused.exitCode, 0) << refused.err.constData();
    EXPECT_EQ(linesOf(refused.out),
              (QStringList{QStringLiteral(R"({"type":"warning","kind":"cjtag","sample":6,"count":20})"),
                           QStringLiteral(R"({"type":"summary","samples":180,"edges":20,"ir":0,"dr":0,"resets":0,"gaps":0})")}));
    const auto text = runAnalyze({write(cjtag)});
    EXPECT_TRUE(linesOf(text.out).contains(QStringLiteral(
        "[Warning] 2-wire cJTAG (IEEE 1149.7): not decoded as 4-wire JTAG (four or more TMS edges while TCK is "
        "high, first at sample 6, 20 times)")))
        << text.out.constData();

    // TDI changes on the sample of a rising edge of the chain read.
    QByteArray late = chainSession();
    late[20] = char(late[20] ^ CaptureBuilder::kTdi);
    late[21] = char(late[21] ^ CaptureBuilder::kTdi);
    late[19] = char(late[19] & ~CaptureBuilder::kTdi);
    const auto unsure = runAnalyze({QStringLiteral("--format"), QStringLiteral("jsonl"), write(late)});
    const QStringList records = linesOf(unsure.out);
    ASSERT_FALSE(records.isEmpty());
    EXPECT_TRUE(records.first().startsWith(QStringLiteral(R"({"type":"warning","kind":"undersampled","sample":)")))
        << unsure.out.constData();
    EXPECT_TRUE(records.filter(QStringLiteral(R"("type":"chain")")).value(0).endsWith(QStringLiteral(R"("unsure":true})")))
        << unsure.out.constData();
}

} // namespace

namespace {

// A capture reduced to its level changes, with its .runs: the records give
// the original capture's sample numbers, the same as a decode of it.
TEST_F(RecordTest, AReducedCapturePrintsTheOriginalSampleNumbers)
{
    const QByteArray session = chainSession();
    QByteArray original, reduced;
    kx::RunsEncoder runs;
    for (int i = 0; i < session.size(); ++i) {
        const int repeat = 3 + (i * 7) % 11; // a slow, uneven clock
        if (reduced.isEmpty() || reduced.back() != session[i]) {
            reduced += session[i];
            runs.add(original.size());
        }
        original += QByteArray(repeat, session[i]);
    }
    ASSERT_TRUE(runs.finish(original.size()));
    const QString reducedPath = write(reduced, QStringLiteral("reduced.jtg"));
    QFile runsFile(kx::CaptureMeta::runsPathFor(reducedPath));
    ASSERT_TRUE(runsFile.open(QIODevice::WriteOnly));
    runsFile.write(runs.takeBytes());
    runsFile.close();
    const auto recordsOf = [&](const QString &path) {
        QStringList records = linesOf(runAnalyze({QStringLiteral("--format"), QStringLiteral("jsonl"), path}).out);
        records.removeIf([](const QString &r) { return r.contains(QStringLiteral(R"("type":"summary")")); });
        return records;
    };
    const QStringList fromOriginal = recordsOf(write(original, QStringLiteral("original.jtg")));
    ASSERT_GE(fromOriginal.size(), 4);
    EXPECT_EQ(recordsOf(reducedPath), fromOriginal);

    // Runs that do not fit the capture are a failure with the reason, not
    // numbers that would be wrong.
    QFile shortRuns(kx::CaptureMeta::runsPathFor(reducedPath));
    ASSERT_TRUE(shortRuns.open(QIODevice::WriteOnly));
    shortRuns.write(QByteArray(1, '\x05'));
    shortRuns.close();
    const auto damaged = runAnalyze({reducedPath});
    EXPECT_EQ(damaged.exitCode, 2);
    EXPECT_TRUE(damaged.err.contains("reduced.jtg.runs")) << damaged.err.constData();
}

} // namespace
