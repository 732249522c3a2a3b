/*
 * Indexes a capture's debug traffic by counts alone and decodes stretches of it again when their
 * records are asked for. append feeds samples to a Stack, whose decoders report through it to a
 * sink that tallies records by block and chunk; decoder snapshots are kept at chunks where a
 * decode can start. Queries turn rows or sample ranges into chunks, then replay those from the
 * nearest snapshot through the sample reader, with a few results kept. append may empty the index,
 * after which samples must come from the capture's start; finish follows the last of them.
 */
#include "debug_index.h"

#include "decode_index.h"
#include "sample_reader.h"

#include "analyzer/analysis_writer.h"
#include "analyzer/debug_stream.h"
#include "analyzer/jtag_dp.h"
#include "core/sample_bits.h"
#include "tap/tap_table.h"

#include <algorithm>

namespace kx::view {

using analyzer::DebugProtocol;

namespace {

// How much a replay reads at a time. decodeChunk checks between two pieces whether it has all it
// needs, so a larger value decodes further past the chunk.
constexpr std::int64_t kReplayPiece = 64 * 1024;

constexpr std::size_t kindIndex(DebugKind layer) { return static_cast<std::size_t>(layer); }

// Between Capture-xR and Update-xR a scan is open: no decode starts there.
bool inScan(int state)
{
    // Both tests are ranges, so they rely on the states from Capture to Exit2 being numbered in
    // sequence, for DR and for IR. Update lies outside: the scan is over by then.
    return (state >= tap::CaptureDR && state <= tap::Exit2DR) || (state >= tap::CaptureIR && state <= tap::Exit2IR);
}

// Where a stack's records go: the index's tallies, or a chunk decoded again.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void take(const analyzer::DebugAccess &record) = 0;
    virtual void take(const analyzer::MemTransaction &record) = 0;
    virtual void take(const analyzer::CoreEvent &record) = 0;
    virtual void take(const analyzer::SwdPacket &record) = 0;
    virtual void take(const analyzer::SwdEvent &record) = 0;
};

// What the kept decoder states are bound to: they are only ever copied.
class NoRecords : public analyzer::AdiListener, public analyzer::SwdListener, public analyzer::JtagDpScans {
public:
    void onAccess(const analyzer::DebugAccess &) override {}
    void onMemory(const analyzer::MemTransaction &) override {}
    void onCore(const analyzer::CoreEvent &) override {}
    void onSwdEvent(const analyzer::SwdEvent &) override {}
    void onSwdPacket(const analyzer::SwdPacket &) override {}
    void jtagScan(int, analyzer::JtagDpInstruction, std::uint64_t, std::uint64_t, std::int64_t, std::int64_t) override {}
};
// One object can serve every snapshot, since it holds no state and drops what it is told.
NoRecords &noRecords()
{
    static NoRecords none;
    return none;
}

// A decoder started part-way takes a few samples that walk its TAP there
// first; the DP's scans are renumbered as the capture numbers them.
class ShiftedScans : public analyzer::JtagDpScans {
public:
    explicit ShiftedScans(analyzer::JtagDpScans &to) : m_to(to) {}
    void jtagScan(int device, analyzer::JtagDpInstruction instruction, std::uint64_t tdi, std::uint64_t tdo,
                  std::int64_t first, std::int64_t last) override
    {
        // Decoder sample numbers count from 1 and include the prefix. With a prefix of 7 samples
        // and a start at 0-based sample 5000, shift is 4993, so the first real sample, the
        // decoder's 8th, is reported as 5001.
        m_to.jtagScan(device, instruction, tdi, tdo, first + shift, last + shift);
    }
    std::int64_t shift = 0;

private:
    analyzer::JtagDpScans &m_to;
};

// Passes on what the decoder saw after the walk into the TAP state kept.
class AfterPrefix : public analyzer::DecoderListener {
public:
    explicit AfterPrefix(analyzer::DecoderListener &to) : m_to(to) {}
    void onStateChange(std::int64_t, int) override {}
    void onScan(const analyzer::ScanView &scan) override { m_to.onScan(scan); }
    void onReset(std::int64_t sample) override
    {
        if (sample > prefix)
            m_to.onReset(sample);
    }
    void onUnfinished(const analyzer::ScanView &) override {}
    void onStateKnown(std::int64_t sample, int state) override
    {
        // Sample 0 is let through as well: with no prefix the first test alone would drop a state
        // known from the very start, as 0 > 0 is false.
        if (sample > prefix || sample == 0)
            m_to.onStateKnown(sample, state);
    }
    void onResetEnd(std::int64_t first, std::int64_t last) override
    {
        // Judged by its end: a reset that began in the prefix and runs on into the capture's
        // samples still counts.
        if (last > prefix)
            m_to.onResetEnd(first, last);
    }
    void onGap(std::int64_t sample) override
    {
        if (sample > prefix)
            m_to.onGap(sample);
    }
    void onStateAssumed(std::int64_t sample, int state) override
    {
        if (sample > prefix)
            m_to.onStateAssumed(sample, state);
    }
    void onTrst(std::int64_t sample) override
    {
        if (sample > prefix)
            m_to.onTrst(sample);
    }
    void onSrst(std::int64_t sample, bool asserted) override
    {
        if (sample > prefix)
            m_to.onSrst(sample, asserted);
    }
    std::int64_t prefix = 0;

private:
    analyzer::DecoderListener &m_to;
};

} // namespace

