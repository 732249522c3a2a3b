// The chain model: known parts by IDCODE, scans split per device, and the
// start policy the decoder applies for every reader of a capture.
#include "capture_builder.h"

#include "analyzer/capture_checks.h"
#include "analyzer/chain_model.h"
#include "analyzer/known_parts.h"
#include "analyzer/scan_lines.h"
#include "tap/tap_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace kx::analyzer;
using kxtest::CaptureBuilder;

TEST(KnownParts, LookUpByIdcodeWhateverTheVersion)
{
    struct Case {
        std::uint32_t idcode;
        const char *name; // nullptr: not known
        int irLength;
        const char *text; // what the IDCODE line says after the value
    } cases[] = {
        {0x4BA00477, "ARM JTAG-DP", 4, "ARM JTAG-DP, ARM Ltd, part 0xBA00, version 4 (bank 5, id 0x3B)"},
        {0x3BA00477, "ARM JTAG-DP", 4, "ARM JTAG-DP, ARM Ltd, part 0xBA00, version 3 (bank 5, id 0x3B)"},
        // ARM7's maker field is no JEP106 code: no maker is named.
        {0x4F1F0F0F, "ARM7TDMI-S", 4, "ARM7TDMI-S, part 0xF1F0, version 4"},
        {0x1000563D, "GigaDevice GD32VF103 (RISC-V debug module)", 5, nullptr},
        {0x0362D093, "Xilinx XC7A35T (Artix-7)", 6, nullptr},
        {0x020F30DD, "Intel EP4CE22 (Cyclone IV E)", 10, nullptr},
        {0x41113043, "Lattice LFE5U-85F, LFE5UM-85F (ECP5)", 8, nullptr},
        {0x0B94402F, "TI ICEPick-C (AM335x)", 6, nullptr},
        {0x06413041, "ST STM32F405/407 (boundary scan)", 5, nullptr},
        {0x8970203F, "Microchip ATmega128 (AVR JTAG)", 4, nullptr},
        {0x12345679, nullptr, 0, nullptr},
    };
    for (const Case &c : cases) {
        const KnownPart *part = knownPart(c.idcode);
        ASSERT_EQ(part != nullptr, c.name != nullptr) << std::hex << c.idcode;
        if (part) {
            EXPECT_STREQ(part->name, c.name);
            EXPECT_EQ(part->irLength, c.irLength);
        }
        if (c.text) {
            std::string text;
            appendIdcodeText(text, decodeIdcode(c.idcode));
            EXPECT_EQ(text, c.text);
        }
    }
    const KnownPart *dp = knownPart(0x4BA00477);
    ASSERT_NE(knownInstruction(*dp, 0xA), nullptr);
    EXPECT_STREQ(knownInstruction(*dp, 0xA)->name, "DPACC");
    EXPECT_EQ(knownInstruction(*dp, 0xA)->drBits, 35);
    EXPECT_EQ(knownInstruction(*dp, 0x3), nullptr);
}

// A scan's words from its bits, first shifted in bit 0.
struct Scan {
    Scan(ScanKind kind, std::uint64_t tdi, std::uint64_t tdo, int bits) : tdiWords{tdi}, tdoWords{tdo}
    {
        view.kind = kind;
        view.bits = bits;
        view.complete = true;
        view.tdi = tdiWords.data();
        view.tdo = tdoWords.data();
    }
    std::vector<std::uint64_t> tdiWords, tdoWords;
    ScanView view;
};

std::string slicesOf(const DeviceScan &split)
{
    std::string out;
    std::vector<std::uint64_t> tdi, tdo;
    appendTapSlices(out, split, tdi, tdo);
    return out;
}

