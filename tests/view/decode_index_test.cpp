/*
 * Tests the decode index against a plain decoder run over the same samples. `truthOf` records what
 * that single run reports, while `Indexed` feeds the capture in random pieces to a summary and
 * then an index, as a growing capture would arrive. The tests then decode arbitrary stretches from
 * the index and compare rows, TAP states and row numbers with the reference, or check a scripted
 * capture whose answer is known. The last part keeps one `FollowingDecoder` across pieces and
 * checks both its answers and how little it decodes again.
 */
#include "traffic.h"
#include "view/decode_index.h"
#include "view/row_boxes.h"

#include "analyzer/scan_lines.h"
#include "tap/tap_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using kx::view::DecodeIndex;
using kx::view::ScanRow;

namespace {

// The pointer borrows the array's storage, so the array has to outlive its use and stay unmodified
// meanwhile.
const std::uint8_t *bytes(const QByteArray &a) { return reinterpret_cast<const std::uint8_t *>(a.constData()); }

// What one decoder run over the whole capture reports: the reference.
struct Truth : kx::analyzer::DecoderListener {
    std::vector<ScanRow> rows;
    // The entry at position 0 lets a lookup for any position find a state in force before the
    // first change. The decoder numbers samples from 1 and spans count from 0, hence the `sample -
    // 1` below; scan rows keep the decoder's numbering and are converted where they are compared.
    std::vector<kx::view::StateSpan> states{{0, kx::tap::TestLogicReset}};
    void onStateChange(std::int64_t sample, int state) override { states.push_back({sample - 1, state}); }
    void onScan(const kx::analyzer::ScanView &s) override
    {
        ScanRow r;
        r.kind = s.kind == kx::analyzer::ScanKind::IR ? ScanRow::Kind::Ir : ScanRow::Kind::Dr;
        // Scans and resets share one numbering, so a reset between two scans moves the second
        // scan's row up by one.
        r.row = static_cast<std::int64_t>(rows.size());
        r.first = s.first;
        r.last = s.last;
        r.bits = s.bits;
        // A scan that shifted no bits still takes a row; its hex texts stay empty.
        if (s.bits) {
            kx::analyzer::appendHex(r.tdi, s.tdi, s.bits);
            kx::analyzer::appendHex(r.tdo, s.tdo, s.bits);
        }
        rows.push_back(r);
    }
    void onReset(std::int64_t sample) override
    {
        ScanRow r;
        r.kind = ScanRow::Kind::Reset;
        r.row = static_cast<std::int64_t>(rows.size());
        // A reset is a single moment, so first and last are equal and the stretch filter used for
        // scans works on it unchanged.
        r.first = r.last = sample;
        rows.push_back(r);
    }
    // Open scans are left out of the reference, so comparisons with it must ask `decode` for
    // finished rows only.
    void onUnfinished(const kx::analyzer::ScanView &) override {}
};

Truth truthOf(const QByteArray &data)
{
    Truth t;
    // The decoder on its own with the same start policy as the window.
    kx::analyzer::DecoderOptions options;
    // `states` is filled from `onStateChange`, so state reports have to be on.
    options.reportStates = true;
    kx::analyzer::JtagDecoder d(t, options);
    d.feed(bytes(data), static_cast<std::size_t>(data.size()));
    return t;
}

struct Indexed {
    // The reader is built from the member `data`, not from the parameter, so `data` must stay
    // declared before `reader`: members are initialised in declaration order.
    explicit Indexed(const QByteArray &d, std::uint32_t seed = 1, bool checks = true) : data(d), reader(data)
    {
        index.setChecks(checks);
        std::mt19937 rng(seed);
        // Pieces run from 1 to 100000 samples and the last is cut to what remains, so chunk
        // borders fall anywhere inside a piece. The fixed seed makes a failure repeatable. The
        // summary takes each piece first because the index is then handed that summary along with
        // the same samples.
        for (int at = 0; at < data.size();) {
            const int piece = std::min<int>(data.size() - at, static_cast<int>(rng() % 100000) + 1);
            summary.append(bytes(data) + at, static_cast<std::size_t>(piece));
            index.append(bytes(data) + at, static_cast<std::size_t>(piece), summary);
            at += piece;
        }
    }
    QByteArray data;
    kx::view::BufferReader reader;
    kx::view::SummaryIndex summary;
    DecodeIndex index;
};

// Each prefix is fed to a fresh decoder, which must end in the wanted state with TCK at the wanted
// level; otherwise the next real sample could be taken for a clock edge that never happened, or a
// real edge be lost.
TEST(DecodeIndex, PrefixesWalkTheDecoderIntoEveryStateAtEitherTckLevel)
{
    struct Nothing : kx::analyzer::DecoderListener {
        void onStateChange(std::int64_t, int) override {}
        void onScan(const kx::analyzer::ScanView &) override {}
        void onReset(std::int64_t) override {}
        void onUnfinished(const kx::analyzer::ScanView &) override {}
    } nothing;
    for (int state = 0; state < kx::tap::kStateCount; ++state) {
        for (const bool tck : {false, true}) {
            const auto prefix = kx::view::prefixFor(state, tck);
            kx::analyzer::JtagDecoder d(nothing, kx::analyzer::DecoderOptions{false, false, true});
            d.feed(prefix.data(), prefix.size());
            EXPECT_EQ(d.state(), state);
            // Bit 3 of a sample is TCK, so the last prefix sample tells the level left behind. An
            // empty prefix counts as high: it passes for `tck` true and fails for false.
            EXPECT_EQ(prefix.empty() ? true : (prefix.back() & 8) != 0, tck) << state;
        }
    }
}

TEST(DecodeIndex, AnyStretchDecodesAsTheWholeCaptureDid)
{
    // Dense random traffic, and scripted scans with idle stretches between.
    kxtest::JtagScript script;
    std::mt19937 rng(5);
    script.reset();
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 0 to 69 bits, so scans without a bit and scans past 64 bits both occur;
        // about one in three is an IR scan.
        script.scan(rng() % 3 == 0, rng(), static_cast<int>(rng() % 70), rng());
        script.idle(static_cast<int>(rng() % 40));
        if (rng() % 50 == 0)
            script.reset();
    }
    const QByteArray captures[] = {kxtest::randomSamples(700000, 11), script.samples};
    for (const QByteArray &data : captures) {
        const Truth truth = truthOf(data);
        const Indexed ix(data, 1, false); // the noise reads as cJTAG: decoded on purpose
        ASSERT_EQ(ix.index.rowCount(), static_cast<std::int64_t>(truth.rows.size()));
        for (int k = 0; k < 60; ++k) {
            // `from` is a real position and `to` lies at least one sample after it, so no stretch
            // is empty; the longest is 90000 samples, cut at the capture's end.
            const std::int64_t from = static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(data.size()));
            const std::int64_t to = std::min<std::int64_t>(data.size(), from + static_cast<std::int64_t>(rng() % 90000) + 1);
            SCOPED_TRACE(testing::Message() << "stretch " << from << ".." << to);
            const auto got = ix.index.decode(ix.reader, from, to, true, false);
            std::vector<ScanRow> want;
            // A row belongs to the stretch that holds its last sample, even when it began earlier.
            // With first 101 and last 200 the scan ends at position 199: stretch 150..200 has it,
            // stretch 150..199 does not.
            for (const ScanRow &r : truth.rows)
                if (r.last - 1 >= from && r.first - 1 < to && r.last - 1 < to)
                    want.push_back(r);
            ASSERT_EQ(got.rows.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(got.rows[i].row, want[i].row);
                EXPECT_EQ(got.rows[i].kind, want[i].kind);
                EXPECT_EQ(got.rows[i].first, want[i].first);
                EXPECT_EQ(got.rows[i].last, want[i].last);
                EXPECT_EQ(got.rows[i].bits, want[i].bits);
                EXPECT_EQ(got.rows[i].tdi, want[i].tdi);
                EXPECT_EQ(got.rows[i].tdo, want[i].tdo);
                // A scan that began before `from` must still come back whole, with the bits
                // shifted before the stretch.
                EXPECT_FALSE(got.rows[i].partial);
            }
            // The state in force at `from`, then every change inside.
            auto it = std::upper_bound(truth.states.begin(), truth.states.end(), from,
                                       [](std::int64_t s, const kx::view::StateSpan &t) { return s < t.first; });
            ASSERT_FALSE(got.states.empty());
            // `it` is the first change after `from`, so the entry before it is in force. The entry
            // seeded at 0 means there is one to step back to.
            EXPECT_EQ(got.states.front().state, std::prev(it)->state);
            // Entry 0 is the state in force, so the changes inside the stretch are compared from
            // entry 1.
            std::size_t g = 1;
            for (; it != truth.states.end() && it->first < to; ++it, ++g) {
                ASSERT_LT(g, got.states.size());
                EXPECT_EQ(got.states[g].first, it->first);
                EXPECT_EQ(got.states[g].state, it->state);
            }
            // Equality here rules out changes reported beyond those in the reference.
            EXPECT_EQ(g, got.states.size());
        }
        // Every row's chunk, as the scan list finds it.
        for (const ScanRow &r : truth.rows) {
            const std::int64_t chunk = ix.index.chunkOfRow(r.row);
            ASSERT_LE(ix.index.firstRowOfChunk(chunk), r.row);
            // For a row in the capture's last chunk this asks about the chunk after it, so
            // `firstRowOfChunk` has to answer one past the end.
            ASSERT_GT(ix.index.firstRowOfChunk(chunk + 1), r.row);
            ASSERT_EQ((r.last - 1) >> DecodeIndex::kChunkShift, chunk);
        }
    }
}

