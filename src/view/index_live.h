#pragma once

// The decoder behind a DecodeIndex, shared by the index and by the catch-up
// that decodes a whole capture's index in parts: private to both.

#include "decode_index.h"

#include "analyzer/analysis_writer.h"
#include "tap/tap_table.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kx::view {

bool startsInReset(const analyzer::DecoderOptions &options);
// Where a decode goes on from either the same way: the chain, each device's
// instruction, and what the writer awaits of the next scans.
bool sameChainPoint(const analyzer::AnalysisWriter::ChainPoint &a, const analyzer::AnalysisWriter::ChainPoint &b);

// The marks a part of the capture leaves on level-0 summary blocks, held
// until the summary takes them (SummaryIndex::addBlockMarks): parts decoded
// side by side never write the summary the window paints from. Two blocks
// to a byte (the marks take three bits), so that a whole capture's wait in
// a sixteenth of a byte a sample.
struct BlockMarks {
    static_assert((kMarkDrScan | kMarkIrScan | kMarkReset) < 16, "a block's marks fit in four bits");
    std::int64_t firstBlock = 0;
    std::int64_t blocks = 0;
    std::vector<std::uint8_t> packed;
    void reset(std::int64_t first, std::int64_t count)
    {
        firstBlock = first;
        blocks = count;
        packed.assign(static_cast<std::size_t>((count + 1) / 2), 0);
    }
    void mark(std::int64_t first, std::int64_t last, std::uint8_t kind)
    {
        for (std::int64_t b = first >> SummaryIndex::kBaseShift; b <= (last >> SummaryIndex::kBaseShift); ++b) {
            const std::int64_t i = b - firstBlock;
            packed[static_cast<std::size_t>(i >> 1)] |= static_cast<std::uint8_t>(kind << ((i & 1) * 4));
        }
    }
    std::vector<std::uint8_t> unpacked() const
    {
        std::vector<std::uint8_t> marks(static_cast<std::size_t>(blocks));
        for (std::size_t i = 0; i < marks.size(); ++i)
            marks[i] = static_cast<std::uint8_t>((packed[i >> 1] >> ((i & 1) * 4)) & 15);
        return marks;
    }
};

// The decoder that follows the capture as it grows. Its chain follows too,
// through the writer kestrix-analyze uses (its lines discarded), so the
// window's devices and instructions are the command's.
class DecodeIndex::Live : public analyzer::DecoderListener {
public:
    Live(std::int64_t &rowCounter, const analyzer::DecoderOptions &options, const std::vector<int> &givenChain)
        : rows(&rowCounter), m_writer(m_discarded, analyzer::OutputFormat::Text, startsInReset(options)),
          m_decoder(*this, options)
    {
        if (!givenChain.empty())
            m_writer.setGivenChain(givenChain);
    }

    void onStateChange(std::int64_t, int) override {}
    void onScan(const analyzer::ScanView &scan) override
    {
        ++*rows;
        const bool ir = scan.kind == analyzer::ScanKind::IR;
        if (ir)
            setIdcodeMode(false);
        mark(scan.first - 1, scan.last - 1, ir ? kMarkIrScan : kMarkDrScan);
        // A capture without a chain costs no more than it did.
        if (m_writer.followsChain())
            m_writer.onScan(scan);
    }
    void onReset(std::int64_t sample) override
    {
        ++*rows;
        setIdcodeMode(true);
        mark(sample - 1, sample - 1, kMarkReset);
        m_writer.onReset(sample);
    }
    void onUnfinished(const analyzer::ScanView &) override {}
    void onStateKnown(std::int64_t sample, int state) override
    {
        if (sample != 0 && state == tap::TestLogicReset)
            setIdcodeMode(true);
        m_writer.onStateKnown(sample, state);
    }
    void onGap(std::int64_t sample) override { m_writer.onGap(sample); }

    // The checkpoint before the next sample; safeChunk is the caller's.
    // Shares the chain point of `previous` where the writer stands with the
    // chain as it stood there: a chain that holds still costs no memory a
    // chunk.
    Checkpoint checkpoint(const Checkpoint *previous) const
    {
        Checkpoint cp;
        cp.rowsBefore = *rows;
        cp.known = m_decoder.stateKnown();
        cp.state = static_cast<std::uint8_t>(cp.known ? m_decoder.state() : tap::TestLogicReset);
        cp.tckHigh = tckHigh;
        cp.idcodeMode = idcodeMode;
        cp.pins = pins;
        const analyzer::AnalysisWriter::ChainPoint point = m_writer.chainPoint();
        if (previous && previous->chain && sameChainPoint(*previous->chain, point))
            cp.chain = previous->chain;
        else
            cp.chain = keptChainPoint(point);
        return cp;
    }
    // The chain point without the model's workings (its last split), which
    // a decode from it makes again: thousands of checkpoints hold one each.
    static std::shared_ptr<const analyzer::AnalysisWriter::ChainPoint>
    keptChainPoint(const analyzer::AnalysisWriter::ChainPoint &point)
    {
        auto kept = std::make_shared<analyzer::AnalysisWriter::ChainPoint>();
        kept->chain.adopt(point.chain.taps(), point.chain.given(), point.chain.instructions());
        kept->afterReset = point.afterReset;
        kept->pendingFit = point.pendingFit;
        return kept;
    }

    void setIdcodeMode(bool on)
    {
        idcodeMode = on;
        idcodeInherited = false;
    }
    void mark(std::int64_t first, std::int64_t last, std::uint8_t kind)
    {
        if (blockMarks)
            blockMarks->mark(first, last, kind);
        else
            summary->mark(first, last, kind);
    }

    std::int64_t *rows;
    analyzer::DiscardedLines m_discarded;
    analyzer::AnalysisWriter m_writer;
    analyzer::JtagDecoder m_decoder;
    SummaryIndex *summary = nullptr;
    BlockMarks *blockMarks = nullptr; // set: the marks are held here instead
    bool tckHigh = true;
    std::uint8_t pins = 0;   // released before the capture
    bool idcodeMode = false; // a DR scan reads IDCODEs only after a reset
    // A part decoded on its own does not know it until its first reset or
    // IR scan: before them it is the part before it's.
    bool idcodeInherited = false;
};

} // namespace kx::view
