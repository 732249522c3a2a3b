/*
 * Checks how a view of a capture is reduced to one Summary per pixel column, and how those columns
 * become runs to draw. columnsFor() takes its data from the SummaryIndex or from the samples
 * themselves, depending on the zoom, and says which in fromIndex; runsFor() then joins
 * neighbouring columns of one shape for a single signal bit.
 */
#include "traffic.h"
#include "view/trace_columns.h"

#include <gtest/gtest.h>

using namespace kx::view;

namespace {

const std::uint8_t *bytes(const QByteArray &a) { return reinterpret_cast<const std::uint8_t *>(a.constData()); }

struct Rig {
    explicit Rig(QByteArray d) : data(std::move(d)), reader(data)
    {
        index.append(bytes(data), static_cast<std::size_t>(data.size()));
    }
    Columns at(const Viewport &v) const { return columnsFor(v, data.size(), index, reader); }
    // data has to stay ahead of reader: members are initialised in the order of declaration, and
    // reader is built from data.
    QByteArray data;
    BufferReader reader;
    SummaryIndex index;
};

TEST(TraceColumns, EveryColumnSummarisesExactlyItsSamplesAtEveryZoom)
{
    const Rig rig(kxtest::randomSamples(3000000, 9, 0x1F));
    const std::int64_t n = rig.data.size();
    const Viewport views[] = {{0, 1, 500}, {12345.5, 3.3, 500}, {77, 200, 500},
                              fitAll(n, 700), {1000000, 4096.5, 300}, {2999000, 1, 500}};
    for (const Viewport &v : views) {
        SCOPED_TRACE(testing::Message() << "left " << v.left << " spp " << v.samplesPerPixel);
        const Columns cols = rig.at(v);
        ASSERT_EQ(cols.traces.size(), static_cast<std::size_t>(v.width));
        for (int c = 0; c < v.width; ++c) {
            // Columns taken from the index cover whole blocks, so the expected range is worked out
            // in blocks and shifted back to sample numbers. Comparing with the exact sample range
            // would fail wherever a column's edge falls inside a block.
            SampleSpan span = cols.fromIndex ? columnBlocks(v, c, SummaryIndex::kBaseShift) : columnSamples(v, c);
            if (cols.fromIndex) {
                span.first <<= SummaryIndex::kBaseShift;
                span.end <<= SummaryIndex::kBaseShift;
            }
            // A block or column may reach past the last sample; one that lies wholly beyond it
            // expects an empty Summary.
            span.end = std::min(span.end, n);
            const Summary want = span.first < span.end
                                     ? summarize(bytes(rig.data) + span.first, static_cast<std::size_t>(span.end - span.first))
                                     : Summary{};
            ASSERT_EQ(cols.traces[static_cast<std::size_t>(c)].any, want.any) << "column " << c;
            ASSERT_EQ(cols.traces[static_cast<std::size_t>(c)].all, want.all) << "column " << c;
        }
    }
}

TEST(TraceColumns, AOneSamplePulseShowsAtWholeCaptureZoom)
{
    QByteArray data(10000000, '\0');
    data[6543210] = 0x04; // TDI high for one sample among ten million
    const Rig rig(data);
    const Viewport v = fitAll(data.size(), 1000);
    // A column stands for 10 000 samples, so sample 6 543 210 falls in column 654. There the bit
    // is set in any but not in all, which makes a Band one column wide; x1 is the first column
    // after the run.
    const auto runs = runsFor(rig.at(v).traces, 0x04);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].shape, Shape::Low);
    EXPECT_EQ(runs[1].shape, Shape::Band);
    EXPECT_EQ(runs[1].x0, 654);
    EXPECT_EQ(runs[1].x1, 655);
    EXPECT_EQ(runs[2].shape, Shape::Low);
}

TEST(TraceColumns, ZoomedInEachSampleSpansItsPixelsAndGapsMarkWhereTheySampleBegins)
{
    const Rig rig(QByteArray::fromHex("00081808"));
    const Viewport v{0, 0.25, 16}; // 4 px per sample
    const Columns cols = rig.at(v);
    // TCK is low in the first sample and high in the other three, so the runs meet at column 4.
    // The third byte, 0x18, also has the gap bit, and its first column is 2 * 4 = 8.
    const auto runs = runsFor(cols.traces, 0x08);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].shape, Shape::Low);
    EXPECT_EQ(runs[0].x1, 4);
    EXPECT_EQ(runs[1].shape, Shape::High);
    EXPECT_EQ(gapColumns(cols, v), std::vector<int>{8});
    // Past the end nothing is drawn.
    const Columns wide = rig.at(Viewport{0, 0.125, 40});
    // At eight pixels per sample the four samples end at column 32 of 40.
    EXPECT_EQ(runsFor(wide.traces, 0x08).back().shape, Shape::None);
    EXPECT_EQ(runsFor(wide.traces, 0x08).back().x0, 32);
}

TEST(TraceColumns, AShortReadLeavesColumnsEmptyInsteadOfFailing)
{
    // Reads return nothing while the index holds all 1000 samples, so empty columns show that this
    // zoom relies on the read.
    struct Vanished : SampleReader {
        QByteArray read(qint64, qint64) const override { return {}; }
    } vanished;
    SummaryIndex index;
    const QByteArray data(1000, '\x0F');
    index.append(bytes(data), 1000);
    const Columns cols = columnsFor(Viewport{0, 1, 100}, 1000, index, vanished);
    for (const Summary &s : cols.traces)
        EXPECT_TRUE(s.isEmpty());
}

} // namespace