TEST(DecodeIndex, AScanLongerThanTheBacktrackIsShownPartialButKeepsItsPlace)
{
    kxtest::JtagScript script;
    script.reset().scan(true, 0x5, 4);
    // A bit takes a TCK clock, which is at least one low and one high sample. Half as many bits as
    // samples therefore stretch the scan over two chunks more than the decoder may go back.
    const int bits = static_cast<int>(DecodeIndex::kChunk * (DecodeIndex::kMaxBacktrackChunks + 2) / 2);
    script.scan(false, 0, bits).scan(false, 0xA5, 8);
    const Indexed ix(script.samples);
    // The reset clocks start in Test-Logic-Reset, so they count as no reset.
    ASSERT_EQ(ix.index.rowCount(), 3); // IR, long DR, short DR
    const std::int64_t end = script.samples.size();
    // The last 100 samples hold the end of the long scan and all of the short one, but the long
    // scan's start is out of reach.
    const auto tail = ix.index.decode(ix.reader, end - 100, end, false, false);
    ASSERT_EQ(tail.rows.size(), 2u);
    EXPECT_TRUE(tail.rows[0].partial);
    // The row number comes from the index, not from counting what was decoded: the IR scan is row
    // 0, so the cut scan is still row 1.
    EXPECT_EQ(tail.rows[0].row, 1);
    EXPECT_EQ(tail.rows[0].last, end - 28);
    EXPECT_EQ(tail.rows[1].row, 2);
    EXPECT_EQ(tail.rows[1].tdi, "A5");
    EXPECT_FALSE(tail.rows[1].partial);
    // Marks for the wide zooms: the long scan covers most of the capture.
    EXPECT_TRUE(ix.summary.blocks(ix.summary.blockCount() / 2, ix.summary.blockCount() / 2 + 1).marks
                & kx::view::kMarkDrScan);
}

