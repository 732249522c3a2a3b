#include "traffic.h"
#include "view/summary_index.h"

#include <gtest/gtest.h>

#include <random>

using kx::view::Summary;
using kx::view::SummaryIndex;

namespace {

const std::uint8_t *bytes(const QByteArray &a) { return reinterpret_cast<const std::uint8_t *>(a.constData()); }

Summary bruteBlocks(const QByteArray &data, std::int64_t b0, std::int64_t b1)
{
    const std::int64_t from = std::min<std::int64_t>(b0 * SummaryIndex::kBaseBlock, data.size());
    const std::int64_t to = std::min<std::int64_t>(b1 * SummaryIndex::kBaseBlock, data.size());
    return kx::view::summarize(bytes(data) + from, static_cast<std::size_t>(std::max<std::int64_t>(to - from, 0)));
}

// Fed in random pieces, as the capture grows tick by tick.
// reserved: room taken for the whole capture first, as for a file opened.
SummaryIndex indexInPieces(const QByteArray &data, std::uint32_t seed, bool reserved = false)
{
    SummaryIndex index;
    if (reserved)
        index.reserve(data.size());
    std::mt19937 rng(seed);
    for (int at = 0; at < data.size();) {
        const int piece = std::min<int>(data.size() - at, static_cast<int>(rng() % 70000) + 1);
        index.append(bytes(data) + at, static_cast<std::size_t>(piece));
        at += piece;
    }
    return index;
}

void expectSame(const Summary &got, const Summary &want, std::int64_t b0, std::int64_t b1)
{
    SCOPED_TRACE(testing::Message() << "blocks " << b0 << ".." << b1);
    EXPECT_EQ(got.any & kx::view::kSignalBits, want.any);
    EXPECT_EQ(got.all & kx::view::kSignalBits, want.all & kx::view::kSignalBits);
    EXPECT_EQ(got.isEmpty(), want.isEmpty());
}

TEST(SummaryIndex, MatchesABruteForceScanForRandomCapturesAndRanges)
{
    // Lengths at and around every level's block size; sparse masks make
    // constant stretches so "all" is tested as well as "any".
    const std::int64_t lengths[] = {0, 1, 255, 256, 257, 4095, 4096, 4097, 65536, 65537, 1048576 + 300};
    const std::uint8_t masks[] = {0x1F, 0x01};
    std::mt19937 rng(7);
    for (const std::int64_t length : lengths) {
        for (const std::uint8_t mask : masks) {
            QByteArray data = kxtest::randomSamples(length, static_cast<std::uint32_t>(length), 0x1F);
            if (mask == 0x01) // rare pulses in a quiet capture
                for (char &c : data)
                    c = static_cast<char>((rng() % 5000) == 0 ? 0x1F : 0x00);
            // Room taken at once for half of them, as a file opened whole.
            const bool reserved = (length & 1) != 0;
            const SummaryIndex index = indexInPieces(data, static_cast<std::uint32_t>(length) + mask, reserved);
            ASSERT_EQ(index.length(), length);
            if (reserved) { // the room taken is the room used: no doubling slack
                EXPECT_LE(index.memoryBytes(), indexInPieces(data, 1).memoryBytes());
            }
            const std::int64_t blocks = index.blockCount();
            for (int k = 0; k < 200; ++k) {
                std::int64_t b0 = blocks ? static_cast<std::int64_t>(rng() % (blocks + 2)) : 0;
                std::int64_t b1 = b0 + static_cast<std::int64_t>(rng() % (blocks + 3));
                expectSame(index.blocks(b0, b1), bruteBlocks(data, b0, b1), b0, b1);
            }
            // Ranges on the boundaries of the levels.
            for (const std::int64_t edge : {0LL, 1LL, 15LL, 16LL, 17LL, 255LL, 256LL, 257LL, 4096LL}) {
                for (const std::int64_t span : {1LL, 15LL, 16LL, 256LL, 4097LL}) {
                    expectSame(index.blocks(edge, edge + span), bruteBlocks(data, edge, edge + span), edge, edge + span);
                    expectSame(index.blocks(0, edge), bruteBlocks(data, 0, edge), 0, edge);
                }
            }
        }
    }
}

TEST(SummaryIndex, AOneSamplePulseShowsInEveryRangeThatHoldsIt)
{
    QByteArray data(3 * 65536 + 17, '\0');
    const std::int64_t pulse = 2 * 65536 + 4097;
    data[static_cast<int>(pulse)] = 0x08;
    SummaryIndex index;
    index.append(bytes(data), static_cast<std::size_t>(data.size()));
    const std::int64_t block = pulse >> SummaryIndex::kBaseShift;
    EXPECT_TRUE(index.blocks(0, index.blockCount()).any & 0x08);
    EXPECT_TRUE(index.blocks(block, block + 1).any & 0x08);
    EXPECT_FALSE(index.blocks(0, block).any & 0x08);
    EXPECT_FALSE(index.blocks(block + 1, index.blockCount()).any & 0x08);
}

TEST(SummaryIndex, MarksReachEveryLevelAndGrowWithTheCapture)
{
    const QByteArray data(70000, '\0');
    SummaryIndex index;
    index.append(bytes(data), 1000);
    index.mark(900, 999, kx::view::kMarkDrScan); // lands in the open cell
    index.append(bytes(data) + 1000, static_cast<std::size_t>(data.size() - 1000));
    index.mark(69000, 69000, kx::view::kMarkReset);
    EXPECT_TRUE(index.blocks(3, 4).marks & kx::view::kMarkDrScan);
    EXPECT_FALSE(index.blocks(4, 5).marks & kx::view::kMarkDrScan);
    EXPECT_TRUE(index.blocks(0, index.blockCount()).marks & kx::view::kMarkReset);
    EXPECT_EQ(index.blocks(0, index.blockCount()).any & kx::view::kSignalBits, 0);
}

// TRST and SRST (bits 5 and 6) keep their levels in the summary, so the
// window can draw them at any zoom; the rows' marks lie beside them and
// neither disturbs the other.
TEST(SummaryIndex, ResetLinesKeepTheirLevelsBesideTheRowsMarks)
{
    QByteArray data(70000, char(0x60)); // both released
    data[40000] = char(0x40);           // one sample of TRST low
    SummaryIndex index;
    index.append(bytes(data), static_cast<std::size_t>(data.size()));
    const std::uint8_t marks = kx::view::kMarkDrScan | kx::view::kMarkIrScan | kx::view::kMarkReset;
    index.mark(0, 69999, marks);
    const std::int64_t n = index.blockCount();
    EXPECT_EQ(index.blocks(0, n).any & 0x60, 0x60);
    EXPECT_EQ(index.blocks(0, n).all & 0x60, 0x40); // the pulse shows in the whole
    EXPECT_EQ(index.blocks(0, 40000 >> SummaryIndex::kBaseShift).all & 0x60, 0x60);
    EXPECT_EQ(index.blocks(0, n).marks, marks);
    index.clearMarks();
    EXPECT_EQ(index.blocks(0, n).marks, 0);
    EXPECT_EQ(index.blocks(0, n).all & 0x60, 0x40);
}

TEST(SummaryIndex, StaysFarBelowAThirtySecondOfTheCapture)
{
    const QByteArray data = kxtest::randomSamples(4 << 20, 3);
    SummaryIndex index;
    index.append(bytes(data), static_cast<std::size_t>(data.size()));
    EXPECT_LT(index.memoryBytes(), static_cast<std::size_t>(data.size()) / 64);
}

} // namespace