// The decoders' state at the start of a chunk, bound to no listener.
struct DebugIndex::Snapshot {
    // A copy of its own, as are swd and dp. The Stack constructor tells the transport by whether
    // swd is set; if it is not, dp must be.
    std::unique_ptr<analyzer::AdiDecoder> adi;
    std::unique_ptr<analyzer::SwdDecoder> swd;
    // JTAG: the DP's instruction, the chain as learnt, and the TAP's state,
    // which a prefix of samples walks a new decoder into.
    std::unique_ptr<analyzer::JtagDpFrontEnd> dp;
    analyzer::AnalysisWriter::ChainPoint chain;
    int state = tap::TestLogicReset;
    // TCK's level in the last sample fed. With state and pins it is what prefixFor needs to build
    // the walk.
    bool tckHigh = true;
    std::uint8_t pins = 0;
    bool atStart = false; // the capture's start: the decoder takes the start policy itself
    // The 0-based sample a decode from here starts at: the chunk's first, or
    // on JTAG the first after it outside a scan (none begins before it).
    std::int64_t at = 0;
};

// The detection kestrix-analyze runs on the capture's start.
class DebugIndex::Probe {
public:
    explicit Probe(bool gapBit) : m_decoder(m_probe, gapBit) {}
    void feed(const std::uint8_t *samples, std::size_t count) { m_decoder.feed(samples, count); }
    DebugProtocol protocol() const { return m_probe.protocol(); }

private:
    // Declared before m_decoder, which is built on it and reports to it.
    analyzer::SwdFramingProbe m_probe;
    analyzer::SwdDecoder m_decoder;
};

// One transport's decoders down to the ADI layer: fed the capture from its
// start, or from a chunk's kept state to decode it again.
class DebugIndex::Stack : public analyzer::AdiListener, public analyzer::SwdListener {
public:
    // Starts a decode at the capture's first sample. m_dp is built for SWD too and then left
    // unfed, which is why jtagDpShown also looks at m_swd.
    Stack(const analyzer::DebugAnalysisOptions &options, DebugProtocol protocol, RecordSink &sink)
        : m_options(options), m_sink(sink), m_adi(std::make_unique<analyzer::AdiDecoder>(*this, options.adi)),
          m_writer(m_silent, analyzer::OutputFormat::Jsonl, analyzer::startsInReset(options.scans)),
          m_dp(std::make_unique<analyzer::JtagDpFrontEnd>(m_shifted, options.jtagDp))
    {
        // The chain is learnt as kestrix-analyze learns it, from every scan.
        if (!options.scans.chain.empty())
            m_writer.setGivenChain(options.scans.chain);
        if (protocol == DebugProtocol::Swd)
            m_swd = std::make_unique<analyzer::SwdDecoder>(*this, options.scans.gapBit);
        else
            startJtag(analyzer::decoderOptions(options.scans), {});
    }

    // Goes on from a snapshot. Its decoders are copied and bound to this stack, so the snapshot
    // stays as it was and can serve again. at is the 0-based number of the sample that will be fed
    // next.
    Stack(const analyzer::DebugAnalysisOptions &options, const Snapshot &from, std::int64_t at, RecordSink &sink)
        : m_options(options), m_sink(sink), m_adi(std::make_unique<analyzer::AdiDecoder>(*from.adi, *this)),
          m_writer(m_silent, analyzer::OutputFormat::Jsonl, analyzer::startsInReset(options.scans))
    {
        if (from.swd) {
            // The copied SWD decoder goes on from its own state: it gets no prefix and its sample
            // numbers are not shifted.
            m_swd = std::make_unique<analyzer::SwdDecoder>(*from.swd, *this);
            return;
        }
        // The JTAG decoder itself is not in the snapshot: a new one is walked into the kept TAP
        // state. The chain learnt so far has to be put back, since the scans that taught it will
        // not be seen again.
        m_writer.resumeChain(from.chain);
        m_dp = std::make_unique<analyzer::JtagDpFrontEnd>(*from.dp, m_shifted);
        analyzer::DecoderOptions decoder = analyzer::decoderOptions(options.scans);
        decoder.startsInReset = true; // the prefix walks it from there
        decoder.startState = -1;
        decoder.idleAtRest = false;
        const std::vector<std::uint8_t> prefix = prefixFor(from.state, from.tckHigh, from.pins);
        startJtag(decoder, prefix);
        m_shifted.shift = at - static_cast<std::int64_t>(prefix.size());
    }

    // count must be at least 1, as the JTAG path reads the last sample for the levels a snapshot
    // keeps. append and decodeChunk see to that.
    void feed(const std::uint8_t *samples, std::size_t count)
    {
        if (m_swd) {
            m_swd->feed(samples, count);
            return;
        }
        m_jtag->feed(samples, count);
        m_tckHigh = (samples[count - 1] & sample::kTck) != 0;
        m_pins = static_cast<std::uint8_t>(samples[count - 1] & m_pinMask);
    }
    // The transport's decoder ends first, because what it reports on ending still goes through
    // m_adi, which is therefore finished last.
    void finish()
    {
        if (m_swd)
            m_swd->finish();
        else
            m_jtag->finish();
        m_adi->finish();
    }

    // Where a decode of the next samples may start again; none inside a
    // JTAG scan, while the TAP state is not known, or while events wait
    // for the gap window (they would be lost with the decoder).
    std::shared_ptr<const Snapshot> snapshot(bool atStart, std::int64_t at) const
    {
        // The capture's start passes whatever the state, so a search back through the checkpoints
        // has a place to end. With gapBit set on JTAG it is the only place kept, and each replay
        // then runs from the start. SWD can be kept at any sample, as its decoder is copied whole.
        if (!atStart && !m_swd && (!m_jtag->stateKnown() || inScan(m_jtag->state()) || m_options.scans.gapBit))
            return nullptr;
        auto kept = std::make_shared<Snapshot>();
        kept->atStart = atStart;
        kept->at = at;
        kept->adi = std::make_unique<analyzer::AdiDecoder>(*m_adi, noRecords());
        if (m_swd) {
            kept->swd = std::make_unique<analyzer::SwdDecoder>(*m_swd, noRecords());
            return kept;
        }
        kept->dp = std::make_unique<analyzer::JtagDpFrontEnd>(*m_dp, noRecords());
        kept->chain = m_writer.chainPoint();
        kept->state = m_jtag->state();
        kept->tckHigh = m_tckHigh;
        kept->pins = m_pins;
        return kept;
    }

