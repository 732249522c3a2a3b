#include "decode_index.h"
#include "index_live.h"

#include "analyzer/scan_lines.h"
#include "tap/tap_table.h"
#include "core/sample_bits.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>

namespace kx::view {

namespace {

// The rows follow the same start policy and .meta as kestrix-analyze and
// the 分 析 log, so that they never disagree on a file. A chunk whose
// checkpoint has a known state is decoded again from a prefix that walks a
// decoder into it; while the state is not known, from the capture's start.


constexpr std::uint8_t kTckBit = sample::kTck;
constexpr std::int64_t kReadPiece = 1 << 20;

// Between Capture-xR and Update-xR a scan is open.
bool inScan(int state)
{
    return (state >= tap::CaptureDR && state <= tap::Exit2DR)
           || (state >= tap::CaptureIR && state <= tap::Exit2IR);
}

std::string hexOf(const std::uint64_t *words, std::int64_t bits)
{
    std::string hex;
    analyzer::appendHex(hex, words, bits);
    if (hex.size() > DecodeIndex::kHexDigitsKept)
        hex = "…" + hex.substr(hex.size() - DecodeIndex::kHexDigitsKept);
    return hex;
}

} // namespace

bool sameOptions(const analyzer::DecoderOptions &a, const analyzer::DecoderOptions &b)
{
    return a.reportStates == b.reportStates && a.gapBit == b.gapBit && a.startsInReset == b.startsInReset
           && a.startState == b.startState && a.idleAtRest == b.idleAtRest && a.trstBit == b.trstBit
           && a.srstBit == b.srstBit && a.gapWindow == b.gapWindow;
}

std::vector<std::uint8_t> prefixFor(int state, bool tckHigh, std::uint8_t pins)
{
    // Shortest TMS path from Test-Logic-Reset, found once per state.
    static const std::array<std::vector<bool>, tap::kStateCount> kPaths = [] {
        std::array<std::vector<bool>, tap::kStateCount> paths;
        std::array<bool, tap::kStateCount> seen{};
        std::deque<int> queue{tap::TestLogicReset};
        seen[tap::TestLogicReset] = true;
        while (!queue.empty()) {
            const int s = queue.front();
            queue.pop_front();
            for (const bool tms : {false, true}) {
                const int next = tap::transition(s, tms).next;
                if (seen[static_cast<std::size_t>(next)])
                    continue;
                seen[static_cast<std::size_t>(next)] = true;
                paths[static_cast<std::size_t>(next)] = paths[static_cast<std::size_t>(s)];
                paths[static_cast<std::size_t>(next)].push_back(tms);
                queue.push_back(next);
            }
        }
        return paths;
    }();
    std::vector<std::uint8_t> samples;
    for (const bool tms : kPaths[static_cast<std::size_t>(std::clamp(state, 0, tap::kStateCount - 1))]) {
        samples.push_back(static_cast<std::uint8_t>(pins | (tms ? 1 : 0)));
        samples.push_back(static_cast<std::uint8_t>(pins | kTckBit | (tms ? 1 : 0)));
    }
    if (!tckHigh)
        samples.push_back(pins);
    return samples;
}

bool startsInReset(const analyzer::DecoderOptions &options)
{
    return options.startsInReset || options.startState == tap::TestLogicReset;
}

bool sameChainPoint(const analyzer::AnalysisWriter::ChainPoint &a, const analyzer::AnalysisWriter::ChainPoint &b)
{
    return a.afterReset == b.afterReset && a.pendingFit == b.pendingFit && a.chain.given() == b.chain.given()
           && a.chain.taps() == b.chain.taps() && a.chain.instructions() == b.chain.instructions();
}

DecodeIndex::DecodeIndex() : m_live(std::make_unique<Live>(m_rows, m_options, m_givenChain)) {}
DecodeIndex::~DecodeIndex() = default;

void DecodeIndex::clear()
{
    ++m_generation;
    m_live = std::make_unique<Live>(m_rows, m_options, m_givenChain);
    m_live->pins = m_options.resetLineMask();
    m_checkpoints.clear();
    m_checks = {};
    m_findingsBefore = {};
    m_checked = 0;
    m_withheld = false;
    m_length = 0;
    m_rows = 0;
}

void DecodeIndex::setOptions(const analyzer::DecoderOptions &options)
{
    if (sameOptions(options, m_options))
        return;
    m_options = options;
    clear();
}

void DecodeIndex::setGivenChain(const std::vector<int> &irLengths)
{
    if (irLengths == m_givenChain)
        return;
    m_givenChain = irLengths;
    clear();
}

analyzer::CaptureFindings DecodeIndex::findings() const
{
    // The stretches checked side by side before the checks that go on.
    analyzer::CaptureChecks all(analyzer::CaptureChecks::Width::Word);
    all.addLater(m_findingsBefore);
    all.addLater(m_checks.findings());
    return all.findings();
}

const analyzer::ChainModel &DecodeIndex::chain() const
{
    return m_live->m_writer.chain();
}

void DecodeIndex::dropRows(SummaryIndex &summary)
{
    ++m_generation;
    m_withheld = true;
    m_rows = 0;
    for (Checkpoint &cp : m_checkpoints)
        cp.rowsBefore = 0;
    summary.clearMarks();
}

void DecodeIndex::setChecks(bool on)
{
    m_checksOn = on;
    clear();
}

bool DecodeIndex::check(std::int64_t at, const std::uint8_t *samples, std::size_t count)
{
    if (!m_checksOn)
        return false;
    const std::int64_t end = at + static_cast<std::int64_t>(count);
    if (at > m_checked || end <= m_checked)
        return false;
    const bool before = findings().cjtag();
    m_checks.feed(samples + (m_checked - at), static_cast<std::size_t>(end - m_checked));
    m_checked = end;
    return !before && findings().cjtag();
}

void DecodeIndex::append(const std::uint8_t *samples, std::size_t count, SummaryIndex &summary)
{
    m_live->summary = &summary;
    // The checks run ahead of the decode where a caller feeds them first.
    check(m_length, samples, count);
    if (findings().cjtag() && !m_withheld)
        dropRows(summary);
    if (m_withheld) {
        // Nothing of it is 4-wire JTAG: the length follows, no row does.
        m_length += static_cast<std::int64_t>(count);
        return;
    }
    std::size_t done = 0;
    while (done < count) {
        if ((m_length & (kChunk - 1)) == 0) {
            m_checkpoints.push_back(m_live->checkpoint(m_checkpoints.empty() ? nullptr : &m_checkpoints.back()));
            setSafeChunk(m_checkpoints.size() - 1);
        }
        const std::int64_t room = kChunk - (m_length & (kChunk - 1));
        const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(count - done)));
        m_live->m_decoder.feed(samples + done, piece);
        m_live->tckHigh = (samples[done + piece - 1] & kTckBit) != 0;
        m_live->pins = static_cast<std::uint8_t>(samples[done + piece - 1] & m_options.resetLineMask());
        done += piece;
        m_length += static_cast<std::int64_t>(piece);
    }
}

