// The ARM debug layer on captures of our own small host, and fed accesses
// directly where the wire would only restate them.
#include "adi_target.h"
#include "jtag_wire.h"
#include "swd_host.h"

#include "analyzer/adi_decoder.h"
#include "analyzer/debug_analysis.h"
#include "analyzer/debug_lines.h"
#include "analyzer/jtag_dp.h"
#include "analyzer/swd_decoder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kx::armdebug {
namespace {

using namespace kx::analyzer;

// Every record as its jsonl line, and the SWD packets on to the ADI layer.
class Records : public AdiListener, public SwdListener {
public:
    explicit Records(const AdiOptions &options = {}) : adi(*this, options) {}
    void onAccess(const DebugAccess &a) override { add(appendJsonAccess, a); }
    void onMemory(const MemTransaction &m) override { add(appendJsonMemory, m); }
    void onCore(const CoreEvent &c) override { add(appendJsonCore, c); }
    void onSwdEvent(const SwdEvent &e) override
    {
        if (e.kind == SwdEventKind::LineReset || e.kind == SwdEventKind::JtagToSwd)
            adi.swdLineReset();
        add(appendJsonSwdEvent, e);
    }
    void onSwdPacket(const SwdPacket &p) override { adi.swdPacket(p); }
    bool overrunDetect() const override { return adi.overrunDetect(); }

    // The lines holding all of `parts`, samples left out.
    int count(std::initializer_list<const char *> parts) const
    {
        int n = 0;
        for (const std::string &line : lines) {
            bool all = true;
            for (const char *part : parts)
                all = all && line.find(part) != std::string::npos;
            n += all;
        }
        return n;
    }
    std::string all() const
    {
        std::string out;
        for (const std::string &line : lines)
            out += line + '\n';
        return out;
    }