    bool jtagDpShown() const { return m_dp && !m_swd && m_dp->trafficShown(); }

    // Inside a JTAG scan, whose end a few samples on is a place to start from.
    bool inJtagScan() const
    {
        // Leaves out gapBit as snapshot() does: looking for the scan's end would bring no snapshot
        // then.
        return m_jtag && m_jtag->stateKnown() && inScan(m_jtag->state()) && !m_options.scans.gapBit;
    }

    void onAccess(const analyzer::DebugAccess &access) override { m_sink.take(access); }
    void onMemory(const analyzer::MemTransaction &memory) override { m_sink.take(memory); }
    void onCore(const analyzer::CoreEvent &event) override { m_sink.take(event); }
    void onSwdEvent(const analyzer::SwdEvent &event) override
    {
        // m_adi hears of the reset before the sink does, so records it reports from inside the
        // call come ahead of the event. onSwdPacket keeps the same order.
        if (analyzer::resetsSwdLine(event.kind))
            m_adi->swdLineReset();
        m_sink.take(event);
    }
    void onSwdPacket(const analyzer::SwdPacket &packet) override
    {
        m_adi->swdPacket(packet);
        m_sink.take(packet);
    }
    // In SWD the overrun detection setting decides whether a data phase follows a WAIT or FAULT
    // reply. m_adi keeps that setting, so the question is passed down to it.
    bool overrunDetect() const override { return m_adi->overrunDetect(); }

private:
    // Builds the listeners from the far end back, each on the one before. Scans then run from
    // m_jtag through m_afterPrefix to m_tee, which hands them to m_writer and m_dp; m_dp's own
    // scans go through m_shifted to m_adi. m_dp must exist already, and the prefix length must be
    // set before the prefix is fed.
    void startJtag(const analyzer::DecoderOptions &decoder, const std::vector<std::uint8_t> &prefix)
    {
        // Ties the front end to the chain of this stack's own writer, also when m_dp was copied
        // from a snapshot taken in another stack.
        m_dp->followChain(&m_writer.chain());
        m_tee = std::make_unique<analyzer::JtagTee>(&m_writer, *m_dp);
        m_afterPrefix = std::make_unique<AfterPrefix>(*m_tee);
        m_afterPrefix->prefix = static_cast<std::int64_t>(prefix.size());
        m_jtag = std::make_unique<analyzer::JtagDecoder>(*m_afterPrefix, decoder);
        m_pinMask = decoder.resetLineMask();
        m_pins = m_pinMask; // released before the capture
        if (!prefix.empty())
            m_jtag->feed(prefix.data(), prefix.size());
    }

    // Held by reference, like the sink: both must outlive the stack.
    const analyzer::DebugAnalysisOptions &m_options;
    RecordSink &m_sink;
    std::unique_ptr<analyzer::AdiDecoder> m_adi;
    // The order of these members matters: this initializer dereferences m_adi, and the first
    // constructor builds m_dp on m_shifted.
    ShiftedScans m_shifted{*m_adi};
    analyzer::DiscardedLines m_silent;
    // Run for the chain it learns from the scans; the lines it writes go to m_silent, which has to
    // be constructed before it.
    analyzer::AnalysisWriter m_writer;
    std::unique_ptr<analyzer::JtagDpFrontEnd> m_dp;
    std::unique_ptr<analyzer::JtagTee> m_tee;
    std::unique_ptr<AfterPrefix> m_afterPrefix;
    std::unique_ptr<analyzer::SwdDecoder> m_swd;
    std::unique_ptr<analyzer::JtagDecoder> m_jtag;
    bool m_tckHigh = true;
    std::uint8_t m_pinMask = 0;
    std::uint8_t m_pins = 0;
};

namespace {

// A chunk decoded again: the records that begin in it, and how many of
// each kind are still to come.
class ChunkCollector : public RecordSink {
public:
    // expected holds what indexing counted for this chunk, by kind. Each record taken in lowers
    // its kind's count.
    ChunkCollector(std::int64_t chunk, const std::array<std::int64_t, kDebugKindCount> &expected)
        : m_chunk(chunk), m_missing(expected)
    {
    }
    void take(const analyzer::DebugAccess &r) override { add(DebugKind::Accesses, r, out.accesses); }
    void take(const analyzer::MemTransaction &r) override { add(DebugKind::Memory, r, out.memory); }
    void take(const analyzer::CoreEvent &r) override { add(DebugKind::Core, r, out.core); }
    void take(const analyzer::SwdPacket &r) override { add(DebugKind::Packets, r, out.packets); }
    void take(const analyzer::SwdEvent &r) override { add(DebugKind::Events, r, out.events); }
    bool complete() const
    {
        // True at once for a chunk without records, which decodeChunk then returns without reading
        // a sample.
        return std::all_of(m_missing.begin(), m_missing.end(), [](std::int64_t n) { return n <= 0; });
    }

    DebugRecords out;

private:
    template <typename Record> void add(DebugKind layer, const Record &record, std::vector<Record> &list)
    {
        // first counts from 1, so a record at kChunk + 1 sits on 0-based sample kChunk, the first
        // of chunk 1. A replay may start chunks earlier and run on past the end, and records that
        // begin outside the chunk are dropped here.
        if (((record.first - 1) >> DebugIndex::kChunkShift) != m_chunk)
            return;
        // A posted read comes after the accesses that followed it.
        auto at = list.end();
        // Searched from the back, since a late record is seldom far out of place. The strict
        // comparison leaves records with an equal first in the order they came. trim relies on
        // this sorting.
        while (at != list.begin() && (at - 1)->first > record.first)
            --at;
        list.insert(at, record);
        --m_missing[kindIndex(layer)];
    }

    std::int64_t m_chunk;
    std::array<std::int64_t, kDebugKindCount> m_missing;
};

} // namespace