void DecodeIndex::setSafeChunk(std::size_t index)
{
    Checkpoint &cp = m_checkpoints[index];
    if (!cp.known)
        cp.safeChunk = 0;
    else
        cp.safeChunk = inScan(cp.state) && index > 0 ? m_checkpoints[index - 1].safeChunk : static_cast<std::int64_t>(index);
}

std::int64_t DecodeIndex::chunkOfRow(std::int64_t row) const
{
    // The last chunk whose first row is at or before row.
    auto it = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), row,
                               [](std::int64_t r, const Checkpoint &cp) { return r < cp.rowsBefore; });
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(it - m_checkpoints.begin()) - 1);
}

std::int64_t DecodeIndex::firstRowOfChunk(std::int64_t chunk) const
{
    if (chunk >= static_cast<std::int64_t>(m_checkpoints.size()))
        return m_rows;
    return m_checkpoints[static_cast<std::size_t>(std::max<std::int64_t>(chunk, 0))].rowsBefore;
}

namespace {

// Collects what a decoder started from a prefix reports, in capture numbers.
// Its chain writer goes on from the chain point of where the decode starts,
// and splits every whole scan per device as the live one did.
class StretchCollector : public analyzer::DecoderListener, public analyzer::DeviceScanListener {
public:
    StretchCollector(DecodedStretch &out, std::int64_t prefix, std::int64_t base, std::int64_t numberedFrom,
                     std::int64_t firstRow, bool idcodeMode, const analyzer::AnalysisWriter::ChainPoint *chain,
                     bool startsInReset)
        : m_out(out), m_prefix(prefix), m_base(base), m_numberedFrom(numberedFrom), m_nextRow(firstRow),
          m_idcodeMode(idcodeMode), m_writer(m_discarded, analyzer::OutputFormat::Text, startsInReset)
    {
        if (chain)
            m_writer.resumeChain(*chain);
        m_writer.setDeviceListener(this);
    }