TEST(ChainModelTest, ScansSplitPerDeviceOnceTheChainIsKnown)
{
    ChainModel chain;
    // The STM32F4's chain: its debug port nearest TDO, then boundary scan.
    ChainInfo read;
    read.devices.resize(2);
    read.devices[0].hasIdcode = read.devices[1].hasIdcode = true;
    read.devices[0].idcode = decodeIdcode(0x4BA00477);
    read.devices[1].idcode = decodeIdcode(0x06413041);
    ASSERT_TRUE(chain.takeChainRead(read));
    chain.reset();
    ASSERT_TRUE(chain.known()); // both parts give their IR lengths

    struct Step {
        ScanKind kind;
        std::uint64_t tdi, tdo;
        int bits;
        const char *slices;
    } steps[] = {
        // After reset both hold IDCODE: 32 bits each.
        {ScanKind::DR, 0, 0x06413041ull << 32 | 0x4BA00477, 64,
         " dev0 IDCODE 32 bits TDI=0x00000000 TDO=0x4BA00477, dev1 IDCODE 32 bits TDI=0x00000000 TDO=0x06413041"},
        {ScanKind::IR, 0x1FA, 0x011, 9, " dev0 DPACC (0xA), dev1 BYPASS (0x1F)"},
        {ScanKind::DR, 0x123456789ull, 0, 36,
         " dev0 DPACC 35 bits TDI=0x123456789 TDO=0x000000000, dev1 BYPASS"},
        // A DR scan longer than the register: the one device out of BYPASS takes the rest.
        {ScanKind::DR, 0, 0, 40, " dev0 DPACC 39 bits TDI=0x0000000000 TDO=0x0000000000, dev1 BYPASS"},
        // An IR scan that is not the chain's length leaves the instructions unknown.
        {ScanKind::IR, 0x1F, 0x1, 8, ""},
        {ScanKind::DR, 0, 0, 36, ""},
    };
    for (const Step &step : steps) {
        Scan scan(step.kind, step.tdi, step.tdo, step.bits);
        EXPECT_EQ(slicesOf(chain.split(scan.view)), step.slices) << step.slices;
    }
    // A reset gives every device its IDCODE instruction again.
    chain.reset();
    Scan idcodes(ScanKind::DR, 0, 0, 64);
    const DeviceScan split = chain.split(idcodes.view);
    ASSERT_EQ(split.sliceCount, 2u);
    EXPECT_TRUE(split.slices[0].returnsIdcode);
    EXPECT_EQ(split.slices[1].offset, 32);
}

TEST(ChainModelTest, GivenLengthsWinOverTheChainRead)
{
    ChainModel chain;
    chain.setGivenIrLengths({4, 5});
    ChainInfo read;
    read.devices.resize(3);
    EXPECT_FALSE(chain.takeChainRead(read)); // three devices read, two given: the user's chain stays
    chain.reset();
    Scan ir(ScanKind::IR, 0x1FF, 0x011, 9);
    EXPECT_EQ(slicesOf(chain.split(ir.view)), " dev0 BYPASS (0xF), dev1 BYPASS (0x1F)");
}

// What a decoder reports of the start, with and without the rest rule.
class StartListener : public DecoderListener {
public:
    void onStateChange(std::int64_t, int) override {}
    void onScan(const ScanView &scan) override { scans.push_back(scan.bits); }
    void onReset(std::int64_t) override {}
    void onUnfinished(const ScanView &) override {}
    void onStateKnown(std::int64_t sample, int) override { knownAt = sample; }
    void onStateAssumed(std::int64_t sample, int state) override
    {
        assumedAt = sample;
        assumedState = state;
    }
    std::int64_t knownAt = -1, assumedAt = -1;
    int assumedState = -1;
    std::vector<std::int64_t> scans;
};

