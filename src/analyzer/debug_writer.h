#pragma once

#include "adi_decoder.h"
#include "analysis_writer.h"
#include "debug_analysis.h"
#include "range_filter.h"
#include "swd_decoder.h"

#include <string>

namespace kx::analyzer {

struct DebugTotals {
    std::int64_t accesses = 0;
    std::int64_t memory = 0;
    std::int64_t core = 0;
    std::int64_t swdEvents = 0;
};

// Turns the ARM debug layers' records into lines of one format, keeping
// the layer asked for; the SWD line decoder's packets go on to the ADI
// decoder it is given.
class DebugWriter : public AdiListener, public SwdListener {
public:
    DebugWriter(LineSink &sink, OutputFormat format, DebugLayer layer) : m_sink(sink), m_format(format), m_layer(layer) {}
    void attach(AdiDecoder &adi) { m_adi = &adi; }
    // Only the records wholly within range (the numbers stay the capture's).
    void setRange(SampleRange range) { m_range = range; }

    void onAccess(const DebugAccess &access) override;
    void onMemory(const MemTransaction &memory) override;
    void onCore(const CoreEvent &event) override;
    void onSwdEvent(const SwdEvent &event) override;
    void onSwdPacket(const SwdPacket &packet) override;
    bool overrunDetect() const override { return m_adi && m_adi->overrunDetect(); }

    // csv's header row for the layer; other formats none.
    void writeCsvHeader();
    const DebugTotals &totals() const { return m_totals; }

private:
    bool keeps(DebugLayer layer) const { return m_layer == DebugLayer::All || m_layer == layer; }
    bool inRange(std::int64_t first, std::int64_t last) const { return m_range.holds(first, last); }
    template <typename Make> void put(Make make)
    {
        m_text.clear();
        make(m_text);
        m_sink.line(LineKind::Debug, m_text);
    }

    LineSink &m_sink;
    OutputFormat m_format;
    DebugLayer m_layer;
    AdiDecoder *m_adi = nullptr;
    std::string m_text;
    DebugTotals m_totals;
    SampleRange m_range;
};

} // namespace kx::analyzer