    const analyzer::ChainModel &chain() const { return m_writer.chain(); }

    // 0-based capture offset of decoder sample d, or -1 inside the prefix.
    std::int64_t offsetOf(std::int64_t d) const { return d <= m_prefix ? -1 : d - 1 - m_prefix + m_base; }

    void onStateChange(std::int64_t sample, int state) override
    {
        const std::int64_t o = offsetOf(sample);
        if (o < 0)
            return;
        if (o <= m_out.from)
            m_out.states.front() = {m_out.from, state};
        else
            m_out.states.push_back({o, state});
    }
    void onScan(const analyzer::ScanView &scan) override
    {
        const bool ir = scan.kind == analyzer::ScanKind::IR;
        const bool partial = partialNext || offsetOf(scan.first) < 0;
        m_wanted = wanted(ir ? ScanRow::Kind::Ir : ScanRow::Kind::Dr, scan.bits, idcodesIn(scan, ir));
        dropShares(); // a scan left out of the stretch keeps its own
        if (offsetOf(scan.last) >= 0) {
            if (!partial) {
                if (m_writer.followsChain())
                    m_writer.onScan(scan);
            } else {
                // Its bits are not all here: what it loaded is not known.
                analyzer::AnalysisWriter::ChainPoint point = m_writer.chainPoint();
                point.afterReset = false;
                point.pendingFit = 0;
                if (ir)
                    point.chain.forgetState();
                m_writer.resumeChain(point);
            }
        }
        add(scan, ir ? ScanRow::Kind::Ir : ScanRow::Kind::Dr, true, partial);
        if (ir)
            m_idcodeMode = false;
    }
    // Within the writer's onScan: the split lives only until it returns.
    void onDeviceScan(const analyzer::DeviceScan &split) override { shareOut(split); }
    void onReset(std::int64_t sample) override
    {
        const std::int64_t o = offsetOf(sample);
        m_idcodeMode = true;
        if (o < 0)
            return;
        m_writer.onReset(sample);
        const std::int64_t row = o >= m_numberedFrom ? m_nextRow++ : -1;
        if (o < m_out.from || o >= m_out.to || !wanted(ScanRow::Kind::Reset, 0, false))
            return;
        ScanRow r;
        r.kind = ScanRow::Kind::Reset;
        r.row = row;
        r.first = r.last = o + 1;
        m_out.rows.push_back(std::move(r));
    }
    void onUnfinished(const analyzer::ScanView &scan) override
    {
        dropShares();
        add(scan, ScanRow::Kind::Open, false, partialNext || offsetOf(scan.first) < 0);
    }
    void onStateKnown(std::int64_t sample, int state) override
    {
        if (sample != 0 && state == tap::TestLogicReset)
            m_idcodeMode = true;
        if (offsetOf(sample) >= 0 || sample == 0)
            m_writer.onStateKnown(sample, state);
    }
    void onGap(std::int64_t sample) override
    {
        if (offsetOf(sample) >= 0)
            m_writer.onGap(sample);
    }

