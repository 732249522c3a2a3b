#include "traffic.h"
#include "view/capture_follower.h"
#include "view/index_catch_up.h"
#include "view/scan_search.h"

#include "tap/tap_table.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using kx::view::DecodeIndex;

namespace {

const std::uint8_t *bytes(const QByteArray &a) { return reinterpret_cast<const std::uint8_t *>(a.constData()); }

// Scans as a debugger makes them, with `resets` resets spread over them;
// after each a DR scan reads an ARM DAP's and an STM32 boundary scan's
// IDCODEs, which tells the chain and its IR lengths (4 + 5 bits).
QByteArray debuggerTraffic(int scans, int resets, std::uint32_t seed, bool irScans = true)
{
    kxtest::JtagScript script;
    std::mt19937 rng(seed);
    script.idle(3);
    for (int i = 0; i < scans; ++i) {
        if (i == 0 || (resets > 0 && rng() % static_cast<std::uint32_t>(scans / resets + 1) == 0)) {
            script.reset();
            script.scan(false, 0, 64, 0x06413041ull << 32 | 0x4BA00477ull);
        }
        if (irScans && rng() % 3 == 0)
            script.scan(true, rng() % 512, 9, 0x21);
        else
            script.scan(false, rng(), static_cast<int>(rng() % 40) + 1, rng());
        script.idle(static_cast<int>(rng() % 30));
    }
    return script.samples;
}

struct Indexed {
    kx::view::SummaryIndex summary;
    DecodeIndex index;
};

void configure(DecodeIndex &index, bool idleAtRest, const std::vector<int> &chain, bool checks)
{
    kx::analyzer::DecoderOptions options;
    options.idleAtRest = idleAtRest;
    index.setOptions(options);
    index.setGivenChain(chain);
    index.setChecks(checks);
}

// The index as the window builds it one piece after another: the checks
// over the pieces first (they run with the traces), then the decode.
void appendInPieces(Indexed &ix, const QByteArray &data, std::int64_t from, std::int64_t to)
{
    for (std::int64_t at = from; at < to;) {
        const std::int64_t n = std::min<std::int64_t>(to - at, 77777);
        ix.summary.append(bytes(data) + at, static_cast<std::size_t>(n));
        ix.index.check(at, bytes(data) + at, static_cast<std::size_t>(n));
        at += n;
    }
    for (std::int64_t at = from; at < to;) {
        const std::int64_t n = std::min<std::int64_t>(to - at, 77777);
        ix.index.append(bytes(data) + at, static_cast<std::size_t>(n), ix.summary);
        at += n;
    }
}

void expectSameIndex(const DecodeIndex &a, const kx::view::SummaryIndex &aMarks, const DecodeIndex &b,
                     const kx::view::SummaryIndex &bMarks)
{
    ASSERT_EQ(a.length(), b.length());
    EXPECT_EQ(a.rowCount(), b.rowCount());
    EXPECT_EQ(a.withheld(), b.withheld());
    EXPECT_EQ(a.findings().cjtagEscapes, b.findings().cjtagEscapes);
    EXPECT_EQ(a.findings().firstEscape, b.findings().firstEscape);
    EXPECT_EQ(a.findings().undersampled, b.findings().undersampled);
    EXPECT_EQ(a.findings().firstUndersampled, b.findings().firstUndersampled);
    EXPECT_EQ(a.chain().taps(), b.chain().taps());
    EXPECT_EQ(a.chain().instructions(), b.chain().instructions());
    ASSERT_EQ(a.checkpoints().size(), b.checkpoints().size());
    for (std::size_t i = 0; i < b.checkpoints().size(); ++i) {
        SCOPED_TRACE(testing::Message() << "checkpoint " << i);
        const DecodeIndex::Checkpoint &x = a.checkpoints()[i], &y = b.checkpoints()[i];
        EXPECT_EQ(x.rowsBefore, y.rowsBefore);
        EXPECT_EQ(x.safeChunk, y.safeChunk);
        EXPECT_EQ(x.known, y.known);
        if (y.known) {
            EXPECT_EQ(int(x.state), int(y.state));
        }
        EXPECT_EQ(x.tckHigh, y.tckHigh);
        EXPECT_EQ(x.idcodeMode, y.idcodeMode);
        EXPECT_EQ(x.pins, y.pins);
        ASSERT_TRUE(x.chain && y.chain);
        EXPECT_EQ(x.chain->chain.taps(), y.chain->chain.taps());
        EXPECT_EQ(x.chain->chain.given(), y.chain->chain.given());
        EXPECT_EQ(x.chain->chain.instructions(), y.chain->chain.instructions());
        EXPECT_EQ(x.chain->afterReset, y.chain->afterReset);
        EXPECT_EQ(x.chain->pendingFit, y.chain->pendingFit);
    }
    const std::int64_t blocks = bMarks.blockCount();
    ASSERT_EQ(aMarks.blockCount(), blocks);
    for (std::int64_t blk = 0; blk < blocks; ++blk)
        ASSERT_EQ(aMarks.blocks(blk, blk + 1).marks, bMarks.blocks(blk, blk + 1).marks) << "block " << blk;
    for (std::int64_t span = 16; span < blocks; span *= 16)
        for (std::int64_t blk = 0; blk < blocks; blk += span)
            ASSERT_EQ(aMarks.blocks(blk, blk + span).marks, bMarks.blocks(blk, blk + span).marks);
}

void expectSameIndex(const Indexed &got, const Indexed &want)
{
    expectSameIndex(got.index, got.summary, want.index, want.summary);
}

// Decoded in parts on threads, the index is the one a single decoder makes
// sample after sample: checkpoints with the chain and each device's
// instruction, rows, marks and the checks' findings; and it goes on alike
// when the capture grows after it.
TEST(IndexCatchUp, GivesTheIndexOneDecoderGives)
{
    const QByteArray debugger = debuggerTraffic(12000, 40, 3);
    QByteArray cjtag = debugger;
    // A cJTAG escape (TMS toggling while TCK is high) three quarters in.
    for (int i = 0; i < 8; ++i)
        cjtag[static_cast<int>(cjtag.size() * 3 / 4) + i] = static_cast<char>(0x08 | (i & 1));
    struct Case {
        const char *name;
        QByteArray data;
        bool idleAtRest;
        std::vector<int> chain;
        bool checks;
        bool redone; // the chain is learnt where parts were guessed: some are made again
    } cases[] = {
        {"dense random traffic", kxtest::randomSamples(1500000, 8), true, {}, false, true},
        {"random JTAG, state unknown at the start, checked", kxtest::randomJtagSamples(1200000, 2), false, {}, true, true},
        {"a debugger's scans, chain read after each reset", debugger, true, {}, true, true},
        {"one reset: parts start between scans", debuggerTraffic(12000, 0, 4), true, {}, true, false},
        {"one reset, DR scans only: IDCODE mode all through", debuggerTraffic(12000, 0, 7, false), true, {}, true, false},
        {"a chain given", debuggerTraffic(9000, 10, 5), true, {4, 5}, true, false},
        {"cJTAG found by the checks", cjtag, true, {}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto length = static_cast<std::int64_t>(c.data.size());
        const std::int64_t first = length * 5 / 6; // then it grows
        Indexed want;
        configure(want.index, c.idleAtRest, c.chain, c.checks);
        appendInPieces(want, c.data, 0, first);

        Indexed got;
        configure(got.index, c.idleAtRest, c.chain, c.checks);
        ASSERT_TRUE(got.index.canCatchUp());
        kx::view::BufferReader reader(c.data);
        kx::view::IndexCatchUp job(got.index, first, 4, 20000);
        job.guessBlindly();
        std::atomic<bool> cancel{false};
        ASSERT_TRUE(job.run(reader, cancel));
        EXPECT_GT(job.partCount(), 8);
        if (c.redone) {
            EXPECT_GT(job.partsRedone(), 0) << "of " << job.partCount();
        }
        got.summary.append(bytes(c.data), static_cast<std::size_t>(first));
        ASSERT_TRUE(got.index.adopt(job, got.summary));
        ASSERT_NO_FATAL_FAILURE(expectSameIndex(got, want));

        appendInPieces(want, c.data, first, length);
        appendInPieces(got, c.data, first, length);
        ASSERT_NO_FATAL_FAILURE(expectSameIndex(got, want));
        // The stretches decoded again from the checkpoints agree too.
        for (const std::int64_t from : {std::int64_t(0), length / 3, first - 1000}) {
            const auto a = got.index.decode(reader, from, from + 5000, false, true);
            const auto b = want.index.decode(reader, from, from + 5000, false, true);
            ASSERT_EQ(a.rows.size(), b.rows.size());
            for (std::size_t i = 0; i < b.rows.size(); ++i) {
                EXPECT_EQ(a.rows[i].row, b.rows[i].row);
                EXPECT_EQ(a.rows[i].tdo, b.rows[i].tdo);
                EXPECT_EQ(a.rows[i].devicesText, b.rows[i].devicesText);
            }
        }
    }
}

// A catch-up is taken only by the index it was made from, and a capture
// that gives fewer samples than it should is not half adopted.
TEST(IndexCatchUp, IsRefusedWhereItNoLongerFits)
{
    const QByteArray data = debuggerTraffic(3000, 5, 6);
    kx::view::BufferReader reader(data);
    std::atomic<bool> cancel{false};
    const auto length = static_cast<std::int64_t>(data.size());

    Indexed ix;
    kx::view::IndexCatchUp beyond(ix.index, length + 100, 3, 10000);
    EXPECT_FALSE(beyond.run(reader, cancel)) << "the capture ends before the samples asked for";

    kx::view::IndexCatchUp stale(ix.index, length, 3, 10000);
    ASSERT_TRUE(stale.run(reader, cancel));
    ix.summary.append(bytes(data), static_cast<std::size_t>(length));
    ix.index.setGivenChain({4, 5}); // the index starts afresh meanwhile
    EXPECT_FALSE(ix.index.adopt(stale, ix.summary));
    EXPECT_EQ(ix.index.length(), 0);

    kx::view::IndexCatchUp cancelled(ix.index, length, 3, 10000);
    cancel = true;
    EXPECT_FALSE(cancelled.run(reader, cancel));
    EXPECT_FALSE(ix.index.adopt(cancelled, ix.summary));

    kx::analyzer::DecoderOptions trst;
    trst.trstBit = 5;
    ix.index.setOptions(trst);
    EXPECT_FALSE(ix.index.canCatchUp()) << "TRST holds the TAP: no part starts on its own";
}

// The window's follower hands a big capture to the threads and shows what
// it would have shown decoding it alone, the checks' findings included; a
// capture changed while the threads work stops them, and nothing of the
// old one stays.
TEST(IndexCatchUp, TheWindowDecodesABigCaptureOnThreadsAsItWouldAlone)
{
    QTemporaryDir dir;
    const QByteArray traffic = debuggerTraffic(12000, 40, 3);
    QByteArray cjtag = traffic;
    for (int i = 0; i < 8; ++i)
        cjtag[static_cast<int>(cjtag.size() / 2) + i] = static_cast<char>(0x08 | (i & 1));
    const auto save = [&](const char *name, const QByteArray &data) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(data) == data.size());
        return path;
    };
    const QString jtag = save("jtag.jtg", traffic), escaped = save("cjtag.jtg", cjtag);
    kx::view::FileSampleReader jtagReader(jtag), escapedReader(escaped);
    struct Shown {
        kx::view::CaptureFollower follower;
        int findings = 0;
        explicit Shown(const kx::view::SampleReader &reader) : follower(reader)
        {
            QObject::connect(&follower, &kx::view::CaptureFollower::findingsChanged, [this] { ++findings; });
        }
    };
    for (const auto &[path, reader, size] :
         {std::make_tuple(jtag, &jtagReader, traffic.size()), std::make_tuple(escaped, &escapedReader, cjtag.size())}) {
        SCOPED_TRACE(path.toStdString());
        Shown alone(*reader);
        alone.follower.setCatchUp(1);
        alone.follower.sync(path, size);
        alone.follower.runToEnd();
        Shown threaded(*reader);
        threaded.follower.setCatchUp(4, 1, 20000);
        threaded.follower.sync(path, size);
        threaded.follower.step();
        EXPECT_TRUE(threaded.follower.isCatchingUp());
        threaded.follower.runToEnd();
        EXPECT_FALSE(threaded.follower.isBusy());
        EXPECT_EQ(threaded.findings, alone.findings);
        ASSERT_NO_FATAL_FAILURE(expectSameIndex(threaded.follower.decoded(), threaded.follower.summary(),
                                                alone.follower.decoded(), alone.follower.summary()));
    }

    Shown switched(escapedReader);
    switched.follower.setCatchUp(4, 1, 20000);
    switched.follower.sync(jtag, traffic.size());
    switched.follower.step();
    switched.follower.sync(escaped, cjtag.size()); // another capture while the threads decode the first
    switched.follower.runToEnd();
    Shown alone(escapedReader);
    alone.follower.setCatchUp(1);
    alone.follower.sync(escaped, cjtag.size());
    alone.follower.runToEnd();
    ASSERT_NO_FATAL_FAILURE(expectSameIndex(switched.follower.decoded(), switched.follower.summary(),
                                            alone.follower.decoded(), alone.follower.summary()));
}

} // namespace