TEST(StartPolicy, RestingTckMeansRunTestIdleAndAMidBurstStartStaysUnknown)
{
    // From Run-Test/Idle: Select-DR, Capture-DR, Shift-DR, 8 bits, Update-DR.
    const QByteArray scan = CaptureBuilder().tms("100").shift(0xA5, 0x5A, 8).tms("10").bytes();
    struct Case {
        const char *name;
        int idleSamples; // TCK low before the first edge
        int startState;  // -1: the policy
        bool idleAtRest;
        std::int64_t assumedAt; // -1: none
        std::size_t scans;
    } cases[] = {
        {"at_rest_long_enough", 15, -1, true, 17, 1}, // 15 + the builder's own low sample
        {"one_sample_short", 14, -1, true, -1, 0},
        {"mid_burst", 0, -1, true, -1, 0},
        {"told_to_assume_nothing", 40, -1, false, -1, 0},
        {"state_given", 0, kx::tap::RunTestIdle, true, -1, 1},
    };
    for (const Case &c : cases) {
        QByteArray capture(c.idleSamples, '\0');
        capture += scan;
        StartListener listener;
        DecoderOptions options;
        options.startState = c.startState;
        options.idleAtRest = c.idleAtRest;
        JtagDecoder decoder(listener, options);
        decoder.feed(reinterpret_cast<const std::uint8_t *>(capture.constData()), static_cast<std::size_t>(capture.size()));
        decoder.finish();
        EXPECT_EQ(listener.assumedAt, c.assumedAt) << c.name;
        if (c.assumedAt > 0) {
            EXPECT_EQ(listener.assumedState, kx::tap::RunTestIdle) << c.name;
        }
        EXPECT_EQ(listener.scans.size(), c.scans) << c.name;
    }
}

} // namespace

namespace {

using kx::analyzer::CaptureChecks;

TEST(CaptureChecksTest, CjtagEscapesAndUnderSampledEdges)
{
    // A JTAG session as a fast probe sees it, then what each case adds.
    const QByteArray jtag = CaptureBuilder().tms("11111").tms("0100").shift(0x5A, 0xA5, 8).tms("10").bytes();
    struct Case {
        const char *name;
        QByteArray tail;
        std::int64_t escapes, firstEscape, undersampled, firstUndersampled;
    } cases[] = {
        {"clean", QByteArray(), 0, 0, 0, 0},
        // One TMS change while TCK is high is legal JTAG.
        {"one_tms_change_while_high", QByteArray("\x00\x08\x09\x09", 4), 0, 0, 0, 0},
        // Four TMS edges in one TCK-high period: an IEEE 1149.7 escape,
        // the fourth at the capture's sample 38 + 5.
        {"escape", QByteArray("\x00\x08\x09\x08\x09\x08\x00", 7), 1, 38 + 6, 0, 0},
        // TMS and TDI change on the very samples of two rising edges.
        {"undersampled", QByteArray("\x00\x09\x00\x0C", 4), 0, 0, 2, 38 + 2},
    };
    using Width = CaptureChecks::Width;
    for (const Case &c : cases) {
        ASSERT_EQ(jtag.size(), 38) << "the samples the cases count from";
        // Samples held steady before and after move the findings to every
        // place within the blocks the checks look at whole.
        for (const int before : {0, 1, 15, 16, 17, 31, 33, 64}) {
            const QByteArray capture = QByteArray(before, jtag.at(0)) + jtag + c.tail +
                                       QByteArray(40, (jtag + c.tail).back());
            const std::int64_t moved = before;
            for (const Width width : {Width::Best, Width::Word, Width::Sse2, Width::Avx2}) {
                if (!CaptureChecks::has(width))
                    continue;
                for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096)}) {
                    CaptureChecks checks(width);
                    const auto *data = reinterpret_cast<const std::uint8_t *>(capture.constData());
                    for (std::size_t at = 0; at < std::size_t(capture.size()); at += piece)
                        checks.feed(data + at, std::min(piece, std::size_t(capture.size()) - at));
                    const kx::analyzer::CaptureFindings &f = checks.findings();
                    const auto where = [&] {
                        return std::string(c.name) + " after " + std::to_string(before) + ", width " +
                               std::to_string(int(width)) + ", pieces of " + std::to_string(piece);
                    };
                    EXPECT_EQ(f.cjtagEscapes, c.escapes) << where();
                    EXPECT_EQ(f.firstEscape, c.firstEscape ? c.firstEscape + moved : 0) << where();
                    EXPECT_EQ(f.undersampled, c.undersampled) << where();
                    EXPECT_EQ(f.firstUndersampled, c.firstUndersampled ? c.firstUndersampled + moved : 0)
                        << where();
                }
            }
        }
    }
}

} // namespace