    bool partialNext = false;
    const DecodeIndex::RowSketch *mayMatch = nullptr; // rows it turns down are only counted

private:
    bool wanted(ScanRow::Kind kind, std::int64_t bits, bool idcodes) const
    {
        return !mayMatch || (*mayMatch)(kind, bits, idcodes);
    }
    // Whether a DR scan's TDO holds IDCODEs, as add() finds it.
    bool idcodesIn(const analyzer::ScanView &scan, bool ir) const
    {
        return !ir && m_idcodeMode && scan.bits >= 32 && (scan.tdo[0] & 1) != 0;
    }

    void add(const analyzer::ScanView &scan, ScanRow::Kind kind, bool counted, bool partial)
    {
        const bool keep = m_wanted;
        m_wanted = true;
        const std::int64_t last = offsetOf(scan.last);
        std::int64_t first = offsetOf(scan.first);
        if (last < 0)
            return;
        partialNext = false;
        first = std::max<std::int64_t>(first, 0);
        const std::int64_t row = counted && last >= m_numberedFrom ? m_nextRow++ : -1;
        if (last < m_out.from || first >= m_out.to || !keep)
            return;
        ScanRow r;
        r.kind = kind;
        r.row = row;
        r.first = first + 1;
        r.last = last + 1;
        r.bits = scan.bits;
        r.partial = partial;
        if (scan.bits > 0) {
            r.tdi = hexOf(scan.tdi, scan.bits);
            r.tdo = hexOf(scan.tdo, scan.bits);
            r.tdoLow = scan.tdo[0];
        }
        r.idcodes = kind == ScanRow::Kind::Dr && m_idcodeMode && scan.bits >= 32 && (r.tdoLow & 1) != 0;
        if (!m_shares.empty()) {
            r.devices = std::move(m_shares);
            r.devicesText = std::move(m_sharesText);
            dropShares();
        }
        m_out.rows.push_back(std::move(r));
    }

    void dropShares()
    {
        if (!m_shares.empty() || !m_sharesText.empty()) {
            m_shares.clear();
            m_sharesText.clear();
        }
    }

    // The devices' shares of a scan, in the words kestrix-analyze prints.
    void shareOut(const analyzer::DeviceScan &split)
    {
        m_shares.clear();
        m_sharesText.clear();
        if (split.sliceCount == 0 || !m_wanted)
            return;
        const bool ir = split.scan->kind == analyzer::ScanKind::IR;
        analyzer::appendTapSlices(m_sharesText, split, m_tdi, m_tdo);
        m_shares.reserve(split.sliceCount);
        for (std::size_t i = 0; i < split.sliceCount; ++i) {
            const analyzer::TapSlice &slice = split.slices[i];
            DeviceShare d;
            d.device = slice.device;
            d.offset = slice.offset;
            d.bits = slice.bits;
            d.bypass = slice.bypass;
            analyzer::DeviceScan one = split;
            one.slices = &slice;
            one.sliceCount = 1;
            analyzer::appendTapSlices(d.text, one, m_tdi, m_tdo);
            // " devN " before the device's own words.
            d.text.erase(0, d.text.find(' ', 1) + 1);
            analyzer::sliceWords(split.scan->tdi, slice, m_tdi);
            analyzer::sliceWords(split.scan->tdo, slice, m_tdo);
            if (slice.bits > 0) {
                d.tdi = hexOf(m_tdi.data(), slice.bits);
                d.tdo = hexOf(m_tdo.data(), slice.bits);
            }
            if (!slice.name.empty()) {
                d.name = std::string(slice.name);
            } else if (ir && slice.bits > 0) {
                d.name = "0x" + d.tdi;
            } else if (slice.instructionKnown) {
                analyzer::appendInstructionHex(d.name, slice.instruction, 64);
            }
            d.idcode = slice.returnsIdcode && slice.bits == 32;
            if (d.idcode)
                d.idcodeValue = static_cast<std::uint32_t>(split.tdoBits(slice, 0, 32));
            m_shares.push_back(std::move(d));
        }
    }

    DecodedStretch &m_out;
    std::int64_t m_prefix;
    std::int64_t m_base;
    std::int64_t m_numberedFrom;
    std::int64_t m_nextRow;
    bool m_idcodeMode;
    analyzer::DiscardedLines m_discarded;
    analyzer::AnalysisWriter m_writer;
    bool m_wanted = true; // the scan being added is made into a row
    std::vector<DeviceShare> m_shares; // of the scan being added
    std::string m_sharesText;
    std::vector<std::uint64_t> m_tdi, m_tdo;
};

} // namespace