TEST(DecodeIndex, IdcodesAreRecognisedOnlyBeforeTheFirstIrScan)
{
    kxtest::JtagScript script;
    script.reset().scan(false, 0, 32, 0x4BA00477).scan(true, 0x1, 4).scan(false, 0, 32, 0x4BA00477);
    script.scan(false, 0, 8, 0x01);
    const Indexed ix(script.samples);
    const auto all = ix.index.decode(ix.reader, 0, script.samples.size(), false, false);
    ASSERT_EQ(all.rows.size(), 4u);
    EXPECT_TRUE(all.rows[0].idcodes);
    EXPECT_EQ(all.rows[0].tdo, "4BA00477");
    // Row 2 reads the same 32 bits as row 0. The IR scan between them is the difference: after it
    // the selected register need not be IDCODE.
    EXPECT_FALSE(all.rows[2].idcodes);
    EXPECT_FALSE(all.rows[3].idcodes);
}

TEST(DecodeIndex, AnOpenScanAtTheEndIsReportedWhenAsked)
{
    kxtest::JtagScript script;
    script.reset().scan(false, 0, 8);
    // TMS 1, 0, 0 leads from Run-Test/Idle through Select-DR and Capture-DR to Shift-DR; the two
    // clocks after that shift the bits.
    script.clock(true).clock(false).clock(false).clock(false, true).clock(false, true); // Shift-DR, 2 bits in
    const Indexed ix(script.samples);
    const std::int64_t end = script.samples.size();
    EXPECT_EQ(ix.index.decode(ix.reader, 0, end, false, false).rows.size(), 1u);
    const auto open = ix.index.decode(ix.reader, 0, end, false, true);
    ASSERT_EQ(open.rows.size(), 2u);
    EXPECT_EQ(open.rows[1].kind, ScanRow::Kind::Open);
    // An unfinished scan has no place in the numbering yet, so it carries -1 instead of the next
    // row number.
    EXPECT_EQ(open.rows[1].row, -1);
    EXPECT_EQ(open.rows[1].bits, 2);
}

} // namespace