analyzer::DebugAnalysisOptions debugOptionsFromMeta(const CaptureMeta &meta)
{
    analyzer::DebugAnalysisOptions options;
    analyzer::applyCaptureMeta(meta, options.scans);
    // The DP front end gets the same lengths as the scan decoder, so both divide the chain alike.
    options.jtagDp.irLengths = options.scans.chain;
    options.protocol = analyzer::protocolFromMeta(meta);
    if (options.protocol != DebugProtocol::Auto)
        options.chosenBy = analyzer::DebugAnalysisOptions::ChosenBy::Meta;
    return options;
}

// chosenBy is not compared, as it tells where the protocol came from and not how to decode. The
// scan settings are compared as the decoder options they lead to, so different settings with the
// same outcome count as equal.
bool sameDebugOptions(const analyzer::DebugAnalysisOptions &a, const analyzer::DebugAnalysisOptions &b)
{
    return a.protocol == b.protocol && a.adi.assumedSelect == b.adi.assumedSelect && a.adi.tarWrap == b.adi.tarWrap
           && a.jtagDp.irLengths == b.jtagDp.irLengths && a.jtagDp.device == b.jtagDp.device
           && a.scans.chain == b.scans.chain
           && sameOptions(analyzer::decoderOptions(a.scans), analyzer::decoderOptions(b.scans));
}

DebugTone toneOfAck(analyzer::DebugAck ack)
{
    // There is no default label, so a compiler can warn when an ack is added and not listed; until
    // then it would show as Error.
    switch (ack) {
    case analyzer::DebugAck::Ok: return DebugTone::Ok;
    case analyzer::DebugAck::Wait: return DebugTone::Wait;
    case analyzer::DebugAck::Fault: return DebugTone::Fault;
    case analyzer::DebugAck::None: return DebugTone::NoReply;
    case analyzer::DebugAck::ProtocolError: break;
    }
    return DebugTone::Error;
}

DebugTone toneOfPacket(const analyzer::SwdPacket &packet)
{
    // Bad parity outweighs the ack: a read answered with OK whose data fails its check is an
    // error.
    if (packet.hasData && !packet.parityOk)
        return DebugTone::Error;
    switch (packet.ackBits) {
    case 0b001: return DebugTone::Ok;
    case 0b010: return DebugTone::Wait;
    case 0b100: return DebugTone::Fault;
    // Three ones are what an undriven line pulled high reads as: no target answered.
    case 0b111: return DebugTone::NoReply;
    default: break;
    }
    return DebugTone::Error;
}

DebugTone toneOf(const analyzer::DebugAccess &access)
{
    return access.parityError ? DebugTone::Error : toneOfAck(access.ack);
}
DebugTone toneOf(const analyzer::MemTransaction &memory) { return memory.read ? DebugTone::Read : DebugTone::Write; }
DebugTone toneOf(const analyzer::CoreEvent &event)
{
    // Tested before the kind, so an ignored register read or write does not look like one that
    // took place.
    if (event.ignored)
        return DebugTone::NoReply;
    switch (event.kind) {
    case analyzer::CoreEventKind::ReadRegister: return DebugTone::Read;
    case analyzer::CoreEventKind::WriteRegister: return DebugTone::Write;
    default: break;
    }
    return DebugTone::Event;
}
DebugTone toneOf(const analyzer::SwdPacket &packet) { return toneOfPacket(packet); }
DebugTone toneOf(const analyzer::SwdEvent &event)
{
    return event.kind == analyzer::SwdEventKind::ParityError || event.kind == analyzer::SwdEventKind::ProtocolError
               ? DebugTone::Error
               : DebugTone::Event;
}

// tones has bit t set for each tone t present. Trouble wins, in the order listed: {Ok, Wait} gives
// Wait, {Wait, Fault} gives Fault. Without trouble a single tone stands for itself, and {Read,
// Write} gives Mixed, as does an empty set.
DebugTone toneOfSet(std::uint16_t tones)
{
    for (const DebugTone t : {DebugTone::Error, DebugTone::Fault, DebugTone::NoReply, DebugTone::Wait})
        if (tones & (1u << static_cast<unsigned>(t)))
            return t;
    for (unsigned t = 0; t <= static_cast<unsigned>(DebugTone::Mixed); ++t)
        if (tones == (1u << t))
            return static_cast<DebugTone>(t);
    return DebugTone::Mixed;
}

DebugIndex::DebugIndex() { clear(); }
// Defined here and not in the class, as unique_ptr needs Stack and Probe to be complete types to
// delete them.
DebugIndex::~DebugIndex() = default;

// The index is empty afterwards: samples have to be appended again from the capture's first.
void DebugIndex::setOptions(const analyzer::DebugAnalysisOptions &options)
{
    m_options = options;
    clear();
}

// Auto is decoded as JTAG at first, with the probe looking for SWD beside it; append changes over
// if it finds some. The probe is made anew here and not in startDecode.
void DebugIndex::clear()
{
    m_protocol = m_options.protocol == DebugProtocol::Swd ? DebugProtocol::Swd : DebugProtocol::Jtag;
    m_probe = m_options.protocol == DebugProtocol::Auto ? std::make_unique<Probe>(m_options.scans.gapBit) : nullptr;
    m_probed = 0;
    startDecode();
}


// The sink used while indexing. Of each record it passes on where it lies and its tone; the record
// itself is let go, and decodeChunk brings it back when needed.
class DebugIndex::Sink : public RecordSink {
public:
    explicit Sink(DebugIndex &owner) : m_owner(owner) {}
    void take(const analyzer::DebugAccess &r) override { note(DebugKind::Accesses, r); }
    void take(const analyzer::MemTransaction &r) override { note(DebugKind::Memory, r); }
    void take(const analyzer::CoreEvent &r) override { note(DebugKind::Core, r); }
    void take(const analyzer::SwdPacket &r) override { note(DebugKind::Packets, r); }
    void take(const analyzer::SwdEvent &r) override { note(DebugKind::Events, r); }

private:
    template <typename Record> void note(DebugKind layer, const Record &r)
    {
        m_owner.noteRecord(layer, r.first, r.last, toneOf(r));
    }
    DebugIndex &m_owner;
};