DecodeIndex::Origin DecodeIndex::originOf(std::int64_t from) const
{
    Origin o;
    o.chunk = std::min<std::int64_t>(from >> kChunkShift, static_cast<std::int64_t>(m_checkpoints.size()) - 1);
    o.start = m_checkpoints[static_cast<std::size_t>(o.chunk)].safeChunk;
    const bool tooFar = o.chunk - o.start > kMaxBacktrackChunks && m_checkpoints[static_cast<std::size_t>(o.chunk)].known;
    if (tooFar)
        o.start = o.chunk;
    o.partialFirst = tooFar && inScan(m_checkpoints[static_cast<std::size_t>(o.start)].state);
    return o;
}

analyzer::DecoderOptions DecodeIndex::optionsFrom(std::int64_t start, bool withStates) const
{
    analyzer::DecoderOptions options = m_options;
    if (start > 0) {
        options.startsInReset = true; // the prefix walks it from there
        options.startState = -1;
        options.idleAtRest = false;
    }
    options.reportStates = withStates;
    return options;
}

std::vector<std::uint8_t> DecodeIndex::prefixAt(std::int64_t start) const
{
    // From the capture's start the decoder takes the start policy itself.
    if (start == 0)
        return {};
    const Checkpoint &cp = m_checkpoints[static_cast<std::size_t>(start)];
    return prefixFor(cp.state, cp.tckHigh, cp.pins);
}

namespace {

// Feeds decoder the samples [at, to) of the capture; where it stopped.
std::int64_t feedFrom(const SampleReader &reader, analyzer::JtagDecoder &decoder, std::int64_t at, std::int64_t to)
{
    while (at < to) {
        const QByteArray piece = reader.read(at, std::min(kReadPiece, to - at));
        if (piece.isEmpty())
            break;
        decoder.feed(reinterpret_cast<const std::uint8_t *>(piece.constData()), static_cast<std::size_t>(piece.size()));
        at += piece.size();
    }
    return at;
}

} // namespace

DecodedStretch DecodeIndex::decode(const SampleReader &reader, std::int64_t from, std::int64_t to,
                                   bool withStates, bool openAtEnd) const
{
    DecodedStretch out;
    decodeInto(reader, from, to, withStates, openAtEnd, out, kReadPiece, [](std::int64_t) { return true; });
    if (!withStates)
        out.states.resize(1);
    return out;
}

bool DecodeIndex::eachRow(const SampleReader &reader, std::int64_t from, std::int64_t to,
                          const std::function<bool(const ScanRow &)> &row,
                          const std::function<bool(std::int64_t)> &afterPiece, const RowSketch &mayMatch) const
{
    // Pieces small enough that the rows waiting between them stay small.
    constexpr std::int64_t kRowPiece = 32 * 1024;
    DecodedStretch out;
    bool going = true;
    decodeInto(reader, from, to, false, false, out, kRowPiece, [&](std::int64_t samples) {
        for (const ScanRow &r : out.rows)
            if (!(going = row(r)))
                return false;
        out.rows.clear();
        return going = afterPiece(samples);
    }, nullptr, mayMatch ? &mayMatch : nullptr);
    return going;
}

