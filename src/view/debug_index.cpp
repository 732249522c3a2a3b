#include "debug_index.h"

#include "decode_index.h"

#include "analyzer/analysis_writer.h"
#include "analyzer/debug_stream.h"
#include "analyzer/jtag_dp.h"

#include <algorithm>

namespace kx::view {

using analyzer::DebugProtocol;

// The detection kestrix-analyze runs on the capture's start.
class DebugIndex::Probe {
public:
    explicit Probe(bool gapBit) : m_decoder(m_probe, gapBit) {}
    void feed(const std::uint8_t *samples, std::size_t count) { m_decoder.feed(samples, count); }
    DebugProtocol protocol() const { return m_probe.protocol(); }

private:
    analyzer::SwdFramingProbe m_probe;
    analyzer::SwdDecoder m_decoder;
};

// One transport's decoders down to the ADI layer, whose records the index keeps.
class DebugIndex::Stack : public analyzer::AdiListener, public analyzer::SwdListener {
public:
    Stack(DebugIndex &owner, DebugProtocol protocol)
        : m_owner(owner), m_adi(*this, owner.m_options.adi),
          m_scanWriter(m_silent, analyzer::OutputFormat::Jsonl, analyzer::startsInReset(owner.m_options.scans)),
          m_dp(m_adi, owner.m_options.jtagDp), m_tee(&m_scanWriter, m_dp)
    {
        // The chain is learnt as kestrix-analyze learns it, from every scan.
        if (!owner.m_options.scans.chain.empty())
            m_scanWriter.setGivenChain(owner.m_options.scans.chain);
        m_dp.followChain(&m_scanWriter.chain());
        if (protocol == DebugProtocol::Swd)
            m_swd = std::make_unique<analyzer::SwdDecoder>(*this, owner.m_options.scans.gapBit);
        else
            m_jtag = std::make_unique<analyzer::JtagDecoder>(m_tee, analyzer::decoderOptions(owner.m_options.scans));
    }

    void feed(const std::uint8_t *samples, std::size_t count)
    {
        if (m_swd)
            m_swd->feed(samples, count);
        else
            m_jtag->feed(samples, count);
    }
    void finish()
    {
        if (m_swd)
            m_swd->finish();
        else
            m_jtag->finish();
        m_adi.finish();
    }