    AdiDecoder adi;
    std::vector<std::string> lines;

private:
    template <typename Append, typename Record> void add(Append append, const Record &record)
    {
        std::string line;
        append(line, record);
        lines.push_back(line);
    }
};

void decodeSwd(const SwdWire &wire, Records &records)
{
    SwdDecoder decoder(records);
    const std::vector<std::uint8_t> samples = wire.samples();
    decoder.feed(samples.data(), samples.size());
    decoder.finish();
    records.adi.finish();
}

struct Rig {
    AdiTarget target;
    SwdTarget dp{target};
    SwdWire wire{dp};
    SwdHost host{wire};
};

TEST(SwdDecode, PostedReadsGoToTheReadTheyBelongTo)
{
    Rig rig;
    rig.host.jtagToSwd();
    rig.host.read(false, 0x0);
    rig.host.write(false, 0x8, 0x000000F0); // AP 0, bank 0xF
    rig.host.read(true, 0xC);               // IDR, posted
    rig.host.write(false, 0x8, 0x00000000);
    rig.host.read(true, 0x0);               // CSW: returns IDR
    rig.host.read(false, 0xC);              // RDBUFF: CSW
    Records r;
    decodeSwd(rig.wire, r);
    EXPECT_EQ(r.count({"\"event\":\"jtag_to_swd\""}), 1) << r.all();
    EXPECT_EQ(r.count({"\"type\":\"dp\"", "\"reg\":\"DPIDR\"", "\"value\":\"0x2BA01477\"", "\"ack\":\"OK\""}), 1);
    EXPECT_EQ(r.count({"\"type\":\"ap\"", "\"ap\":0", "\"reg\":\"IDR\"", "\"addr\":\"0xFC\"", "\"value\":\"0x24770011\""}), 1) << r.all();
    EXPECT_EQ(r.count({"\"reg\":\"CSW\"", "\"op\":\"read\"", "\"value\":\"0x03000042\""}), 1) << r.all();
    EXPECT_EQ(r.count({"\"reg\":\"RDBUFF\"", "\"value\":\"0x03000042\""}), 1);
}

TEST(SwdDecode, ABadParityIsFlaggedAndNeverTaken)
{
    Rig rig;
    rig.host.lineReset();
    rig.host.read(false, 0x0);
    rig.host.write(false, 0x8, 0x12345678, true);
    Records r;
    decodeSwd(rig.wire, r);
    EXPECT_EQ(r.count({"\"event\":\"parity_error\""}), 1) << r.all();
    EXPECT_EQ(r.count({"\"reg\":\"SELECT\"", "\"value\":null", "\"parity\":\"bad\""}), 1) << r.all();
    // The model dropped it too (WDATAERR on real parts): SELECT was never written.
    EXPECT_EQ(rig.target.accesses().size(), 1u);
}

TEST(SwdDecode, TheLevelIsTakenBeforeTheEdgeNotAfter)
{
    // The target changes SWDIO right after the rising edge; a decoder that
    // took the first high sample would read a wrong DPIDR.
    Rig rig;
    rig.host.lineReset();
    rig.host.read(false, 0x0);
    Records r;
    decodeSwd(rig.wire, r);
    EXPECT_EQ(r.count({"\"value\":\"0x2BA01477\""}), 1) << r.all();
    EXPECT_EQ(r.count({"parity_error"}), 0);
}

TEST(SwdDecode, SwitchSequencesAreNotRequestsAndJtagBetweenIsLeftAlone)
{
    Rig rig;
    rig.host.jtagToSwd();
    rig.host.read(false, 0x0);
    rig.host.swdToJtag();
    rig.wire.write(0x5A5A5A5A5A5A5A5Aull, 64); // JTAG traffic: not SWD
    rig.host.jtagToSwd();
    rig.host.read(false, 0x0);
    Records r;
    decodeSwd(rig.wire, r);
    EXPECT_EQ(r.count({"\"event\":\"swd_to_jtag\""}), 1) << r.all();
    EXPECT_EQ(r.count({"\"event\":\"jtag_to_swd\""}), 2);
    EXPECT_EQ(r.count({"\"type\":\"dp\""}), 2) << r.all();
    EXPECT_EQ(r.count({"protocol_error"}), 0);
}

TEST(SwdDecode, WaitWithOverrunDetectStillClocksADataPhase)
{
    Rig rig;
    rig.host.lineReset();
    rig.host.read(false, 0x0);
    rig.host.write(false, 0x4, 0x50000001); // power up, ORUNDETECT
    rig.host.write(false, 0x8, 0x00000000);
    rig.target.waitNext(1);
    EXPECT_EQ(rig.host.write(true, 0x4, 0x20000000), 0b010u);
    EXPECT_EQ(rig.host.write(true, 0x4, 0x20000000), 0b001u);
    rig.host.read(false, 0x0);
    Records r;
    decodeSwd(rig.wire, r);
    EXPECT_EQ(r.count({"\"reg\":\"TAR\"", "\"ack\":\"WAIT\""}), 1) << r.all();
    EXPECT_EQ(r.count({"\"reg\":\"TAR\"", "\"ack\":\"OK\"", "\"value\":\"0x20000000\""}), 1);
    EXPECT_EQ(r.count({"\"reg\":\"DPIDR\""}), 2) << "the framing held after the WAIT";
}

TEST(SwdDecode, DormantSelectionAndMultiDropTargetSelect)
{
    Rig rig;
    rig.host.lineReset();
    rig.host.read(false, 0x0);
    rig.wire.write(~0ull, 56);
    rig.wire.write(0xE3BC, 16); // SWD-to-dormant
    rig.wire.write(0x5A, 8);    // nobody listens
    // Dormant-to-SWD as OpenOCD sends it: 8 ones, the selection alert, 4
    // idle cycles and the SWD activation code 0x1A.
    static const std::uint8_t kWake[] = {0xff, 0x92, 0xf3, 0x09, 0x62, 0x95, 0x2d, 0x85, 0x86,
                                         0xe9, 0xaf, 0xdd, 0xe3, 0xa2, 0x0e, 0xbc, 0x19, 0xa0, 0xf1};
    for (std::uint8_t byte : kWake)
        rig.wire.write(byte, 8);
    rig.host.lineReset();
    EXPECT_EQ(rig.host.write(false, 0xC, 0x01002927), 0b111u) << "no target answers TARGETSEL";
    rig.host.read(false, 0x0);
    Records r;
    decodeSwd(rig.wire, r);
    EXPECT_EQ(r.count({"\"event\":\"dormant\""}), 1) << r.all();
    EXPECT_EQ(r.count({"\"event\":\"activation\""}), 1);
    EXPECT_EQ(r.count({"\"reg\":\"TARGETSEL\"", "\"ack\":\"NONE\"", "\"target\":\"0x01002927\""}), 1) << r.all();
    EXPECT_EQ(r.count({"\"reg\":\"DPIDR\"", "\"target\":\"0x01002927\""}), 1);
    EXPECT_EQ(r.count({"\"type\":\"dp\""}), 3) << "nothing decoded while dormant";
}

TEST(SwdDecode, EachMultiDropTargetKeepsItsOwnPortAndApState)
{
    // Two targets on one wire, each with its own RAM; the host reads on
    // through one target's TAR after a visit to the other, whose SELECT
    // and TAR differ, and leaves a posted read behind at a line reset.
    constexpr std::uint32_t kFirst = 0x01002927, kSecond = 0x11002927;
    AdiTarget first, second;
    SwdTarget firstDp{first}, secondDp{second};
    firstDp.setTargetId(kFirst);
    secondDp.setTargetId(kSecond);
    SwdWire wire{firstDp};
    wire.addTarget(secondDp);
    SwdHost host{wire};
    auto select = [&](std::uint32_t target) {
        host.lineReset();
        EXPECT_EQ(host.write(false, 0xC, target), 0b111u);
        EXPECT_EQ(host.read(false, 0x0), 0b001u);
    };
    select(kFirst);
    host.write(false, 0x8, 0x00000000);
    host.write(true, 0x0, 0x23000012);    // 32 bits, auto-increment
    host.write(true, 0x4, 0x20000000);
    host.write(true, 0xC, 0x11111111);    // 0x20000000
    host.read(true, 0xC);                 // 0x20000004, posted: lost at the reset
    select(kSecond);
    host.write(false, 0x8, 0x000000F0);   // AP 0, bank 0xF
    host.read(true, 0xC);                 // IDR, posted
    host.read(false, 0xC);
    host.write(false, 0x8, 0x00000000);
    host.write(true, 0x0, 0x23000002);    // no increment
    host.write(true, 0x4, 0x20000800);
    host.write(true, 0xC, 0x22222222);
    select(kFirst);
    host.write(true, 0xC, 0x33333333);    // 0x20000008: the first target's TAR went on
    select(kSecond);
    host.write(true, 0xC, 0x44444444);    // 0x20000800 again: no increment there
    host.lineReset();
    Records r;
    decodeSwd(wire, r);
    EXPECT_EQ(first.ramWord(0x20000008), 0x33333333u) << "the model's own record";
    EXPECT_EQ(second.ramWord(0x20000800), 0x44444444u);
    const char *const kFirstTarget = "\"target\":\"0x01002927\"";
    const char *const kSecondTarget = "\"target\":\"0x11002927\"";
    EXPECT_EQ(r.count({"\"type\":\"mem\"", "\"addr\":\"0x20000000\"", "\"value\":\"0x11111111\"", kFirstTarget}), 1)
        << r.all();
    EXPECT_EQ(r.count({"\"type\":\"mem\"", "\"op\":\"read\"", "\"addr\":\"0x20000004\"", "\"value\":null", kFirstTarget}), 1);
    EXPECT_EQ(r.count({"\"type\":\"mem\"", "\"addr\":\"0x20000800\"", "\"value\":\"0x22222222\"", kSecondTarget}), 1);
    EXPECT_EQ(r.count({"\"type\":\"mem\"", "\"addr\":\"0x20000008\"", "\"value\":\"0x33333333\"", kFirstTarget}), 1);
    EXPECT_EQ(r.count({"\"type\":\"mem\"", "\"addr\":\"0x20000800\"", "\"value\":\"0x44444444\"", kSecondTarget}), 1);
    EXPECT_EQ(r.count({"\"type\":\"ap\"", "\"reg\":\"IDR\"", kSecondTarget}), 1);
    EXPECT_EQ(r.count({"\"type\":\"mem\""}), 5) << r.all();
}

TEST(SwdDecode, TheWordWideWalkReadsAsTheBitByBitOne)
{
    // Everything the line decoder knows, with noise between: fed whole it
    // is walked a span at a time, fed a sample at a time bit by bit.
    Rig rig;
    std::uint64_t noise = 0x9E3779B97F4A7C15ull;
    auto scramble = [&](int bits) {
        for (int i = 0; i < bits; i += 64) {
            noise ^= noise << 13, noise ^= noise >> 7, noise ^= noise << 17;
            rig.wire.write(noise, std::min(64, bits - i));
        }
    };
    static const std::uint8_t kWake[] = {0xff, 0x92, 0xf3, 0x09, 0x62, 0x95, 0x2d, 0x85, 0x86,
                                         0xe9, 0xaf, 0xdd, 0xe3, 0xa2, 0x0e, 0xbc, 0x19, 0xa0, 0xf1};
    for (int round = 0; round < 3; ++round) {
        scramble(200 + round * 37);
        rig.host.jtagToSwd();
        rig.host.read(false, 0x0);
        rig.host.write(false, 0x4, round == 1 ? 0x50000001 : 0x50000000); // ORUNDETECT in round 1
        rig.host.write(false, 0x8, 0x00000000);
        rig.host.write(true, 0x0, 0x23000012);
        rig.host.write(true, 0x4, 0x20000000);
        for (std::uint32_t v : {0xFFFFFFFFu, 0x00000000u, 0xFFFFFF00u, 0x19BC0EA2u, 0x12345678u})
            rig.host.write(true, 0xC, v);
        rig.target.waitNext(2);
        rig.host.read(true, 0xC);
        rig.host.read(true, 0xC);
        rig.host.read(true, 0xC);
        rig.host.read(false, 0xC);
        rig.host.write(false, 0x8, 0x12345678, true); // bad parity
        rig.host.idle(3 + round);
        rig.wire.write(~0ull, 49);                     // one short of a line reset
        rig.host.idle(1);
        rig.host.read(false, 0x0);
        rig.wire.write(~0ull, 56);
        rig.wire.write(0xE3BC, 16);                    // SWD-to-dormant
        scramble(300);
        for (std::uint8_t byte : kWake)
            rig.wire.write(byte, 8);
        rig.host.lineReset(60 + round);
        rig.host.write(false, 0xC, 0x01002927);
        rig.host.read(false, 0x0);
        // A read with the line reset straight after it: the run of ones
        // begins within the packet, at its turnaround if not before.
        rig.wire.write(0xA5, 8); // DPIDR
        rig.wire.read(3 + 33 + 1);
        rig.wire.write(~0ull, 56);
        rig.host.idle(2);
        rig.host.read(false, 0x0);
        rig.host.swdToJtag();
        scramble(150);
    }
    const std::vector<std::uint8_t> samples = rig.wire.samples();
    Records whole, bitByBit;
    {
        SwdDecoder decoder(whole);
        decoder.feed(samples.data(), samples.size());
        decoder.finish();
        whole.adi.finish();
    }
    {
        SwdDecoder decoder(bitByBit);
        for (std::uint8_t sample : samples)
            decoder.feed(&sample, 1);
        decoder.finish();
        bitByBit.adi.finish();
    }
    EXPECT_GT(whole.count({"\"type\":\"mem\""}), 10) << whole.all();
    EXPECT_EQ(whole.count({"\"event\":\"activation\""}), 3);
    EXPECT_EQ(whole.count({"\"ack\":\"WAIT\""}), 6);
    EXPECT_EQ(whole.all(), bitByBit.all());
}

// On a JTAG wire the quick pass takes only the switches away from it, and
// finds each one the bit-by-bit walk finds: JTAG-like TMS traffic, noise
// with runs of five ones and more, and switches at every alignment to the
// groups of eight samples, fed whole, in odd pieces and a sample at a time.
TEST(SwdDecode, TheQuickPassOverJtagFindsEverySwitchTheBitByBitWalkFinds)
{
    Rig rig;
    std::uint64_t noise = 0x2545F4914F6CDD1Dull;
    auto scramble = [&](int bits) {
        for (int i = 0; i < bits; i += 64) {
            noise ^= noise << 13, noise ^= noise >> 7, noise ^= noise << 17;
            rig.wire.write(noise, std::min(64, bits - i));
        }
    };
    auto jtagTraffic = [&](int scans) {
        for (int i = 0; i < scans; ++i) {
            rig.wire.write(0b0011, 4);                 // to Shift-IR
            rig.wire.write(0b1000, 4);
            rig.wire.write(0b001, 3);                  // Update-IR, Run-Test/Idle, Select-DR
            rig.wire.write(std::uint64_t{1} << 36, 37);
            rig.wire.write(0b01, 2);
            rig.wire.write(0b1111, 4 + i % 2);         // four ones, or a reset's five
            rig.wire.write(0, 1);
        }
    };
    static const std::uint8_t kAlert[] = {0xff, 0x92, 0xf3, 0x09, 0x62, 0x95, 0x2d, 0x85, 0x86,
                                          0xe9, 0xaf, 0xdd, 0xe3, 0xa2, 0x0e, 0xbc, 0x19};
    auto alert = [&] {
        for (std::uint8_t byte : kAlert)
            rig.wire.write(byte, 8);
    };
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        rig.wire.write(0, 1 + round);                  // shifts what follows against the groups
        jtagTraffic(5);
        scramble(500);
        rig.wire.write(0, 1);
        rig.wire.write(~0ull, 5 + round);              // at least five ones, then the sequence
        rig.wire.write(0x33BBBBBA, 31);
        alert();
        rig.wire.write(0, 16);                         // JTAG's activation code
        jtagTraffic(7);
        rig.host.jtagToSwd();
        rig.host.read(false, 0x0);
        rig.host.swdToJtag();
        jtagTraffic(3);
        rig.wire.write(0x1F, 5);
        rig.wire.write(0x33BBBBBA, 31);
        alert();
        rig.wire.write(0x1A << 4, 12);                 // SWD's activation code
        rig.host.lineReset();
        rig.host.read(false, 0x0);
        rig.host.swdToJtag();
    }
    const std::vector<std::uint8_t> samples = rig.wire.samples();
    const auto decode = [&](std::size_t piece) {
        Records records;
        SwdDecoder decoder(records);
        decoder.startInJtag();
        for (std::size_t at = 0; at < samples.size(); at += piece)
            decoder.feed(samples.data() + at, std::min(piece, samples.size() - at));
        decoder.finish();
        records.adi.finish();
        return records;
    };
    const Records bitByBit = decode(1);
    EXPECT_EQ(bitByBit.count({"\"event\":\"dormant\""}), 2 * kRounds);
    EXPECT_EQ(bitByBit.count({"\"event\":\"dormant_to_jtag\""}), kRounds);
    EXPECT_EQ(bitByBit.count({"\"event\":\"jtag_to_swd\""}), kRounds);
    EXPECT_EQ(bitByBit.count({"\"event\":\"activation\""}), kRounds);
    EXPECT_EQ(bitByBit.count({"\"reg\":\"DPIDR\""}), 2 * kRounds);
    for (std::size_t piece : {samples.size(), std::size_t{4093}, std::size_t{13}}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(decode(piece).all(), bitByBit.all());
    }
}