void DecodeIndex::decodeInto(const SampleReader &reader, std::int64_t from, std::int64_t to, bool withStates,
                             bool openAtEnd, DecodedStretch &out, std::int64_t piece,
                             const std::function<bool(std::int64_t)> &afterPiece,
                             analyzer::ChainModel *chainAtEnd, const RowSketch *mayMatch) const
{
    from = std::clamp<std::int64_t>(from, 0, m_length);
    to = std::clamp<std::int64_t>(to, from, m_length);
    out.from = from;
    out.to = to;
    if (m_checkpoints.empty() || from >= to || m_withheld) {
        out.states.push_back({from, tap::TestLogicReset});
        return;
    }
    const Origin origin = originOf(from);
    const Checkpoint &cp = m_checkpoints[static_cast<std::size_t>(origin.start)];
    const std::vector<std::uint8_t> prefix = prefixAt(origin.start);
    out.states.push_back({from, cp.state});
    StretchCollector collector(out, static_cast<std::int64_t>(prefix.size()), origin.start << kChunkShift,
                               origin.chunk << kChunkShift,
                               m_checkpoints[static_cast<std::size_t>(origin.chunk)].rowsBefore, cp.idcodeMode,
                               cp.chain.get(), startsInReset(m_options));
    collector.partialNext = origin.partialFirst;
    collector.mayMatch = mayMatch;
    analyzer::JtagDecoder decoder(collector, optionsFrom(origin.start, withStates));
    decoder.feed(prefix.data(), prefix.size());
    for (std::int64_t at = origin.start << kChunkShift; at < to;) {
        const std::int64_t next = feedFrom(reader, decoder, at, std::min(to, at + piece));
        const bool more = next == std::min(to, at + piece);
        if (!afterPiece(next - at))
            return;
        if (!more)
            break; // the capture could not give more: what came is decoded
        at = next;
    }
    if (openAtEnd)
        decoder.finish();
    if (chainAtEnd)
        *chainAtEnd = collector.chain();
}

analyzer::ChainModel DecodeIndex::chainAt(const SampleReader &reader, std::int64_t at) const
{
    if (m_checkpoints.empty() || m_withheld || at >= m_length - 1)
        return chain();
    analyzer::ChainModel model;
    DecodedStretch out;
    decodeInto(reader, std::max<std::int64_t>(at, 0), std::max<std::int64_t>(at, 0) + 1, false, false, out, kReadPiece,
               [](std::int64_t) { return true; }, &model);
    return model;
}

std::size_t DecodeIndex::memoryBytes() const
{
    return sizeof *this + sizeof(Live) + m_checkpoints.capacity() * sizeof(Checkpoint);
}

// The scan still open at the end of a growing capture, walked on from its
// Capture-xR edge as the capture grows, as the decoder shifts it: its row
// is what the decoder's finish() would report, at the cost of the samples
// that came since the last look, however long the scan has been open. The
// row keeps only the first kHexDigitsKept digits' bits of a long scan.
class FollowingDecoder::OpenScan {
public:
    static constexpr std::int64_t kKeptBits = 4 * static_cast<std::int64_t>(DecodeIndex::kHexDigitsKept);

    OpenScan(std::int64_t edge, bool ir, int trstBit)
        : m_edge(edge), m_fed(edge), m_state(ir ? tap::SelectIRScan : tap::SelectDRScan), m_trstBit(trstBit)
    {
    }
    std::int64_t edge() const { return m_edge; }
    std::int64_t fed() const { return m_fed; }

    // The samples from fed() on; false once they close the scan (or hold
    // the TAP in reset): the decoder then reports it itself.
    bool walk(const std::uint8_t *samples, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t s = samples[i];
            ++m_fed;
            if (m_trstBit >= 0 && (s & (1u << m_trstBit)) == 0)
                return m_open = false;
            const bool tck = (s & kTckBit) != 0;
            const bool edge = tck && !m_tckBefore;
            m_tckBefore = tck;
            if (!edge)
                continue;
            if (m_state == tap::ShiftDR || m_state == tap::ShiftIR) {
                if (m_bits < kKeptBits) {
                    const auto word = static_cast<std::size_t>(m_bits >> 6);
                    m_tdi[word] |= static_cast<std::uint64_t>((s >> sample::kTdiBit) & 1) << (m_bits & 63);
                    m_tdo[word] |= static_cast<std::uint64_t>((s >> sample::kTdoBit) & 1) << (m_bits & 63);
                }
                ++m_bits;
                if (m_firstShift == 0)
                    m_firstShift = m_fed; // 1-based: the sample just walked
            }
            m_state = tap::transition(m_state, (s & sample::kTms) != 0).next;
            if (!inScan(m_state))
                return m_open = false;
        }
        return m_open;
    }
    bool open() const { return m_open && inScan(m_state); }

    ScanRow row() const
    {
        ScanRow r;
        r.kind = ScanRow::Kind::Open;
        r.last = m_fed;
        r.first = m_firstShift != 0 ? m_firstShift : r.last;
        r.bits = m_bits;
        if (m_bits > 0) {
            r.tdi = hexOf(m_tdi.data(), std::min(m_bits, kKeptBits));
            r.tdo = hexOf(m_tdo.data(), std::min(m_bits, kKeptBits));
            if (m_bits > kKeptBits) {
                r.tdi.insert(0, "…");
                r.tdo.insert(0, "…");
            }
            r.tdoLow = m_tdo[0];
        }
        return r;
    }