// Empties the index and begins again at sample 0. m_protocol, m_probe and m_probed are left alone,
// so that a restart neither forgets a protocol already found nor shows the probe the same samples
// twice. The old stack goes before the tallies it reports into are emptied.
void DebugIndex::startDecode()
{
    m_stack.reset();
    m_seekingFrom = -1;
    if (!m_sink)
        m_sink = std::make_unique<Sink>(*this);
    m_stack = std::make_unique<Stack>(m_options, m_protocol, *m_sink);
    m_length = 0;
    m_finished = false;
    m_idle = false;
    m_dpShown = false;
    m_checkpoints.clear();
    m_layers = {};
    m_kept.clear();
}

// Counts a record in the block and chunk where it begins, however far it reaches. first is
// 1-based, at is 0-based. The vectors grow just as far as the last record, so readers must treat
// indexes past their end as zero.
void DebugIndex::noteRecord(DebugKind layer, std::int64_t first, std::int64_t last, DebugTone tone)
{
    Layer &l = m_layers[kindIndex(layer)];
    const auto at = std::max<std::int64_t>(first - 1, 0);
    const auto block = static_cast<std::size_t>(at >> kBlockShift);
    const auto chunk = static_cast<std::size_t>(at >> kChunkShift);
    if (l.blocks.size() <= block)
        l.blocks.resize(block + 1);
    if (l.perChunk.size() <= chunk)
        l.perChunk.resize(chunk + 1);
    ++l.blocks[block].count;
    l.blocks[block].tones = static_cast<std::uint16_t>(l.blocks[block].tones | (1u << static_cast<unsigned>(tone)));
    ++l.perChunk[chunk];
    ++l.count;
    // The longest reach of a record in this layer. meeting() looks that far back for records that
    // began before its range.
    l.span = std::max(l.span, last - first);
    // rowsBefore[c] sums the chunks before c, so a new record in chunk 2 leaves entries 0 to 2
    // right, three of them, and makes those from 3 on stale.
    l.rowsValid = std::min(l.rowsValid, chunk + 1);
    // A chunk whose records changed is decoded again when next asked for.
    m_kept.erase(std::remove_if(m_kept.begin(), m_kept.end(),
                                [&](const auto &kept) { return kept.first == static_cast<std::int64_t>(chunk); }),
                 m_kept.end());
}

// Must be called once for each chunk, with m_length at its start, so that m_checkpoints[c] belongs
// to chunk c. A null entry is pushed where no decode can start, which keeps the numbering and the
// chunk count right.
void DebugIndex::checkpoint()
{
    const bool atStart = m_checkpoints.empty();
    m_checkpoints.push_back(m_stack ? m_stack->snapshot(atStart, m_length) : nullptr);
    // If an open scan is the reason for the null entry, append is told to look for the scan's end
    // from here; -1 means no search.
    m_seekingFrom = !m_checkpoints.back() && m_stack && m_stack->inJtagScan() ? m_length : -1;
}

// Leaves m_length at 0 and takes none of the samples when it has to restart. The caller must
// notice that and begin again from the capture's start.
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
        // After a restart part of the samples has been probed already. With 1000 probed and 1500
        // given from the start, skip is 1000 and take is 500, or less if the detection's stretch
        // ends sooner.
        const auto room = static_cast<std::int64_t>(analyzer::kProtocolDetectBytes) - m_probed;
        const std::int64_t take = std::min<std::int64_t>(static_cast<std::int64_t>(count) - skip, room);
        if (skip >= 0 && take > 0) {
            m_probe->feed(samples + skip, static_cast<std::size_t>(take));
            m_probed += take;
        }
        // What was decoded as JTAG up to here is worthless, so the index starts over. With the
        // probe gone and the protocol set, the next pass decodes SWD straight away.
        if (m_probe->protocol() == DebugProtocol::Swd) {
            m_probe.reset();
            m_protocol = DebugProtocol::Swd;
            startDecode();
            return; // given again from the start
        }
        if (m_probed >= static_cast<std::int64_t>(analyzer::kProtocolDetectBytes))
            m_probe.reset(); // JTAG it is
    }
    // kestrix-analyze looks for a JTAG-DP in exactly this many samples; a
    // chunk's end falls on it, so the stack is never fed past it undecided.
    static_assert(analyzer::kProtocolDetectBytes % kChunk == 0, "the detection ends at a chunk's end");
    constexpr auto kDetectEnd = static_cast<std::int64_t>(analyzer::kProtocolDetectBytes);
    std::size_t done = 0;
    while (done < count) {
        // Done ahead of checkpoint(), which would otherwise keep a state of the stack that is
        // about to go.
        if (m_length == kDetectEnd && m_protocol == DebugProtocol::Jtag && !m_dpShown && !m_idle)
            dropDebugLayers(); // no JTAG-DP at the start: none to show, and not decoded twice
        if ((m_length & (kChunk - 1)) == 0)
            checkpoint();
        if (m_seekingFrom >= 0) {
            // A sample at a time to the end of the scan open at the chunk's
            // start, where a decode of the chunk can start instead.
            m_stack->feed(samples + done, 1);
            ++done;
            ++m_length;
            noteDpEvidence();
            // Fills in the null entry that checkpoint() pushed for this chunk. Its at lies past
            // the chunk's start by the samples fed here.
            if (auto kept = m_stack->snapshot(false, m_length)) {
                m_checkpoints.back() = std::move(kept);
                m_seekingFrom = -1;
            } else if (m_length - m_seekingFrom >= kSeekLimit || !m_stack->inJtagScan()) {
                m_seekingFrom = -1; // a long scan: the chunk is decoded from an earlier one
            }
            continue;
        }
        // Cuts the piece at the chunk's end, so that m_length stops on each boundary and
        // checkpoint() is called there. With m_length 10 past a chunk's start, room is kChunk -
        // 10.
        const std::int64_t room = kChunk - (m_length & (kChunk - 1));
        const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(count - done)));
        // Without a stack the samples are still counted and chunks still get their null
        // checkpoints.
        if (m_stack)
            m_stack->feed(samples + done, piece);
        done += piece;
        m_length += static_cast<std::int64_t>(piece);
        noteDpEvidence();
    }
}