namespace {

TEST(DecodeIndex, ZoomedOutTheRowsShowWhereScansAndResetsLie)
{
    // Idle, then a long DR scan, quiet, an IR scan, quiet, a reset.
    kxtest::JtagScript script;
    script.reset().idle(2000).scan(false, 0, 30000, 0);
    // With all pins low there is no TCK edge, so the TAP stays where it was and the stretch shows
    // as quiet.
    script.samples.append(QByteArray(200000, '\0'));
    script.scan(true, 0x1, 4);
    script.samples.append(QByteArray(200000, '\0'));
    // Five clocks with TMS high reach Test-Logic-Reset from any TAP state.
    for (int i = 0; i < 5; ++i)
        script.clock(true);
    script.samples.append(QByteArray(200000, '\0'));
    const Indexed ix(script.samples);
    // The capture has over 660000 samples, so each of the 500 columns covers more than 1300. The
    // short IR scan is far narrower than a column and must still show.
    const kx::view::Viewport v = kx::view::fitAll(script.samples.size(), 500);
    const kx::view::Columns columns = kx::view::columnsFor(v, script.samples.size(), ix.summary, ix.reader);
    const kx::view::MarkRows rows = kx::view::markRows(columns);
    std::vector<kx::view::MarkTone> scans, states;
    for (const auto &run : rows.scans)
        scans.push_back(run.tone);
    for (const auto &run : rows.states)
        states.push_back(run.tone);
    using T = kx::view::MarkTone;
    // The reset belongs to the other row: here the last quiet run continues across it.
    EXPECT_EQ(scans, (std::vector<T>{T::None, T::Dr, T::None, T::Ir, T::None}));
    // Busy while TCK runs, quiet after; the reset lands in one column.
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(states.front(), T::Busy);
    EXPECT_EQ(std::count(states.begin(), states.end(), T::Reset), 1);
    EXPECT_EQ(states.back(), T::None);
}

} // namespace

namespace {

// A failed ASSERT leaves only this helper, so callers wrap it in `ASSERT_NO_FATAL_FAILURE` to stop
// as well.
void expectSameRows(const std::vector<ScanRow> &got, const std::vector<ScanRow> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        EXPECT_EQ(got[i].kind, want[i].kind);
        EXPECT_EQ(got[i].row, want[i].row);
        EXPECT_EQ(got[i].first, want[i].first);
        EXPECT_EQ(got[i].last, want[i].last);
        EXPECT_EQ(got[i].bits, want[i].bits);
        EXPECT_EQ(got[i].tdi, want[i].tdi);
        EXPECT_EQ(got[i].tdo, want[i].tdo);
        EXPECT_EQ(got[i].partial, want[i].partial);
        EXPECT_EQ(got[i].idcodes, want[i].idcodes);
        EXPECT_EQ(got[i].tdoLow, want[i].tdoLow);
        EXPECT_EQ(got[i].devicesText, want[i].devicesText);
    }
}

