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
std::uint8_t pinMask(const analyzer::DecoderOptions &options);

// The marks a part of the capture leaves on level-0 summary blocks, held
// until the summary takes them (SummaryIndex::addBlockMarks): parts decoded
// side by side never write the summary the window paints from.
struct BlockMarks {
    std::int64_t firstBlock = 0;
    std::vector<std::uint8_t> marks;
    void mark(std::int64_t first, std::int64_t last, std::uint8_t kind)
    {
        for (std::int64_t b = first >> SummaryIndex::kBaseShift; b <= (last >> SummaryIndex::kBaseShift); ++b)
            marks[static_cast<std::size_t>(b - firstBlock)] |= kind;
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
    // Shares the chain point of `previous` while nothing of a chain is known.
    Checkpoint checkpoint(const Checkpoint *previous) const
    {
        Checkpoint cp;
        cp.rowsBefore = *rows;
        cp.known = m_decoder.stateKnown();
        cp.state = static_cast<std::uint8_t>(cp.known ? m_decoder.state() : tap::TestLogicReset);
        cp.tckHigh = tckHigh;
        cp.idcodeMode = idcodeMode;
        cp.pins = pins;
        analyzer::AnalysisWriter::ChainPoint point = m_writer.chainPoint();
        if (previous && previous->chain && point.chain.taps().empty()) {
            const auto &last = previous->chain;
            if (last->chain.taps().empty() && last->afterReset == point.afterReset
                && last->pendingFit == point.pendingFit) {
                cp.chain = last;
                return cp;
            }
        }
        cp.chain = std::make_shared<const analyzer::AnalysisWriter::ChainPoint>(std::move(point));
        return cp;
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