// Once set, m_dpShown holds until the next startDecode, even if the traffic later stops. It is
// what saves the layers from dropDebugLayers.
void DebugIndex::noteDpEvidence()
{
    // Pieces end at chunk ends, so this never looks past the detection's end.
    if (!m_dpShown && m_stack && m_protocol == DebugProtocol::Jtag
        && m_length <= static_cast<std::int64_t>(analyzer::kProtocolDetectBytes) && m_stack->jtagDpShown())
        m_dpShown = true;
}

// Gives up the debug decode for this capture while its length goes on being counted. m_idle keeps
// append and finish from doing this again.
void DebugIndex::dropDebugLayers()
{
    m_idle = true;
    m_stack.reset();
    m_seekingFrom = -1;
    m_layers = {};
    m_kept.clear();
    // The entries are emptied and not removed, because the size of m_checkpoints is the number of
    // chunks that rowsBefore works with.
    std::fill(m_checkpoints.begin(), m_checkpoints.end(), nullptr);
}

// Finishing the stack can still report records, which are tallied like the others. A second call
// does nothing, and append after this starts the index over.
void DebugIndex::finish()
{
    if (m_finished)
        return;
    if (m_stack)
        m_stack->finish();
    m_finished = true;
    // A capture shorter than the detection's stretch is judged on what it has.
    if (m_protocol == DebugProtocol::Jtag && !m_dpShown && !m_idle)
        dropDebugLayers();
}

// Running sums of the rows, brought up to date when asked for: counts of 3, 0 and 2 give 0, 3, 3,
// 5. The last entry is the total. Though const, this writes the cache, so two threads must not
// query the same index at once.
const std::vector<std::int64_t> &DebugIndex::rowsBefore(DebugKind layer) const
{
    const Layer &l = m_layers[kindIndex(layer)];
    const std::size_t chunks = m_checkpoints.size();
    // Happens when chunks were added or the index was emptied. Capping rowsValid makes the loop
    // below fill in the new last entry.
    if (l.rowsBefore.size() != chunks + 1) {
        l.rowsBefore.resize(chunks + 1);
        l.rowsValid = std::min(l.rowsValid, chunks);
    }
    if (l.rowsValid == 0) {
        l.rowsBefore[0] = 0;
        l.rowsValid = 1;
    }
    for (std::size_t c = l.rowsValid; c <= chunks; ++c)
        l.rowsBefore[c] = l.rowsBefore[c - 1] + (c - 1 < l.perChunk.size() ? l.perChunk[c - 1] : 0);
    l.rowsValid = chunks + 1;
    return l.rowsBefore;
}

// With sums 0, 3, 3, 5, row 3 finds the 5 at index 3 and gives chunk 2: the empty chunk 1, which
// also starts at row 3, is passed over. The caller checks that the row exists.
std::int64_t DebugIndex::chunkOfRow(DebugKind layer, std::int64_t row) const
{
    const std::vector<std::int64_t> &before = rowsBefore(layer);
    // The last chunk whose first row is at or before row.
    const auto it = std::upper_bound(before.begin(), before.end(), row);
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(it - before.begin()) - 1);
}

// Looks in the few chunks kept, the latest used at the front, before decoding. The result is
// shared, so it stays valid for the caller after the chunk has been pushed out.
std::shared_ptr<const DebugRecords> DebugIndex::chunkRecords(std::int64_t chunk) const
{
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
        if (it->first == chunk) {
            // Copied out before the erase, which destroys the entry that it points to.
            auto records = it->second;
            m_kept.erase(it);
            m_kept.emplace_front(chunk, records);
            return records;
        }
    auto records = std::make_shared<const DebugRecords>(decodeChunk(chunk));
    m_kept.emplace_front(chunk, records);
    if (m_kept.size() > kChunksKept)
        m_kept.pop_back();
    return records;
}

// Replays the capture through a new stack until the chunk's records are complete, as told by the
// counts made while indexing. firstRow is filled in even when nothing can be read, so rows keep
// their numbers.
DebugRecords DebugIndex::decodeChunk(std::int64_t chunk) const
{
    std::array<std::int64_t, kDebugKindCount> expected{};
    for (std::size_t l = 0; l < kDebugKindCount; ++l) {
        const Layer &layer = m_layers[l];
        expected[l] = static_cast<std::size_t>(chunk) < layer.perChunk.size() ? layer.perChunk[static_cast<std::size_t>(chunk)] : 0;
    }
    ChunkCollector collector(chunk, expected);
    for (std::size_t l = 0; l < kDebugKindCount; ++l)
        collector.out.firstRow[l] = rowsBefore(static_cast<DebugKind>(l))[static_cast<std::size_t>(chunk)];
    if (!m_reader || chunk < 0 || chunk >= static_cast<std::int64_t>(m_checkpoints.size()) || collector.complete())
        return std::move(collector.out);
    // From the nearest chunk before it where a decode can start.
    std::int64_t start = chunk;
    // Entries are null where no decode could start. Going further back costs more samples but
    // gives the same records, since the collector drops those of earlier chunks.
    while (start > 0 && !m_checkpoints[static_cast<std::size_t>(start)])
        --start;
    const Snapshot *from = m_checkpoints[static_cast<std::size_t>(start)].get();
    // Even the first entry is null once the debug layers have been dropped.
    if (!from)
        return std::move(collector.out);
    ++m_chunksDecoded;
    // From the capture's start a plain new stack is used, so that the start policy in the options
    // applies. Elsewhere the kept decoders go on.
    const auto stack = from->atStart ? std::make_unique<Stack>(m_options, m_protocol, collector)
                                     : std::make_unique<Stack>(m_options, *from, from->at, collector);
    std::int64_t at = from->atStart ? 0 : from->at;
    // The first sample after the chunk. The loop runs past it while records are missing, because
    // one that begins in the chunk may be reported after its end.
    const std::int64_t end = (chunk + 1) << kChunkShift;
    while (at < m_length && (at < end || !collector.complete())) {
        const QByteArray piece = m_reader->read(at, std::min(kReplayPiece, m_length - at));
        if (piece.isEmpty())
            return std::move(collector.out);
        stack->feed(reinterpret_cast<const std::uint8_t *>(piece.constData()), static_cast<std::size_t>(piece.size()));
        at += piece.size();
    }
    // Done just when something is still missing at the end of the samples; otherwise ending the
    // decoders could add nothing to this chunk.
    if (m_finished && !collector.complete())
        stack->finish(); // the accesses reported at the end without their value
    DebugRecords &out = collector.out;
    out.accesses.shrink_to_fit();
    out.memory.shrink_to_fit();
    out.core.shrink_to_fit();
    out.packets.shrink_to_fit();
    out.events.shrink_to_fit();
    return std::move(out);
}