    void onAccess(const analyzer::DebugAccess &access) override { m_owner.keep(m_owner.m_accesses, access, m_owner.m_accessSpan); }
    void onMemory(const analyzer::MemTransaction &memory) override { m_owner.keep(m_owner.m_memory, memory, m_owner.m_memorySpan); }
    void onCore(const analyzer::CoreEvent &) override {}
    void onSwdEvent(const analyzer::SwdEvent &event) override
    {
        if (analyzer::resetsSwdLine(event.kind))
            m_adi.swdLineReset();
        m_owner.keep(m_owner.m_events, event, m_owner.m_eventSpan);
    }
    void onSwdPacket(const analyzer::SwdPacket &packet) override
    {
        m_adi.swdPacket(packet);
        m_owner.keep(m_owner.m_packets, packet, m_owner.m_packetSpan);
    }
    bool overrunDetect() const override { return m_adi.overrunDetect(); }

private:
    DebugIndex &m_owner;
    analyzer::AdiDecoder m_adi;
    analyzer::DiscardedLines m_silent;
    analyzer::AnalysisWriter m_scanWriter;
    analyzer::JtagDpFrontEnd m_dp;
    analyzer::JtagTee m_tee;
    std::unique_ptr<analyzer::SwdDecoder> m_swd;
    std::unique_ptr<analyzer::JtagDecoder> m_jtag;
};

analyzer::DebugAnalysisOptions debugOptionsFromMeta(const CaptureMeta &meta)
{
    analyzer::DebugAnalysisOptions options;
    analyzer::applyCaptureMeta(meta, options.scans);
    options.jtagDp.irLengths = options.scans.chain;
    options.protocol = analyzer::protocolFromMeta(meta);
    if (options.protocol != DebugProtocol::Auto)
        options.chosenBy = analyzer::DebugAnalysisOptions::ChosenBy::Meta;
    return options;
}

bool sameDebugOptions(const analyzer::DebugAnalysisOptions &a, const analyzer::DebugAnalysisOptions &b)
{
    return a.protocol == b.protocol && a.adi.assumedSelect == b.adi.assumedSelect && a.adi.tarWrap == b.adi.tarWrap
           && a.jtagDp.irLengths == b.jtagDp.irLengths && a.jtagDp.device == b.jtagDp.device
           && a.scans.chain == b.scans.chain
           && sameOptions(analyzer::decoderOptions(a.scans), analyzer::decoderOptions(b.scans));
}

DebugIndex::DebugIndex() { clear(); }
DebugIndex::~DebugIndex() = default;

void DebugIndex::setOptions(const analyzer::DebugAnalysisOptions &options)
{
    m_options = options;
    clear();
}

void DebugIndex::clear()
{
    m_protocol = m_options.protocol == DebugProtocol::Swd ? DebugProtocol::Swd : DebugProtocol::Jtag;
    m_probe = m_options.protocol == DebugProtocol::Auto ? std::make_unique<Probe>(m_options.scans.gapBit) : nullptr;
    m_probed = 0;
    startDecode();
}

void DebugIndex::startDecode()
{
    m_stack.reset();
    m_stack = std::make_unique<Stack>(*this, m_protocol);
    m_length = 0;
    m_finished = false;
    m_idle = false;
    m_accesses.clear();
    m_memory.clear();
    m_packets.clear();
    m_events.clear();
    m_accessSpan = m_memorySpan = m_packetSpan = m_eventSpan = 0;
}

void DebugIndex::append(const std::uint8_t *samples, std::size_t count)
{
    if (m_finished) {
        // The capture grew after all: its end was none, and the accesses
        // reported there without a value have one to come.
        startDecode();
        return; // given again from the start
    }
    if (m_probe && m_length + static_cast<std::int64_t>(count) > m_probed) {
        // The probe sees the capture's start once, however often it is decoded.
        const std::int64_t skip = m_probed - m_length;
        const auto room = static_cast<std::int64_t>(analyzer::kProtocolDetectBytes) - m_probed;
        const std::int64_t take = std::min<std::int64_t>(static_cast<std::int64_t>(count) - skip, room);
        if (skip >= 0 && take > 0) {
            m_probe->feed(samples + skip, static_cast<std::size_t>(take));
            m_probed += take;
        }
        if (m_probe->protocol() == DebugProtocol::Swd) {
            m_probe.reset();
            m_protocol = DebugProtocol::Swd;
            startDecode();
            return; // given again from the start
        }
        if (m_probed >= static_cast<std::int64_t>(analyzer::kProtocolDetectBytes))
            m_probe.reset(); // JTAG it is
    }
    if (m_idle) {
        m_length += static_cast<std::int64_t>(count);
        return;
    }
    m_stack->feed(samples, count);
    m_length += static_cast<std::int64_t>(count);
    // As kestrix-analyze decides without --layer: JTAG with no debug-port
    // access in its first stretch has none to show, and is not decoded twice.
    if (m_protocol == DebugProtocol::Jtag && !m_probe && m_accesses.empty()
        && m_length >= static_cast<std::int64_t>(analyzer::kProtocolDetectBytes)) {
        m_idle = true;
        m_stack.reset();
    }
}

void DebugIndex::finish()
{
    if (m_finished)
        return;
    if (m_stack)
        m_stack->finish();
    m_finished = true;
}

template <typename Record> void DebugIndex::keep(std::vector<Record> &records, const Record &record, std::int64_t &span)
{
    // A posted read is reported after the accesses that followed it.
    auto at = records.end();
    while (at != records.begin() && (at - 1)->first > record.first)
        --at;
    records.insert(at, record);
    span = std::max(span, record.last - record.first);
}

namespace {

template <typename Record>
DebugIndex::Span meeting(const std::vector<Record> &records, std::int64_t span, std::int64_t from, std::int64_t to)
{
    // first and last are 1-based: a record meets [from, to) when first <= to and last > from.
    const auto byFirst = [](const Record &r, std::int64_t sample) { return r.first < sample; };
    const auto begin = std::lower_bound(records.begin(), records.end(), from + 1 - span, byFirst);
    const auto end = std::lower_bound(begin, records.end(), to + 1, byFirst);
    auto first = begin;
    while (first != end && first->last <= from)
        ++first;
    return {static_cast<std::size_t>(first - records.begin()), static_cast<std::size_t>(end - records.begin())};
}

} // namespace

DebugIndex::Span DebugIndex::accessesMeeting(std::int64_t from, std::int64_t to) const
{
    return meeting(m_accesses, m_accessSpan, from, to);
}
DebugIndex::Span DebugIndex::memoryMeeting(std::int64_t from, std::int64_t to) const
{
    return meeting(m_memory, m_memorySpan, from, to);
}
DebugIndex::Span DebugIndex::packetsMeeting(std::int64_t from, std::int64_t to) const
{
    return meeting(m_packets, m_packetSpan, from, to);
}
DebugIndex::Span DebugIndex::eventsMeeting(std::int64_t from, std::int64_t to) const
{
    return meeting(m_events, m_eventSpan, from, to);
}

std::size_t DebugIndex::memoryBytes() const
{
    return sizeof *this + sizeof(Stack) + m_accesses.capacity() * sizeof(analyzer::DebugAccess)
           + m_memory.capacity() * sizeof(analyzer::MemTransaction) + m_packets.capacity() * sizeof(analyzer::SwdPacket)
           + m_events.capacity() * sizeof(analyzer::SwdEvent);
}

} // namespace kx::view