// A capture growing in pieces, its newest stretch shown after each: the
// decoder kept between pieces gives what a decode from the chunk gives.
TEST(FollowingDecoder, GivesWhatAWholeDecodeGivesWhileTheCaptureGrows)
{
    kxtest::JtagScript script;
    std::mt19937 rng(9);
    script.reset();
    for (int i = 0; i < 1500; ++i) {
        // Long scans cross chunks and stay open across several pieces.
        const int bits = rng() % 150 == 0 ? static_cast<int>(rng() % 100000) : static_cast<int>(rng() % 70);
        // A scan of nearly 100000 bits takes about 200000 samples or more, so it stays open over
        // more than 30 pieces of at most 6000.
        script.scan(rng() % 3 == 0, rng(), bits, rng());
        script.idle(static_cast<int>(rng() % 40));
        if (rng() % 60 == 0)
            script.reset();
    }
    QByteArray withTrst = kxtest::randomSamples(400000, 4, 0x2F); // bit 5 as TRST, at random
    struct Case {
        const char *name;
        QByteArray data;
        int trstBit;
        std::int64_t shown; // samples in view
        std::vector<int> chain;
    } cases[] = {
        {"dense random traffic", kxtest::randomSamples(500000, 21), -1, 300, {}},
        {"scans and resets, wide view", script.samples, -1, 200000, {}},
        {"scans and resets, narrow view, a chain given", script.samples, -1, 64, {4, 5}},
        {"TRST on bit 5", withTrst, 5, 2000, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kx::view::BufferReader reader(c.data);
        kx::view::SummaryIndex summary;
        DecodeIndex index;
        kx::analyzer::DecoderOptions options;
        options.trstBit = c.trstBit;
        // Settings go in before the first sample, since giving a chain makes the index start
        // afresh.
        index.setOptions(options);
        index.setGivenChain(c.chain);
        index.setChecks(false); // noise is decoded on purpose
        // Lives outside the loop on purpose: what it keeps from one piece to the next is what is
        // being tested.
        kx::view::FollowingDecoder following;
        std::mt19937 pieces(3);
        std::int64_t compared = 0;
        for (int at = 0; at < c.data.size();) {
            const int piece = std::min<int>(c.data.size() - at, static_cast<int>(pieces() % 6000) + 1);
            summary.append(bytes(c.data) + at, static_cast<std::size_t>(piece));
            index.append(bytes(c.data) + at, static_cast<std::size_t>(piece), summary);
            at += piece;
            const std::int64_t from = std::max<std::int64_t>(0, at - c.shown);
            const auto got = following.decode(index, reader, from, at);
            // `following.decode` reports states and open scans without being asked, so the
            // reference turns both on.
            const auto want = index.decode(reader, from, at, true, true);
            SCOPED_TRACE(testing::Message() << "stretch " << from << ".." << at);
            ASSERT_NO_FATAL_FAILURE(expectSameRows(got.rows, want.rows));
            ASSERT_EQ(got.states.size(), want.states.size());
            for (std::size_t i = 0; i < want.states.size(); ++i) {
                ASSERT_EQ(got.states[i].first, want.states[i].first);
                ASSERT_EQ(got.states[i].state, want.states[i].state);
            }
            ++compared;
        }
        EXPECT_GT(compared, 100);
        // Each sample decoded about once, not once a piece.
        EXPECT_LT(following.samplesFed(), 3 * static_cast<std::int64_t>(c.data.size()));
        // Fewer than one step in twenty may start over: with 160 steps, 7 whole decodes pass and 8
        // fail.
        EXPECT_LT(following.decodedWhole() * 20, compared);
        // A scan open across many pieces is walked on, not again from its start.
        EXPECT_LT(following.openScanSamplesFed(), 2 * static_cast<std::int64_t>(c.data.size()));
    }
}

} // namespace