// Finds the row's chunk, has it decoded if need be, and picks the record by its distance from the
// chunk's first row: row 12 in a chunk that starts at row 10 is entry 2. The record is returned by
// value, so it does not depend on the chunk being kept.
template <typename Record>
std::optional<Record> DebugIndex::recordAt(DebugKind layer, std::int64_t row,
                                           const std::vector<Record> DebugRecords::*list) const
{
    if (row < 0 || row >= count(layer))
        return std::nullopt;
    const std::shared_ptr<const DebugRecords> records = chunkRecords(chunkOfRow(layer, row));
    const std::vector<Record> &kept = (*records).*list;
    const std::int64_t at = row - records->firstRow[kindIndex(layer)];
    if (at < 0 || at >= static_cast<std::int64_t>(kept.size()))
        return std::nullopt; // the capture could not be read again
    return kept[static_cast<std::size_t>(at)];
}

std::optional<analyzer::DebugAccess> DebugIndex::access(std::int64_t row) const
{
    return recordAt(DebugKind::Accesses, row, &DebugRecords::accesses);
}
std::optional<analyzer::MemTransaction> DebugIndex::memory(std::int64_t row) const
{
    return recordAt(DebugKind::Memory, row, &DebugRecords::memory);
}
std::optional<analyzer::CoreEvent> DebugIndex::core(std::int64_t row) const
{
    return recordAt(DebugKind::Core, row, &DebugRecords::core);
}
std::optional<analyzer::SwdPacket> DebugIndex::packet(std::int64_t row) const
{
    return recordAt(DebugKind::Packets, row, &DebugRecords::packets);
}
std::optional<analyzer::SwdEvent> DebugIndex::event(std::int64_t row) const
{
    return recordAt(DebugKind::Events, row, &DebugRecords::events);
}

namespace {

// Appends a chunk's records of one layer; the first one's row is kept.
template <typename Record>
void gather(std::vector<Record> &into, std::int64_t &firstRow, const std::vector<Record> &records, std::int64_t row)
{
    // While nothing has been gathered, the row moves along with each chunk, so it ends up as that
    // of the first record taken in.
    if (into.empty())
        firstRow = row;
    into.insert(into.end(), records.begin(), records.end());
}

// Keeps of a layer's records those that meet [from, to): from the first
// that reaches into it to the last that begins in it.
template <typename Record>
void trim(std::vector<Record> &records, std::int64_t &firstRow, std::int64_t from, std::int64_t to)
{
    // first and last are 1-based: a record meets [from, to) when first <= to and last > from.
    const auto end = std::lower_bound(records.begin(), records.end(), to + 1,
                                      [](const Record &r, std::int64_t sample) { return r.first < sample; });
    // The records are sorted by first, so the end can be found by bisection. For a range of [100,
    // 200), a record with first 201 starts at 0-based sample 200 and is cut; one with first 200
    // stays.
    records.erase(end, records.end());
    auto begin = records.begin();
    // last is not sorted, so the front is walked one by one and the walk stops at the first record
    // that reaches in. A shorter one behind it may end before from and is still kept, which leaves
    // the rows without a gap.
    while (begin != records.end() && begin->last <= from)
        ++begin;
    // Rows dropped at the front move the first row on; those dropped at the end do not affect it.
    firstRow += begin - records.begin();
    records.erase(records.begin(), begin);
}

} // namespace

// Makes an index that answers queries through its own reader and its own cache of chunks. The
// snapshots are shared, as nothing changes them once kept, while tallies and options are copied.
// reader is not owned and must outlive the copy.
std::unique_ptr<DebugIndex> DebugIndex::readOnlyCopy(const SampleReader *reader) const
{
    auto copy = std::make_unique<DebugIndex>();
    copy->m_options = m_options;
    copy->m_protocol = m_protocol;
    copy->m_probe.reset();
    copy->m_stack.reset();
    copy->m_reader = reader;
    copy->m_length = m_length;
    copy->m_finished = true;
    // Marks the copy as having no decode under way; the stack and probe that its constructor made
    // have just been dropped.
    copy->m_idle = true;
    copy->m_dpShown = m_dpShown;
    copy->m_checkpoints = m_checkpoints;
    copy->m_layers = m_layers;
    return copy;
}

