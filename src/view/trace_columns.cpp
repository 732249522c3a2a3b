/*
 * Turns a viewport into one Summary per pixel column, then derives the runs and gap positions to
 * draw. columnsFor picks its source by zoom: from 256 samples a pixel upwards it asks the index
 * for whole blocks, below that it reads the raw samples in view. A column that gets no samples
 * keeps its empty Summary, which runsFor later turns into Shape::None.
 */
#include "trace_columns.h"

#include "core/sample_bits.h"

#include <algorithm>
#include <cmath>

namespace kx::view {

namespace {

constexpr std::uint8_t kGapBit = sample::kGap;

Shape shapeOf(const Summary &s, std::uint8_t bit)
{
    // Has to come first: an empty Summary has all bits set in all, so it would pass for High.
    if (s.isEmpty())
        return Shape::None;
    const bool any = (s.any & bit) != 0;
    const bool all = (s.all & bit) != 0;
    return all ? Shape::High : (any ? Shape::Band : Shape::Low);
}

void fromRaw(Columns &out, const Viewport &v, std::int64_t length, const SampleReader &reader)
{
    const auto first = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(v.left)));
    const auto end = std::min<std::int64_t>(length, static_cast<std::int64_t>(std::ceil(v.right())) + 1);
    if (first >= end)
        return;
    const QByteArray raw = reader.read(first, end - first);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(raw.constData());
    // The end of what the read really returned; columns past it stay empty.
    const std::int64_t have = first + raw.size();
    for (int c = 0; c < v.width; ++c) {
        SampleSpan span = columnSamples(v, c);
        if (v.samplesPerPixel < 1) {
            // Below one sample per pixel both column edges can floor to the same sample and give
            // an empty span, so the sample under the centre is taken. At 0.25, column 1 has its
            // centre at 0.375 and shows sample 0.
            const auto at = static_cast<std::int64_t>(std::floor(v.xToSample(c + 0.5)));
            span = {at, at + 1};
        }
        span.first = std::max(span.first, first);
        span.end = std::min(span.end, have);
        if (span.first < span.end)
            out.traces[static_cast<std::size_t>(c)] =
                summarize(bytes + (span.first - first), static_cast<std::size_t>(span.end - span.first));
    }
}

} // namespace

Columns columnsFor(const Viewport &v, std::int64_t length, const SummaryIndex &index,
                   const SampleReader &reader)
{
    Columns out;
    const auto width = static_cast<std::size_t>(std::max(v.width, 0));
    out.traces.assign(width, Summary{});
    const int shift = SummaryIndex::kBaseShift;
    const std::int64_t known = std::min(length, index.length());
    if (v.samplesPerPixel >= static_cast<double>(SummaryIndex::kBaseBlock)) {
        out.fromIndex = true;
        // Rounded up so that a partial last block counts: 257 samples make 2 blocks.
        const std::int64_t blocks = (known + SummaryIndex::kBaseBlock - 1) >> shift;
        for (int c = 0; c < v.width; ++c) {
            const SampleSpan span = columnBlocks(v, c, shift);
            if (span.first < blocks)
                out.traces[static_cast<std::size_t>(c)] = index.blocks(span.first, span.end);
        }
    } else {
        fromRaw(out, v, known, reader);
    }
    if (v.samplesPerPixel > kExactRowsMaxSamplesPerPixel) {
        out.marks.assign(width, 0);
        for (int c = 0; c < v.width; ++c) {
            const SampleSpan span = columnSamples(v, c);
            if (span.first >= known || span.end <= span.first)
                continue;
            // Marks are kept per block, so neighbouring columns can share one: at 100 samples a
            // pixel from 0, column 2 covers samples 200 to 299 and takes blocks 0 and 1.
            const Summary s = index.blocks(span.first >> shift, ((span.end - 1) >> shift) + 1);
            out.marks[static_cast<std::size_t>(c)] = s.marks;
        }
    }
    return out;
}

std::vector<Run> runsFor(const std::vector<Summary> &columns, std::uint8_t bit)
{
    std::vector<Run> runs;
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
        const Shape shape = shapeOf(columns[static_cast<std::size_t>(c)], bit);
        if (!runs.empty() && runs.back().shape == shape && runs.back().x1 == c)
            runs.back().x1 = c + 1;
        else
            runs.push_back({c, c + 1, shape});
    }
    return runs;
}

std::vector<int> gapColumns(const Columns &columns, const Viewport &v)
{
    std::vector<int> xs;
    for (int c = 0; c < static_cast<int>(columns.traces.size()); ++c) {
        if ((columns.traces[static_cast<std::size_t>(c)].any & kGapBit) == 0)
            continue;
        // A sample several pixels wide is reported once, where the sample under the centre
        // changes. At 0.25 samples a pixel from 0, sample 1 fills columns 4 to 7 and only 4 is
        // kept.
        if (v.samplesPerPixel < 1 && c > 0 && v.sampleAt(c - 0.5) == v.sampleAt(c + 0.5))
            continue;
        xs.push_back(c);
    }
    return xs;
}

} // namespace kx::view