namespace {

// The checks' findings sample by sample, the plain way, to hold the block
// walk to.
kx::analyzer::CaptureFindings findingsOneByOne(const std::vector<std::uint8_t> &samples)
{
    kx::analyzer::CaptureFindings f;
    std::uint8_t before = 0x08;
    int tmsEdges = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::uint8_t now = samples[i];
        const auto sample = static_cast<std::int64_t>(i + 1);
        const bool tck = now & 0x08, tckBefore = before & 0x08;
        if (tck && !tckBefore) {
            tmsEdges = 0;
            if (((now ^ before) & 0x05) && f.undersampled++ == 0)
                f.firstUndersampled = sample;
        } else if (!tck) {
            tmsEdges = 0;
        } else if (((now ^ before) & 0x01) && ++tmsEdges == kx::analyzer::kCjtagEscapeEdges &&
                   f.cjtagEscapes++ == 0) {
            f.firstEscape = sample;
        }
        before = now;
    }
    return f;
}

TEST(CaptureChecksTest, EveryWidthCountsAsSampleBySampleOnNoise)
{
    // Noise finds something in nearly every block: escapes of four, five
    // and more TMS edges, periods that go on across blocks and pieces. The
    // slow clock keeps TCK high for long runs, so that escapes span blocks;
    // the rare TMS changes leave most blocks with nothing found. The
    // rising edges are counted on the way.
    struct Case {
        const char *name;
        unsigned tckHighOneIn; // TCK high with a chance of 1 - 1/n, 0: random
        unsigned tmsChangeOneIn;
    } cases[] = {{"random_bytes", 0, 2}, {"long_high_periods", 40, 3}, {"rare_tms_changes", 12, 9}};
    using Width = CaptureChecks::Width;
    for (const Case &c : cases) {
        std::vector<std::uint8_t> samples(5000);
        std::uint32_t seed = 12345;
        std::uint8_t s = 0;
        for (std::uint8_t &v : samples) {
            seed = seed * 1664525u + 1013904223u;
            const unsigned r = seed >> 8;
            if (c.tckHighOneIn == 0) {
                s = static_cast<std::uint8_t>(r);
            } else {
                s = static_cast<std::uint8_t>((s & ~0x0Du) | ((r % c.tckHighOneIn) != 0 ? 0x08 : 0) |
                                              ((r >> 12) & 0x04));
                if ((r >> 16) % c.tmsChangeOneIn == 0)
                    s ^= 0x01;
            }
            v = s;
        }
        const kx::analyzer::CaptureFindings want = findingsOneByOne(samples);
        std::int64_t wantEdges = 0;
        for (std::size_t i = 1; i < samples.size(); ++i)
            wantEdges += (samples[i] & 0x08) && !(samples[i - 1] & 0x08) ? 1 : 0;
        ASSERT_GT(want.cjtagEscapes, 3) << c.name;
        for (const Width width : {Width::Best, Width::Word, Width::Sse2, Width::Avx2}) {
            if (!CaptureChecks::has(width))
                continue;
            for (const std::size_t piece : {std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(100),
                                            samples.size()}) {
                CaptureChecks checks(width);
                for (std::size_t at = 0; at < samples.size(); at += piece)
                    checks.feed(samples.data() + at, std::min(piece, samples.size() - at));
                const kx::analyzer::CaptureFindings &f = checks.findings();
                const std::string where =
                    std::string(c.name) + ", width " + std::to_string(int(width)) + ", pieces of " + std::to_string(piece);
                EXPECT_EQ(f.cjtagEscapes, want.cjtagEscapes) << where;
                EXPECT_EQ(f.firstEscape, want.firstEscape) << where;
                EXPECT_EQ(f.undersampled, want.undersampled) << where;
                EXPECT_EQ(f.firstUndersampled, want.firstUndersampled) << where;
                EXPECT_EQ(checks.risingEdges(), wantEdges) << where;
            }
        }
    }
}

} // namespace