// Every way into SWD holds a run of at least seven high edges (the alert's
// longest); the quick look finds one wherever it lies against the groups of
// eight samples and however slowly the clock runs, and only a run so long.
TEST(SwdDecode, TheStartFinderSeesEveryRunOfSevenHighEdges)
{
    const struct {
        int run;
        int halfCycle;   // samples SWCLK stays low, and high
        int offset;      // samples before the first edge
        bool lowBetween; // SWDIO low while SWCLK is high (not sampled for the edge)
        bool found;
    } cases[] = {
        {6, 1, 0, false, false}, {7, 1, 0, false, true}, {6, 1, 3, false, false}, {7, 1, 5, false, true},
        {7, 3, 1, false, true},  {6, 5, 7, false, false}, {7, 1, 2, true, true},  {50, 1, 1, false, true},
        {6, 2, 6, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "run " << c.run << ", half cycle " << c.halfCycle << ", offset " << c.offset);
        std::vector<std::uint8_t> samples(static_cast<std::size_t>(c.offset), 0x00);
        auto cycle = [&](bool level) {
            samples.insert(samples.end(), static_cast<std::size_t>(c.halfCycle), level ? 0x01 : 0x00);
            samples.insert(samples.end(), static_cast<std::size_t>(c.halfCycle), level && !c.lowBetween ? 0x09 : 0x08);
        };
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 9; ++i)
                cycle(i % 3 != 2);   // runs of two, never seven
            for (int i = 0; i < c.run; ++i)
                cycle(true);
            cycle(false);
        }
        for (std::size_t piece : {samples.size(), std::size_t{3}}) {
            SwdStartFinder finder;
            for (std::size_t at = 0; at < samples.size(); at += piece)
                finder.feed(samples.data() + at, std::min(piece, samples.size() - at));
            EXPECT_EQ(finder.found(), c.found) << piece;
        }
    }
}

