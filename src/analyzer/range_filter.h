#pragma once

#include "analysis_writer.h"
#include "jtag_decoder.h"

#include <cstdint>
#include <limits>

namespace kx::analyzer {

// Samples first..last (1-based, both included).
struct SampleRange {
    std::int64_t first = 1;
    std::int64_t last = std::numeric_limits<std::int64_t>::max();

    bool isWhole() const { return first <= 1 && last == std::numeric_limits<std::int64_t>::max(); }
    bool holds(std::int64_t a, std::int64_t b) const { return a >= first && b <= last; }
};

// Keeps the lines of the events that lie wholly within a range: it listens
// to the decoder, tells the writer every event (so the writer's own state,
// a chain read after a reset, stays what the whole capture gives) and lets
// through to the sink only the lines of events in range, the header and no
// summary. Plain C++.
class RangeFilter : public DecoderListener, public LineSink {
public:
    RangeFilter(LineSink &sink, SampleRange range) : m_sink(sink), m_range(range) {}
    void setWriter(DecoderListener &writer) { m_writer = &writer; }

    bool wants(LineKind kind) override
    {
        if (kind == LineKind::Header)
            return m_sink.wants(kind);
        return m_open && kind != LineKind::Summary && m_sink.wants(kind);
    }
    void line(LineKind kind, std::string_view text) override
    {
        if (kind == LineKind::Header || (m_open && kind != LineKind::Summary))
            m_sink.line(kind, text);
    }

    void onStateChange(std::int64_t sample, int state) override
    {
        pass(sample, sample, [&] { m_writer->onStateChange(sample, state); });
    }
    void onScan(const ScanView &scan) override { pass(scan.first, scan.last, [&] { m_writer->onScan(scan); }); }
    void onReset(std::int64_t sample) override { pass(sample, sample, [&] { m_writer->onReset(sample); }); }
    void onUnfinished(const ScanView &scan) override
    {
        pass(scan.first, scan.last, [&] { m_writer->onUnfinished(scan); });
    }
    void onStateKnown(std::int64_t sample, int state) override
    {
        pass(sample, sample, [&] { m_writer->onStateKnown(sample, state); });
    }
    void onResetEnd(std::int64_t first, std::int64_t last) override
    {
        pass(first, last, [&] { m_writer->onResetEnd(first, last); });
    }
    void onGap(std::int64_t sample) override { pass(sample, sample, [&] { m_writer->onGap(sample); }); }
    void onStateAssumed(std::int64_t sample, int state) override
    {
        pass(sample, sample, [&] { m_writer->onStateAssumed(sample, state); });
    }
    void onTrst(std::int64_t sample) override { pass(sample, sample, [&] { m_writer->onTrst(sample); }); }
    void onSrst(std::int64_t sample, bool asserted) override
    {
        pass(sample, sample, [&] { m_writer->onSrst(sample, asserted); });
    }

private:
    template <typename Tell> void pass(std::int64_t first, std::int64_t last, Tell tell)
    {
        m_open = m_range.holds(first, last);
        tell();
        m_open = false;
    }

    LineSink &m_sink;
    SampleRange m_range;
    DecoderListener *m_writer = nullptr;
    bool m_open = false;
};

} // namespace kx::analyzer
