// The simulated sniffer itself: what it puts on the line and how it judges
// the replies. The capture tests rely on both.

#include "cli_options.h"
#include "fakes.h"
#include "frame_builder.h"
#include "jtag_session.h"
#include "link/frame_receiver.h"
#include "reply_checker.h"
#include "tap/tap_table.h"

#include <gtest/gtest.h>

namespace {

using namespace kx::sim;

// The bits a TAP shifts on each rising edge while in a shift state.
struct Walk {
    // May start at any state number. The reset test sets it to each state in turn, and risingEdge
    // moves it on even while counting is off.
    int state = kx::tap::TestLogicReset;
    bool counting = false; // only after the reset: before it the state is anyone's guess
    // Bits in the order they were shifted, the first one lowest when bitsValue puts them together.
    QList<int> tdiInIr, tdoInIr, tdoInDr;
};

// The bits are taken in the state before the edge, and TMS moves the state afterwards. With that
// order the last bit of a shift, which is clocked with TMS = 1 on the way out, still counts.
// Moving the state first would lose it and count one bit too many on entry.
void risingEdge(Walk &w, quint8 s)
{
    if (!w.counting) {
    } else if (w.state == kx::tap::ShiftIR) {
        w.tdiInIr << int((s & kTdi) != 0);
        w.tdoInIr << int((s & kTdo) != 0);
    } else if (w.state == kx::tap::ShiftDR) {
        w.tdoInDr << int((s & kTdo) != 0);
    }
    w.state = kx::tap::transition(w.state, (s & kTms) != 0).next;
}

// Packs the first bit as bit 0, so {1, 0, 1} gives 5. The list may hold at most 32 bits, since a
// shift by 32 or more is undefined.
quint32 bitsValue(const QList<int> &bits)
{
    quint32 v = 0;
    for (int i = 0; i < bits.size(); ++i)
        v |= quint32(bits[i]) << i;
    return v;
}

TEST(JtagSession, ClockChangesTmsAndTdiOnlyWhileLow)
{
    // Two cycles are joined so that the seam, where one session follows another, is held to the
    // same rule.
    const QByteArray s = jtagSessionCycle() + jtagSessionCycle();
    ASSERT_EQ(s.size() % 2, 0);
    for (int i = 0; i < s.size(); ++i) {
        const auto b = static_cast<quint8>(s[i]);
        ASSERT_EQ((b & kTck) != 0, i % 2 == 1) << "sample " << i;
        // A high sample must equal the low one before it in all bits but the clock. So TMS and
        // TDI, and TDO as well, can change only on the step to a low clock.
        if (i % 2 == 1) {
            ASSERT_EQ(b & ~kTck, static_cast<quint8>(s[i - 1])) << "sample " << i;
        }
    }
}

TEST(JtagSession, ResetsFromAnyStateThenReadsTheIdcode)
{
    const QByteArray s = jtagSessionCycle();
    for (int start = 0; start < kx::tap::kStateCount; ++start) {
        Walk w;
        w.state = start;
        // Odd samples are the ones with the clock high, so each pass is one rising edge. Indexes
        // 1, 3, 5, 7 and 9 make the first five edges, and index 11 is the sixth.
        for (int i = 1; i < s.size(); i += 2) {
            risingEdge(w, static_cast<quint8>(s[i]));
            if (i == 9) {
                ASSERT_EQ(w.state, kx::tap::TestLogicReset) << "five TMS = 1 from state " << start;
                w.counting = true;
            }
            if (i == 11) {
                ASSERT_EQ(w.state, kx::tap::RunTestIdle);
            }
        }
        // Ending in Run-Test/Idle with exact bit counts shows that the cycle makes no extra pass
        // through a shift state after the reset.
        EXPECT_EQ(w.state, kx::tap::RunTestIdle);
        EXPECT_EQ(w.tdiInIr.size(), kSessionIrLength);
        EXPECT_EQ(bitsValue(w.tdiInIr), kSessionIrInstruction);
        EXPECT_EQ(bitsValue(w.tdoInIr), kSessionIrCapture);
        EXPECT_EQ(w.tdoInDr.size(), 32);
        EXPECT_EQ(bitsValue(w.tdoInDr), kSessionIdcode);
    }
}

struct FaultCase {
    const char *name;
    FaultOptions faults;
};

class FrameBuilderFaults : public ::testing::TestWithParam<FaultCase> {};

// Kestrix's own receiver is the reference: the stream must give it exactly
// the good samples and one reply per frame, whatever the faults.
TEST_P(FrameBuilderFaults, ReceiverSeesExactlyTheGoodFrames)
{
    constexpr int kFrames = 5000;
    FrameBuilder builder(GetParam().faults, 3);
    QByteArray line, good;
    int bad = 0;
    for (int i = 0; i < kFrames; ++i) {
        // 37 is odd, so the low byte runs through all 256 values before it repeats, for example 7
        // * 37 = 259 gives 3. The header value AA therefore turns up as a sample too.
        const auto sample = static_cast<quint8>(i * 37);
        // append() tells whether the frame it wrote is a good one, and that answer builds the
        // expected result.
        if (builder.append(line, sample))
            good.append(char(sample));
        else
            ++bad;
    }
    kx::FrameReceiver receiver;
    QByteArray accepted;
    int frames = 0;
    int rejects = 0;
    for (const char c : line) {
        const kx::FrameReceiver::Result r = receiver.feed(static_cast<quint8>(c));
        // A result other than Pending closes a frame, good or bad, and stands for one reply. Noise
        // must not produce one, or the count would pass kFrames.
        frames += r != kx::FrameReceiver::Result::Pending;
        rejects += r == kx::FrameReceiver::Result::Bad;
        if (r == kx::FrameReceiver::Result::Good)
            accepted.append(char(receiver.data()));
    }
    EXPECT_EQ(accepted, good);
    ASSERT_EQ(frames, kFrames);
    EXPECT_EQ(rejects, bad);
    // Relies on chance, but amply: a share of 0.05 over 5000 frames gives about 250 bad ones.
    EXPECT_EQ(bad > 0, GetParam().faults.badShare > 0);
    // A frame takes three bytes whether good or bad, so 5000 frames make 15000 bytes and the rest
    // is noise.
    const qsizetype noiseBytes = line.size() - 3 * kFrames;
    EXPECT_EQ(noiseBytes > 0, GetParam().faults.noise > 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameBuilderFaults,
                         ::testing::Values(FaultCase{"clean", {0, 0, false}},
                                           FaultCase{"bad", {0.05, 0, false}},
                                           FaultCase{"noise", {0, 0.5, false}},
                                           FaultCase{"all", {0.3, 1.0, true}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FrameBuilder, NoiseNeverHoldsAHeaderAndSplitsCutInside)
{
    FrameBuilder builder({0, 1.0, true}, 9);
    QByteArray line;
    for (int i = 0; i < 2000; ++i) {
        const qsizetype before = line.size();
        // Sample 00 has the complement FF. Neither is AA, so the search below can find no AA but
        // the header, unless noise holds one.
        builder.append(line, 0x00);
        // Noise, then AA 00 FF: every byte before the header is noise.
        EXPECT_EQ(line.indexOf('\xAA', before), line.size() - 3);
    }
    // pieceEnds gives the offset at which each piece stops. The last must be the full length, or
    // bytes would be lost, and the first must be above 0, or the first write would be empty.
    for (qsizetype len : {2, 3, 7, 192}) {
        const auto ends = builder.pieceEnds(len);
        ASSERT_GE(ends.size(), 2U) << "split writes come in pieces";
        EXPECT_EQ(ends.back(), len);
        EXPECT_TRUE(std::is_sorted(ends.begin(), ends.end()));
        EXPECT_GT(ends.front(), 0);
    }
    // A single byte can't be cut, so it stays one piece even with splitting on.
    EXPECT_EQ(builder.pieceEnds(1), std::vector<qsizetype>{1});
}

struct ReplyCase {
    const char *name;
    std::vector<bool> frames; // good or bad, in order
    std::vector<QByteArray> feeds;
    // wrong overlaps the first two counts: an accept sent for a bad frame adds one to accepted and
    // one to wrong. An unreadable reply adds to wrong alone.
    qint64 accepted, rejected, wrong, pending;
};

class ReplyCheckerCases : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyCheckerCases, JudgesEachReplyByTheFrameItAnswers)
{
    const ReplyCase c = GetParam();
    ReplyChecker checker;
    // Frames are queued before any reply is fed, and replies are matched to them in order, oldest
    // first.
    for (bool good : c.frames)
        checker.expect(good, 0);
    for (const QByteArray &f : c.feeds)
        checker.feed(f.constData(), f.size(), 1000);
    EXPECT_EQ(checker.accepted(), c.accepted);
    EXPECT_EQ(checker.rejected(), c.rejected);
    EXPECT_EQ(checker.wrong(), c.wrong);
    EXPECT_EQ(checker.pending(), c.pending);
}

// The length is given because the second byte is zero and would otherwise end the string after one
// byte.
const QByteArray kAc("\xAC\x00", 2);
const QByteArray kEd("\xED\x00", 2);

// In "garbage" the unreadable pair still uses up its frame, so pending is 0. In "missing" one
// reply settles the first of three frames and leaves 2 pending.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyCheckerCases,
    ::testing::Values(ReplyCase{"right", {true, false}, {kAc + kEd}, 1, 1, 0, 0},
                      ReplyCase{"splitPair", {true}, {kAc.left(1), kAc.mid(1)}, 1, 0, 0, 0},
                      ReplyCase{"acceptForBad", {false}, {kAc}, 1, 0, 1, 0},
                      ReplyCase{"rejectForGood", {true}, {kEd}, 0, 1, 1, 0},
                      ReplyCase{"garbage", {true}, {QByteArray("\xAC\x01", 2)}, 0, 0, 1, 0},
                      ReplyCase{"toNoFrame", {}, {kAc}, 1, 0, 1, 0},
                      ReplyCase{"missing", {true, true, false}, {kAc}, 1, 0, 0, 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReplyChecker, LatencyQuantilesAndAbandonedFrames)
{
    ReplyChecker checker;
    for (int i = 1; i <= 100; ++i) {
        checker.expect(true, 0);
        checker.feed(kAc.constData(), 2, i * 1000); // i microseconds
    }
    // The latencies are 1 to 100 microseconds, one of each. The median is the 51st value and not
    // 50.5, so a quantile is a recorded latency and not a mean of two.
    EXPECT_DOUBLE_EQ(checker.latencyUs(0.5), 51);
    EXPECT_DOUBLE_EQ(checker.latencyUs(0.99), 100);
    checker.expect(true, 0);
    // Giving up on a frame moves it from pending to abandoned.
    checker.abandonPending();
    EXPECT_EQ(checker.pending(), 0);
    EXPECT_EQ(checker.abandoned(), 1);
}

struct CliCase {
    const char *name;
    QStringList args;
    bool ok;
    // Compared only when the line parses, so the 0 in the refused cases has no meaning. In the
    // "fast" case 0 is the real expected value.
    double baud;
};

class CliParse : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliParse, TakesTheRunShLineAndRefusesNonsense)
{
    QString error;
    const auto o = parseCli(GetParam().args, &error);
    ASSERT_EQ(o.has_value(), GetParam().ok) << error.toStdString();
    if (o) {
        EXPECT_EQ(o->sim.baud, GetParam().baud);
    }
    else {
        EXPECT_FALSE(error.isEmpty());
    }
}

// An option's value may follow as the next argument or after an equals sign. --fast can't be
// combined with --baud, and --help doesn't stop the other options from being taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliParse,
    ::testing::Values(
        CliCase{"runSh", {"--port", "1", "--source", "jtag", "--baud", "256000", "--quiet"}, true, 256000},
        CliCase{"defaults", {}, true, 256000},
        CliCase{"fast", {"--fast", "--frames=10"}, true, 0},
        CliCase{"fastAndBaud", {"--fast", "--baud", "9600"}, false, 0},
        CliCase{"portOutOfRange", {"--port", "100"}, false, 0},
        CliCase{"shareAboveOne", {"--bad-share", "1.5"}, false, 0},
        CliCase{"missingValue", {"--frames"}, false, 0},
        CliCase{"unknown", {"--colour"}, false, 0},
        CliCase{"stray", {"jtag"}, false, 0},
        CliCase{"inlineAndHelp", {"--baud=9600", "--help"}, true, 9600}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