// Every line of the decode of `samples` as kestrix-analyze makes it, from
// a file of its own.
std::vector<std::string> analyzeLines(const std::vector<std::uint8_t> &samples, DebugProtocol protocol)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("switches.jtg"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(samples.data()), static_cast<qint64>(samples.size()));
    file.close();
    struct Lines : LineSink {
        void line(LineKind, std::string_view text) override { lines.emplace_back(text); }
        std::vector<std::string> lines;
    } sink;
    DebugAnalysisOptions options;
    options.format = OutputFormat::Jsonl;
    options.protocol = protocol;
    options.chosenBy = DebugAnalysisOptions::ChosenBy::Option;
    const AnalysisResult result = analyzeDebugCapture(path, sink, options);
    EXPECT_EQ(result.outcome, AnalysisOutcome::Complete) << result.error.toStdString();
    return sink.lines;
}

TEST(SwitchDecode, EachProtocolIsDecodedFromTheSampleAfterTheSwitchToIt)
{
    Rig rig;
    // From Test-Logic-Reset: an 8-bit DR scan, back to Run-Test/Idle.
    auto drScan = [&] {
        rig.wire.write(~0ull, 5);
        rig.wire.write(0b0010, 4);       // Run-Test/Idle, Select-DR, Capture-DR, Shift-DR
        rig.wire.write(0b10000000, 8);   // 8 bits, the last into Exit1-DR
        rig.wire.write(0b01, 2);         // Update-DR, Run-Test/Idle
    };
    static const std::uint8_t kAlert[] = {0xff, 0x92, 0xf3, 0x09, 0x62, 0x95, 0x2d, 0x85, 0x86,
                                          0xe9, 0xaf, 0xdd, 0xe3, 0xa2, 0x0e, 0xbc, 0x19};
    auto alert = [&] {
        for (std::uint8_t byte : kAlert)
            rig.wire.write(byte, 8);
    };
    rig.host.jtagToSwd();
    rig.host.read(false, 0x0);
    rig.host.swdToJtag();
    drScan();
    rig.host.jtagToSwd();
    rig.host.read(false, 0x0);
    rig.host.swdToJtag();
    rig.wire.write(0xFF, 8);
    rig.wire.write(0x33BBBBBA, 32);      // JTAG to dormant
    rig.wire.write(0x5A5A, 16);          // nobody listens
    alert();
    rig.wire.write(0, 16);               // 4 idle cycles, JTAG's activation code
    drScan();
    rig.wire.write(0xFF, 8);
    rig.wire.write(0x33BBBBBA, 32);
    alert();
    rig.wire.write(0x1A << 4, 12);       // SWD's activation code
    rig.host.lineReset();
    rig.host.read(false, 0x0);

    const struct {
        DebugProtocol first;
        const char *name;
    } starts[] = {{DebugProtocol::Swd, "begun as SWD"}, {DebugProtocol::Jtag, "begun as JTAG"}};
    for (const auto &start : starts) {
        SCOPED_TRACE(start.name);
        const std::vector<std::string> lines = analyzeLines(rig.wire.samples(), start.first);
        std::string order;
        std::int64_t before = 0;
        for (const std::string &line : lines) {
            const auto kind = [&](const char *part) { return line.find(part) != std::string::npos; };
            const char *mark = kind("\"reg\":\"DPIDR\"")                ? "D"
                             : kind("\"event\":\"swd_to_jtag\"")        ? ">J"
                             : kind("\"event\":\"jtag_to_swd\"")        ? ">S"
                             : kind("\"event\":\"dormant\"")            ? ">z"
                             : kind("\"event\":\"dormant_to_jtag\"")    ? "z>J"
                             : kind("\"event\":\"activation\"")         ? "z>S"
                             : kind("\"type\":\"scan\",\"reg\":\"DR\",\"bits\":8,") ? "s"
                                                                          : nullptr;
            if (!mark)
                continue;
            order += mark;
            order += ' ';
            const auto at = line.find("\"first\":");
            const std::int64_t first = std::stoll(line.substr(at + 8));
            EXPECT_GT(first, before) << line;
            before = first;
        }
        // Begun either way, the first switch settles it.
        EXPECT_EQ(order, ">S D >J s >S D >J >z z>J s >z z>S D ") << order;
    }
}