DebugRecords DebugIndex::meeting(std::int64_t from, std::int64_t to) const
{
    DebugRecords out;
    from = std::clamp<std::int64_t>(from, 0, m_length);
    to = std::clamp<std::int64_t>(to, from, m_length);
    if (from >= to || !hasTraffic())
        return out;
    std::int64_t span = 0;
    for (const Layer &l : m_layers)
        span = std::max(span, l.span);
    // Records are stored with the chunk they begin in, so the search goes back by the longest
    // span. With from at 1000 and a span of 300, the earliest record that can reach in has last
    // 1001 and first 701, which is 0-based sample 700.
    const std::int64_t firstChunk = std::max<std::int64_t>(0, from - span) >> kChunkShift;
    // to is exclusive: a range that ends on a chunk boundary must not have the next chunk decoded.
    const std::int64_t lastChunk = (to - 1) >> kChunkShift;
    for (std::int64_t c = firstChunk; c <= lastChunk; ++c) {
        const std::shared_ptr<const DebugRecords> records = chunkRecords(c);
        // The fixed subscripts have to match the numbering of DebugKind, since decodeChunk fills
        // firstRow by kind.
        gather(out.accesses, out.firstRow[0], records->accesses, records->firstRow[0]);
        gather(out.memory, out.firstRow[1], records->memory, records->firstRow[1]);
        gather(out.core, out.firstRow[2], records->core, records->firstRow[2]);
        gather(out.packets, out.firstRow[3], records->packets, records->firstRow[3]);
        gather(out.events, out.firstRow[4], records->events, records->firstRow[4]);
    }
    trim(out.accesses, out.firstRow[0], from, to);
    trim(out.memory, out.firstRow[1], from, to);
    trim(out.core, out.firstRow[2], from, to);
    trim(out.packets, out.firstRow[3], from, to);
    trim(out.events, out.firstRow[4], from, to);
    return out;
}

// Gives the row's whole chunk, so a caller showing neighbouring rows can take them from one
// decode. The row is at row - firstRow of its layer.
std::shared_ptr<const DebugRecords> DebugIndex::around(DebugKind layer, std::int64_t row) const
{
    if (row < 0 || row >= count(layer))
        return std::make_shared<const DebugRecords>();
    return chunkRecords(chunkOfRow(layer, row));
}

// Answers from the block tallies without decoding, so the range is widened to whole blocks:
// records that begin in the first or last block but outside [from, to) are counted too.
DebugTally DebugIndex::tally(DebugKind layer, std::int64_t from, std::int64_t to) const
{
    const Layer &l = m_layers[kindIndex(layer)];
    DebugTally out;
    from = std::clamp<std::int64_t>(from, 0, m_length);
    to = std::clamp<std::int64_t>(to, from, m_length);
    const auto firstBlock = static_cast<std::size_t>(from >> kBlockShift);
    const auto endBlock = std::min(l.blocks.size(), static_cast<std::size_t>((to + kBlock - 1) >> kBlockShift));
    // The + 1 turns the block's 0-based first sample into the 1-based number that rowAtOrAfter
    // takes.
    out.firstRow = rowAtOrAfter(layer, static_cast<std::int64_t>(firstBlock << kBlockShift) + 1);
    for (std::size_t b = firstBlock; b < endBlock; ++b) {
        out.count += l.blocks[b].count;
        out.tones = static_cast<std::uint16_t>(out.tones | l.blocks[b].tones);
    }
    return out;
}

// first is 1-based. The answer is as fine as a block: a sample in the middle of one gives the row
// at which that block begins, so records of the block that lie before first are not skipped.
std::int64_t DebugIndex::rowAtOrAfter(DebugKind layer, std::int64_t first) const
{
    // The rows before its block, from the chunk's sum and the blocks before it in the chunk.
    const Layer &l = m_layers[kindIndex(layer)];
    const std::int64_t at = std::clamp<std::int64_t>(first - 1, 0, m_length);
    const std::int64_t chunk = at >> kChunkShift;
    const std::vector<std::int64_t> &before = rowsBefore(layer);
    if (chunk >= static_cast<std::int64_t>(before.size()))
        return l.count;
    std::int64_t row = before[static_cast<std::size_t>(chunk)];
    const auto block = static_cast<std::size_t>(at >> kBlockShift);
    // Starts at the chunk's own first block, as earlier chunks are in the sum already. blocks may
    // end sooner than the block sought when no record follows.
    for (auto b = static_cast<std::size_t>(chunk << (kChunkShift - kBlockShift)); b < block && b < l.blocks.size(); ++b)
        row += l.blocks[b].count;
    return row;
}

// An estimate: memory that the decoders hold outside their own objects is not included, and
// snapshots shared with a read-only copy are counted in both.
std::size_t DebugIndex::memoryBytes() const
{
    std::size_t bytes = sizeof *this + sizeof(Stack) + m_checkpoints.capacity() * sizeof(m_checkpoints[0]);
    for (const auto &kept : m_checkpoints)
        if (kept)
            bytes += sizeof(Snapshot) + sizeof(analyzer::AdiDecoder) + (kept->swd ? sizeof(analyzer::SwdDecoder) : 0)
                     + (kept->dp ? sizeof(analyzer::JtagDpFrontEnd) : 0);
    for (const Layer &l : m_layers)
        bytes += l.blocks.size() * sizeof(Block) + (l.perChunk.size() + l.rowsBefore.capacity()) * sizeof(std::int64_t);
    return bytes + keptBytes();
}

// Uses capacity and not size, which is why decodeChunk shrinks its lists before they are kept.
std::size_t DebugIndex::keptBytes() const
{
    std::size_t bytes = 0;
    for (const auto &kept : m_kept)
        bytes += sizeof(DebugRecords) + kept.second->accesses.capacity() * sizeof(analyzer::DebugAccess)
                 + kept.second->memory.capacity() * sizeof(analyzer::MemTransaction)
                 + kept.second->core.capacity() * sizeof(analyzer::CoreEvent)
                 + kept.second->packets.capacity() * sizeof(analyzer::SwdPacket)
                 + kept.second->events.capacity() * sizeof(analyzer::SwdEvent);
    return bytes;
}

} // namespace kx::view