private:
    std::int64_t m_edge;  // 0-based: the sample whose edge enters Capture-xR
    std::int64_t m_fed;   // 0-based: the samples before it are walked
    int m_state;
    int m_trstBit;
    bool m_tckBefore = false;
    bool m_open = true;
    std::int64_t m_bits = 0;
    std::int64_t m_firstShift = 0;
    std::array<std::uint64_t, kKeptBits / 64> m_tdi{}, m_tdo{};
};

// One decode kept going: what it reported from `from` on, in capture
// numbers, and the decoder that goes on from where it was fed to.
struct FollowingDecoder::Run {
    Run(const DecodeIndex &index, const DecodeIndex::Origin &o)
        : generation(index.generation()), origin(o), prefix(index.prefixAt(o.start)),
          collector(seen, static_cast<std::int64_t>(prefix.size()), o.start << DecodeIndex::kChunkShift,
                    o.chunk << DecodeIndex::kChunkShift,
                    index.m_checkpoints[static_cast<std::size_t>(o.chunk)].rowsBefore,
                    index.m_checkpoints[static_cast<std::size_t>(o.start)].idcodeMode,
                    index.m_checkpoints[static_cast<std::size_t>(o.start)].chain.get(),
                    startsInReset(index.options())),
          decoder(collector, index.optionsFrom(o.start, true)), fed(o.start << DecodeIndex::kChunkShift)
    {
        // Everything from the start is kept, the edge into a scan open at
        // from included; dropBefore() forgets what is no longer asked for.
        seen.from = o.start << DecodeIndex::kChunkShift;
        seen.to = std::numeric_limits<std::int64_t>::max();
        seen.states.push_back({seen.from, index.m_checkpoints[static_cast<std::size_t>(o.start)].state});
        collector.partialNext = o.partialFirst;
        decoder.feed(prefix.data(), prefix.size());
    }

    // Forgets what lies wholly before from, once that is most of it; the
    // states of the scan still open stay, for openScan().
    void dropBefore(std::int64_t from)
    {
        auto state = std::upper_bound(seen.states.begin(), seen.states.end(), from,
                                      [](std::int64_t at, const StateSpan &s) { return at < s.first; });
        auto scanStart = seen.states.end();
        while (scanStart != seen.states.begin() && inScan(std::prev(scanStart)->state))
            --scanStart;
        if (scanStart != seen.states.end() && scanStart < state)
            state = scanStart; // the state before its Capture-xR stays first
        const auto states = std::distance(seen.states.begin(), state) - 1;
        if (states > 0 && static_cast<std::size_t>(states) * 2 > seen.states.size())
            seen.states.erase(seen.states.begin(), seen.states.begin() + states);
        const auto row = std::find_if(seen.rows.begin(), seen.rows.end(),
                                      [from](const ScanRow &r) { return r.last - 1 >= from; });
        const auto rows = std::distance(seen.rows.begin(), row);
        if (rows > 0 && static_cast<std::size_t>(rows) * 2 > seen.rows.size())
            seen.rows.erase(seen.rows.begin(), row);
        kept = std::max(kept, from);
    }

    std::uint64_t generation;
    DecodeIndex::Origin origin;
    std::vector<std::uint8_t> prefix;
    DecodedStretch seen;
    StretchCollector collector;
    analyzer::JtagDecoder decoder;
    std::int64_t fed;      // 0-based: the samples before it are decoded
    std::int64_t kept = 0; // nothing before it may be asked for again
    std::optional<OpenScan> open; // the scan open at the last look
};