// The selection alert wakes a dormant port only: sent on a wire that is
// JTAG's, with either activation code after it, it is TMS levels like any
// others, and the wire stays JTAG.
TEST(SwitchDecode, TheSelectionAlertOnAJtagWireIsNoSwitch)
{
    static const std::uint8_t kAlert[] = {0xff, 0x92, 0xf3, 0x09, 0x62, 0x95, 0x2d, 0x85, 0x86,
                                          0xe9, 0xaf, 0xdd, 0xe3, 0xa2, 0x0e, 0xbc, 0x19};
    const struct {
        bool throughSwd; // reached JTAG by a switch from SWD rather than begun in it
        DebugProtocol first;
        const char *expected;
    } cases[] = {
        {false, DebugProtocol::Jtag, "s s s "},
        {true, DebugProtocol::Swd, ">S D >J s s s "},
        {true, DebugProtocol::Jtag, ">S D >J s s s "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        Rig rig;
        auto drScan = [&] {
            rig.wire.write(~0ull, 5);
            rig.wire.write(0b0010, 4);
            rig.wire.write(0b10000000, 8);
            rig.wire.write(0b01, 2);
        };
        auto alert = [&] {
            for (std::uint8_t byte : kAlert)
                rig.wire.write(byte, 8);
        };
        if (c.throughSwd) {
            rig.host.jtagToSwd();
            rig.host.read(false, 0x0);
            rig.host.swdToJtag();
        }
        drScan();
        alert();
        rig.wire.write(0x1A << 4, 12); // SWD's activation code
        rig.host.lineReset();
        rig.host.read(false, 0x0);     // a DPIDR read, were the wire SWD's
        drScan();
        alert();
        rig.wire.write(0, 16);         // JTAG's activation code
        drScan();

        std::string order;
        for (const std::string &line : analyzeLines(rig.wire.samples(), c.first)) {
            const auto kind = [&](const char *part) { return line.find(part) != std::string::npos; };
            order += kind("\"reg\":\"DPIDR\"")                                ? "D "
                   : kind("\"event\":\"swd_to_jtag\"")                        ? ">J "
                   : kind("\"event\":\"jtag_to_swd\"")                        ? ">S "
                   : kind("\"event\":\"dormant")                               ? "z "
                   : kind("\"event\":\"activation\"")                         ? "a "
                   : kind("\"type\":\"scan\",\"reg\":\"DR\",\"bits\":8,") ? "s "
                                                                              : "";
        }
        EXPECT_EQ(order, c.expected);
    }
}

// Accesses fed straight in, for what the wire would only restate.
struct Access {
    bool ap;
    bool read;
    int a;
    std::uint32_t value;
};

void feed(Records &r, std::initializer_list<Access> accesses)
{
    std::int64_t sample = 1;
    for (const Access &a : accesses) {
        SwdPacket p;
        p.ap = a.ap;
        p.read = a.read;
        p.address = a.a;
        p.ackBits = 0b001;
        p.hasData = true;
        p.data = a.value;
        p.first = sample;
        p.last = sample + 45;
        sample += 50;
        r.adi.swdPacket(p);
    }
    r.adi.finish();
}

constexpr bool kAp = true, kDp = false, kRead = true, kWrite = false;

TEST(AdiDecode, ASelectNeverSeenLeavesTheApUnknown)
{
    Records unknown;
    feed(unknown, {{kAp, kWrite, 0x4, 0x20000000}, {kDp, kRead, 0x4, 0}});
    EXPECT_EQ(unknown.count({"\"type\":\"ap\"", "\"ap\":null", "\"reg\":null", "\"addr\":\"0x04\"", "\"bank\":null"}), 1)
        << unknown.all();
    EXPECT_EQ(unknown.count({"\"type\":\"dp\"", "\"reg\":null", "\"bank\":null"}), 1) << unknown.all();

    AdiOptions given;
    given.assumedSelect = 0x01000000; // AP 1, bank 0
    Records assumed(given);
    feed(assumed, {{kAp, kWrite, 0x4, 0x20000000}, {kDp, kRead, 0x4, 0}});
    EXPECT_EQ(assumed.count({"\"ap\":1", "\"reg\":\"TAR\""}), 1) << assumed.all();
    EXPECT_EQ(assumed.count({"\"reg\":\"CTRL/STAT\""}), 1);
}

TEST(AdiDecode, NoMemoryWithoutTheCswAndTar)
{
    Records r;
    feed(r, {{kDp, kWrite, 0x8, 0}, {kAp, kWrite, 0xC, 1}, {kAp, kWrite, 0x4, 0x20000000}, {kAp, kWrite, 0xC, 2},
             {kAp, kWrite, 0x0, 0x23000002}, {kAp, kWrite, 0xC, 3}});
    EXPECT_EQ(r.count({"\"type\":\"mem\""}), 1) << r.all();
    EXPECT_EQ(r.count({"\"type\":\"mem\"", "\"addr\":\"0x20000000\"", "\"value\":\"0x00000003\""}), 1);
}

TEST(AdiDecode, TheTarWrapsAtTheProcessorsBoundary)
{
    struct Case {
        const char *name;
        std::uint32_t idr;
        std::uint32_t tarWrap;
        bool flagged;
    } cases[] = {
        {"any MEM-AP: 1 KB", 0x14770004, 0, true},
        {"a Cortex-M AHB-AP: 4 KB", 0x24770011, 0, false},
        {"--tar-wrap 4096", 0x14770004, 4096, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AdiOptions options;
        options.tarWrap = c.tarWrap;
        Records r(options);
        feed(r, {{kDp, kWrite, 0x8, 0xF0}, {kAp, kRead, 0xC, 0}, {kDp, kRead, 0xC, c.idr}, {kDp, kWrite, 0x8, 0},
                 {kAp, kWrite, 0x0, 0x23000012}, {kAp, kWrite, 0x4, 0x200003FC}, {kAp, kWrite, 0xC, 1},
                 {kAp, kWrite, 0xC, 2}});
        EXPECT_EQ(r.count({"\"addr\":\"0x20000400\"", "\"crossed\":true"}), c.flagged ? 1 : 0) << r.all();
        EXPECT_EQ(r.count({"\"addr\":\"0x200003FC\"", "crossed"}), 0);
    }
}

TEST(AdiDecode, PackedAndBankedAccessesUseTheirByteLanes)
{
    Records r;
    feed(r, {{kDp, kWrite, 0x8, 0}, {kAp, kWrite, 0x0, 0x23000020}, // 8-bit, packed
             {kAp, kWrite, 0x4, 0x20000203}, {kAp, kWrite, 0xC, 0x44332211},
             {kAp, kWrite, 0x0, 0x23000002}, {kAp, kWrite, 0x4, 0x20001008}, {kDp, kWrite, 0x8, 0x10},
             {kAp, kWrite, 0x14, 0xCAFEF00D}});
    EXPECT_EQ(r.count({"\"size\":8", "\"addr\":\"0x20000203\"", "\"value\":\"0x00000044\""}), 1) << r.all();
    EXPECT_EQ(r.count({"\"size\":8", "\"addr\":\"0x20000204\"", "\"value\":\"0x00000011\""}), 1);
    EXPECT_EQ(r.count({"\"size\":8", "\"addr\":\"0x20000206\"", "\"value\":\"0x00000033\""}), 1);
    EXPECT_EQ(r.count({"\"reg\":\"BD1\""}), 1);
    EXPECT_EQ(r.count({"\"size\":32", "\"addr\":\"0x20001004\"", "\"value\":\"0xCAFEF00D\""}), 1) << r.all();
}

TEST(AdiDecode, CoreEventsNeedTheirKeys)
{
    Records r;
    feed(r, {{kDp, kWrite, 0x8, 0}, {kAp, kWrite, 0x0, 0x23000002}, {kAp, kWrite, 0x4, 0xE000EDF0},
             {kAp, kWrite, 0xC, 0x00000003},                                             // no DBGKEY
             {kAp, kWrite, 0xC, 0xA05F0003},                                             // halt
             {kAp, kWrite, 0x4, 0xE000EDF8}, {kAp, kWrite, 0xC, 0x12345678},             // DCRDR
             {kAp, kWrite, 0x4, 0xE000EDF4}, {kAp, kWrite, 0xC, 0x0001000F},             // pc = DCRDR
             {kAp, kWrite, 0xC, 0x00000002},                                             // read r2
             {kAp, kWrite, 0x4, 0xE000EDF8}, {kAp, kRead, 0xC, 0}, {kDp, kRead, 0xC, 0x2222},
             {kAp, kWrite, 0x4, 0xE000ED0C}, {kAp, kWrite, 0xC, 0x00000004},             // no VECTKEY
             {kAp, kWrite, 0xC, 0x05FA0004}});
    EXPECT_EQ(r.count({"\"op\":\"halt\"", "\"ignored\":true"}), 1) << r.all();
    EXPECT_EQ(r.count({"\"op\":\"halt\""}), 2);
    EXPECT_EQ(r.count({"\"type\":\"core\"", "\"op\":\"write\"", "\"reg\":\"pc\"", "\"value\":\"0x12345678\""}), 1);
    EXPECT_EQ(r.count({"\"type\":\"core\"", "\"op\":\"read\"", "\"reg\":\"r2\"", "\"value\":\"0x00002222\""}), 1);
    EXPECT_EQ(r.count({"\"op\":\"reset_request\"", "\"reg\":\"SYSRESETREQ\"", "\"ignored\":true"}), 1);
    EXPECT_EQ(r.count({"\"op\":\"reset_request\""}), 2);
}

TEST(AdiDecode, AnAdiV6PortAddressesItsApsByBaseAndTheirRegistersAt0xD00)
{
    Records r;
    // DPIDR version 3; SELECT1 the upper word of a 64-bit AP address; the
    // MEM-AP's registers at 0xD00 and a 64-bit TAR through TAR_MSW; a
    // 64-bit item from two DRW accesses, low word first.
    feed(r, {{kDp, kRead, 0x0, 0x6BA03477},
             {kDp, kWrite, 0x8, 0x00002D05}, {kDp, kWrite, 0x4, 0x00000001}, // DPBANKSEL 5: SELECT1
             {kDp, kWrite, 0x8, 0x00002D00},                                 // AP 0x1_00002000, 0xD00
             {kAp, kWrite, 0x0, 0x23000013},                                 // CSW: 64 bits, increment
             {kAp, kWrite, 0x4, 0x80000000}, {kAp, kWrite, 0x8, 0x00000002}, // TAR, TAR_MSW
             {kAp, kWrite, 0xC, 0x55667788}, {kAp, kWrite, 0xC, 0x11223344},
             {kAp, kRead, 0xC, 0}, {kAp, kRead, 0xC, 0xAAAA0000}, {kDp, kRead, 0xC, 0xBBBB0000},
             {kDp, kWrite, 0x8, 0x00002DF0}, {kAp, kRead, 0xC, 0}, {kDp, kRead, 0xC, 0x24770011},
             {kDp, kWrite, 0x8, 0x00002FF0}, {kAp, kRead, 0x0, 0}, {kDp, kRead, 0xC, 0x0000000D}});
    EXPECT_EQ(r.count({"\"type\":\"dp\"", "\"reg\":\"SELECT1\"", "\"value\":\"0x00000001\""}), 1) << r.all();
    EXPECT_EQ(r.count({"\"type\":\"ap\"", "\"ap_address\":\"0x0000000100002000\"", "\"reg\":\"CSW\"", "\"addr\":\"0xD00\""}), 1)
        << r.all();
    EXPECT_EQ(r.count({"\"reg\":\"TAR_MSW\"", "\"addr\":\"0xD08\""}), 1);
    EXPECT_EQ(r.count({"\"reg\":\"IDR\"", "\"addr\":\"0xDFC\"", "\"value\":\"0x24770011\""}), 1);
    EXPECT_EQ(r.count({"\"reg\":\"CIDR0\"", "\"addr\":\"0xFF0\""}), 1);
    EXPECT_EQ(r.count({"\"type\":\"mem\"", "\"op\":\"write\"", "\"size\":64", "\"addr\":\"0x0000000280000000\"",
                       "\"value\":\"0x1122334455667788\""}),
              1);
    EXPECT_EQ(r.count({"\"type\":\"mem\"", "\"op\":\"read\"", "\"size\":64", "\"addr\":\"0x0000000280000008\"",
                       "\"value\":\"0xBBBB0000AAAA0000\""}),
              1);
    EXPECT_EQ(r.count({"\"type\":\"mem\""}), 2) << "one record per 64-bit item\n" << r.all();

    // The same accesses with a DPIDR of version 2 are ADIv5's: APSEL and APBANKSEL.
    Records v5;
    feed(v5, {{kDp, kRead, 0x0, 0x2BA01477}, {kDp, kWrite, 0x8, 0x010000F0}, {kAp, kRead, 0xC, 0},
              {kDp, kRead, 0xC, 0x24770011}});
    EXPECT_EQ(v5.count({"\"ap\":1", "\"reg\":\"IDR\"", "\"addr\":\"0xFC\""}), 1) << v5.all();
}

TEST(JtagDpDecode, EachScanCarriesThePreviousResultAndWaitDropsTheRequest)
{
    Records r;
    auto scan = [&](JtagDpInstruction ir, bool read, int a, std::uint32_t data, unsigned ack, std::uint32_t result) {
        const std::uint64_t tdi = std::uint64_t(read) | std::uint64_t(a >> 2) << 1 | std::uint64_t(data) << 3;
        const std::uint64_t tdo = ack | std::uint64_t(result) << 3;
        r.adi.jtagScan(0, ir, tdi, tdo, 1, 2);
    };
    constexpr unsigned kOk = 0b010, kWait = 0b001;
    scan(JtagDpInstruction::Dpacc, kWrite, 0x8, 0, kOk, 0);                   // SELECT 0
    scan(JtagDpInstruction::Apacc, kRead, 0x0, 0, kOk, 0);                    // CSW?
    scan(JtagDpInstruction::Apacc, kRead, 0x4, 0, kWait, 0);                  // WAIT: dropped
    scan(JtagDpInstruction::Apacc, kRead, 0x4, 0, kOk, 0x23000052);           // CSW's value; TAR?
    scan(JtagDpInstruction::Dpacc, kRead, 0xC, 0, kOk, 0x20000000);           // TAR's value
    scan(JtagDpInstruction::Abort, kWrite, 0x0, 1, 0, 0);
    r.adi.finish();
    EXPECT_EQ(r.count({"\"transport\":\"jtag\"", "\"reg\":\"CSW\"", "\"value\":\"0x23000052\""}), 1) << r.all();
    EXPECT_EQ(r.count({"\"reg\":\"TAR\"", "\"ack\":\"WAIT\"", "\"value\":null"}), 1);
    EXPECT_EQ(r.count({"\"reg\":\"TAR\"", "\"ack\":\"OK\"", "\"value\":\"0x20000000\""}), 1);
    EXPECT_EQ(r.count({"\"reg\":\"RDBUFF\"", "\"value\":null"}), 1) << "the capture ended before its result";
    EXPECT_EQ(r.count({"\"reg\":\"ABORT\"", "\"value\":\"0x00000001\""}), 1);
}

// An instruction that reads DPACC or APACC in its low bits, followed by a
// long DR scan, is no JTAG-DP yet: a reset-free session of some other TAP
// with random instructions is not taken for one, while a DP shows itself by
// its IDCODE or by accesses that all answer as a DP does.
TEST(JtagDpDecode, DebugPortTrafficIsTakenOnlyOnEvidence)
{
    enum class Session { RandomLengths, RandomAcks, NoAck, Accesses, IdcodeThenOneAccess };
    const struct {
        Session session;
        bool shown;
        const char *name;
    } cases[] = {
        {Session::RandomLengths, false, "random instructions, DR scans of random length"},
        {Session::RandomAcks, false, "random instructions, 35-bit DR scans, random TDO"},
        {Session::NoAck, false, "DPACC and APACC scans whose TDO reads no ACK"},
        {Session::Accesses, true, "DP accesses answered OK or WAIT, no IDCODE read"},
        {Session::IdcodeThenOneAccess, true, "a debug port's IDCODE, then one access"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        JtagWire wire;
        std::uint64_t seed = 12345;
        auto random = [&seed] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull, seed >> 20; };
        switch (c.session) {
        case Session::RandomLengths:
        case Session::RandomAcks:
            for (int i = 0; i < 600; ++i) {
                wire.scan(true, random() & 0xF, 0x1, 4);
                const int bits = c.session == Session::RandomLengths ? 35 + int(random() % 30) : 35;
                wire.scan(false, random(), random(), bits);
            }
            break;
        case Session::NoAck:
        case Session::Accesses:
            for (int i = 0; i < 40; ++i) {
                wire.scan(true, i % 2 ? 0xA : 0xB, 0x1, 4);
                for (int a = 0; a < 3; ++a) {
                    const std::uint64_t ack = c.session == Session::NoAck ? 0b000 : a == 1 ? 0b001 : 0b010;
                    wire.scan(false, random(), ack | (random() << 3), 35);
                }
            }
            break;
        case Session::IdcodeThenOneAccess:
            wire.scan(true, 0xE, 0x1, 4);
            wire.scan(false, 0, 0x4BA00477, 32);
            wire.scan(true, 0xA, 0x1, 4);
            wire.scan(false, 0x1, 0b010, 35);
            break;
        }
        EXPECT_EQ(wire.hasJtagDpTraffic(), c.shown);
    }
}

TEST(JtagDpDecode, ADebugPortIsKnownByArmsDesignerCodeAndPartNumber)
{
    const struct {
        std::uint32_t idcode;
        bool debugPort;
    } cases[] = {
        {0x4BA00477, true},  // JTAG-DP (Cortex-M3/M4)
        {0x3BA00477, true},  // another version
        {0x2BA01477, true},  // SW-DP
        {0x0BA02477, true},  // SWJ-DP
        {0x6BA04477, true},
        {0x06414041, false}, // ST's boundary-scan TAP
        {0x4BA00476, false}, // bit 0 clear: not an IDCODE
        {0x4BA10477, false}, // ARM, another part
        {0x4BA0047F, false}, // another designer
        {0x07926F0F, false}, // ARM926EJ-S
    };
    for (const auto &c : cases)
        EXPECT_EQ(isArmDebugPortIdcode(c.idcode), c.debugPort) << std::hex << c.idcode;
}

} // namespace
} // namespace kx::armdebug