FollowingDecoder::FollowingDecoder() = default;
FollowingDecoder::~FollowingDecoder() = default;

void FollowingDecoder::clear()
{
    m_run.reset();
}

DecodedStretch FollowingDecoder::decode(const DecodeIndex &index, const SampleReader &reader, std::int64_t from,
                                        std::int64_t to)
{
    const std::int64_t length = index.length();
    from = std::clamp<std::int64_t>(from, 0, length);
    to = std::clamp<std::int64_t>(to, from, length);
    // Held events (the gap bit) and a state not known yet come out only at
    // the end of a decode: those stretches are decoded whole.
    if (index.m_checkpoints.empty() || from >= to || index.withheld() || to != length || index.options().gapBit)
        return index.decode(reader, from, to, true, true);
    const DecodeIndex::Origin origin = index.originOf(from);
    const bool same = m_run && m_run->generation == index.generation() && m_run->origin.start == origin.start
                      && m_run->origin.partialFirst == origin.partialFirst && origin.chunk >= m_run->origin.chunk
                      && from >= m_run->kept && to >= m_run->fed;
    if (!same) {
        m_run.reset();
        m_run = std::make_unique<Run>(index, origin);
        m_run->kept = from;
    }
    const std::int64_t before = m_run->fed;
    m_run->fed = feedFrom(reader, m_run->decoder, m_run->fed, to);
    m_fed += m_run->fed - before;
    if (m_run->fed < to || !m_run->decoder.stateKnown()) {
        m_run.reset();
        ++m_whole;
        return index.decode(reader, from, to, true, true);
    }
    m_run->dropBefore(from);

    DecodedStretch out;
    out.from = from;
    out.to = to;
    const std::vector<StateSpan> &states = m_run->seen.states;
    auto state = std::upper_bound(states.begin(), states.end(), from,
                                  [](std::int64_t at, const StateSpan &s) { return at < s.first; });
    out.states.push_back({from, std::prev(state)->state});
    out.states.insert(out.states.end(), state, states.end());
    for (const ScanRow &r : m_run->seen.rows)
        if (r.last - 1 >= from)
            out.rows.push_back(r);
    if (inScan(m_run->decoder.state())) {
        std::optional<ScanRow> open = openScan(index, reader, to);
        if (!open) {
            ++m_whole;
            return index.decode(reader, from, to, true, true); // it began before the decoder kept
        }
        out.rows.push_back(std::move(*open));
    }
    return out;
}

// The scan still open at `to`, as finish() reports it: walked from the
// edge into Capture-xR once, then on from where the last look left it.
// None when that edge lies before the stretch kept.
std::optional<ScanRow> FollowingDecoder::openScan(const DecodeIndex &index, const SampleReader &reader,
                                                  std::int64_t to)
{
    // The first of the states the open scan has been in; all but the first
    // state kept are changes seen, with their own samples.
    const std::vector<StateSpan> &states = m_run->seen.states;
    auto capture = states.end();
    while (capture != states.begin() && inScan(std::prev(capture)->state))
        --capture;
    if (capture == states.begin() || capture == states.end()
        || (capture->state != tap::CaptureDR && capture->state != tap::CaptureIR) || capture->first < 1)
        return std::nullopt;
    std::optional<OpenScan> &open = m_run->open;
    if (!open || open->edge() != capture->first || open->fed() > to)
        open.emplace(capture->first, capture->state == tap::CaptureIR, index.options().trstBit);
    while (open->fed() < to) {
        const QByteArray piece = reader.read(open->fed(), std::min(kReadPiece, to - open->fed()));
        if (piece.isEmpty())
            break;
        m_openFed += piece.size();
        if (!open->walk(reinterpret_cast<const std::uint8_t *>(piece.constData()), static_cast<std::size_t>(piece.size())))
            break;
    }
    if (open->fed() != to || !open->open()) {
        open.reset();
        return std::nullopt;
    }
    return open->row();
}

} // namespace kx::view
