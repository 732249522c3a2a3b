#include "decode_index.h"

#include "analyzer/scan_lines.h"
#include "tap/tap_table.h"
#include "core/sample_bits.h"

#include <algorithm>
#include <array>
#include <deque>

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

// The decoder that follows the capture as it grows. Its chain follows too,
// through the writer kestrix-analyze uses (its lines discarded), so the
// window's devices and instructions are the command's.
class DecodeIndex::Live : public analyzer::DecoderListener {
public:
    Live(DecodeIndex &owner, const analyzer::DecoderOptions &options, const std::vector<int> &givenChain)
        : m_owner(owner), m_writer(m_discarded, analyzer::OutputFormat::Text, startsInReset(options)),
          m_decoder(*this, options)
    {
        if (!givenChain.empty())
            m_writer.setGivenChain(givenChain);
    }

    void onStateChange(std::int64_t, int) override {}
    void onScan(const analyzer::ScanView &scan) override
    {
        ++m_owner.m_rows;
        const bool ir = scan.kind == analyzer::ScanKind::IR;
        if (ir)
            idcodeMode = false;
        summary->mark(scan.first - 1, scan.last - 1, ir ? kMarkIrScan : kMarkDrScan);
        // A capture without a chain costs no more than it did.
        if (m_writer.followsChain())
            m_writer.onScan(scan);
    }
    void onReset(std::int64_t sample) override
    {
        ++m_owner.m_rows;
        idcodeMode = true;
        summary->mark(sample - 1, sample - 1, kMarkReset);
        m_writer.onReset(sample);
    }
    void onUnfinished(const analyzer::ScanView &) override {}
    void onStateKnown(std::int64_t sample, int state) override
    {
        if (sample != 0 && state == tap::TestLogicReset)
            idcodeMode = true;
        m_writer.onStateKnown(sample, state);
    }
    void onGap(std::int64_t sample) override { m_writer.onGap(sample); }

    DecodeIndex &m_owner;
    analyzer::DiscardedLines m_discarded;
    analyzer::AnalysisWriter m_writer;
    analyzer::JtagDecoder m_decoder;
    SummaryIndex *summary = nullptr;
    bool tckHigh = true;
    std::uint8_t pins = 0;   // released before the capture
    bool idcodeMode = false; // a DR scan reads IDCODEs only after a reset
};

namespace {

std::uint8_t pinMask(const analyzer::DecoderOptions &options)
{
    unsigned mask = 0;
    if (options.trstBit >= 0)
        mask |= 1u << options.trstBit;
    if (options.srstBit >= 0)
        mask |= 1u << options.srstBit;
    return static_cast<std::uint8_t>(mask);
}

} // namespace

DecodeIndex::DecodeIndex() : m_live(std::make_unique<Live>(*this, m_options, m_givenChain)) {}
DecodeIndex::~DecodeIndex() = default;

void DecodeIndex::clear()
{
    m_live = std::make_unique<Live>(*this, m_options, m_givenChain);
    m_live->pins = pinMask(m_options);
    m_checkpoints.clear();
    m_checks = {};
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

const analyzer::ChainModel &DecodeIndex::chain() const
{
    return m_live->m_writer.chain();
}

void DecodeIndex::dropRows(SummaryIndex &summary)
{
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
    const bool before = m_checks.findings().cjtag();
    m_checks.feed(samples + (m_checked - at), static_cast<std::size_t>(end - m_checked));
    m_checked = end;
    return !before && m_checks.findings().cjtag();
}

std::shared_ptr<const analyzer::AnalysisWriter::ChainPoint> DecodeIndex::chainPointNow() const
{
    analyzer::AnalysisWriter::ChainPoint point = m_live->m_writer.chainPoint();
    if (!m_checkpoints.empty() && point.chain.taps().empty()) {
        // Nothing of a chain known: the last chunk's point serves as well.
        const auto &last = m_checkpoints.back().chain;
        if (last && last->chain.taps().empty() && last->afterReset == point.afterReset
            && last->pendingFit == point.pendingFit)
            return last;
    }
    return std::make_shared<const analyzer::AnalysisWriter::ChainPoint>(std::move(point));
}

void DecodeIndex::append(const std::uint8_t *samples, std::size_t count, SummaryIndex &summary)
{
    m_live->summary = &summary;
    // The checks run ahead of the decode where a caller feeds them first.
    check(m_length, samples, count);
    if (m_checks.findings().cjtag() && !m_withheld)
        dropRows(summary);
    if (m_withheld) {
        // Nothing of it is 4-wire JTAG: the length follows, no row does.
        m_length += static_cast<std::int64_t>(count);
        return;
    }
    std::size_t done = 0;
    while (done < count) {
        if ((m_length & (kChunk - 1)) == 0) {
            Checkpoint cp;
            cp.rowsBefore = m_rows;
            cp.known = m_live->m_decoder.stateKnown();
            cp.state = static_cast<std::uint8_t>(cp.known ? m_live->m_decoder.state() : tap::TestLogicReset);
            cp.tckHigh = m_live->tckHigh;
            cp.idcodeMode = m_live->idcodeMode;
            cp.pins = m_live->pins;
            cp.chain = chainPointNow();
            const auto index = static_cast<std::int64_t>(m_checkpoints.size());
            if (!cp.known)
                cp.safeChunk = 0;
            else
                cp.safeChunk = inScan(cp.state) && index > 0 ? m_checkpoints.back().safeChunk : index;
            m_checkpoints.push_back(cp);
        }
        const std::int64_t room = kChunk - (m_length & (kChunk - 1));
        const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(count - done)));
        m_live->m_decoder.feed(samples + done, piece);
        m_live->tckHigh = (samples[done + piece - 1] & kTckBit) != 0;
        m_live->pins = static_cast<std::uint8_t>(samples[done + piece - 1] & pinMask(m_options));
        done += piece;
        m_length += static_cast<std::int64_t>(piece);
    }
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
        if (o < m_out.from || o >= m_out.to)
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

private:
    void add(const analyzer::ScanView &scan, ScanRow::Kind kind, bool counted, bool partial)
    {
        const std::int64_t last = offsetOf(scan.last);
        std::int64_t first = offsetOf(scan.first);
        if (last < 0)
            return;
        partialNext = false;
        first = std::max<std::int64_t>(first, 0);
        const std::int64_t row = counted && last >= m_numberedFrom ? m_nextRow++ : -1;
        if (last < m_out.from || first >= m_out.to)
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
        if (split.sliceCount == 0)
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
    std::vector<DeviceShare> m_shares; // of the scan being added
    std::string m_sharesText;
    std::vector<std::uint64_t> m_tdi, m_tdo;
};

} // namespace

DecodedStretch DecodeIndex::decode(const SampleReader &reader, std::int64_t from, std::int64_t to,
                                   bool withStates, bool openAtEnd) const
{
    DecodedStretch out;
    from = std::clamp<std::int64_t>(from, 0, m_length);
    to = std::clamp<std::int64_t>(to, from, m_length);
    out.from = from;
    out.to = to;
    if (m_checkpoints.empty() || from >= to || m_withheld) {
        out.states.push_back({from, tap::TestLogicReset});
        return out;
    }
    const std::int64_t chunk = std::min<std::int64_t>(from >> kChunkShift, static_cast<std::int64_t>(m_checkpoints.size()) - 1);
    std::int64_t start = m_checkpoints[static_cast<std::size_t>(chunk)].safeChunk;
    const bool tooFar = chunk - start > kMaxBacktrackChunks && m_checkpoints[static_cast<std::size_t>(chunk)].known;
    if (tooFar)
        start = chunk;
    const Checkpoint &cp = m_checkpoints[static_cast<std::size_t>(start)];
    // From the capture's start the decoder takes the start policy itself.
    const std::vector<std::uint8_t> prefix = start == 0 ? std::vector<std::uint8_t>{} : prefixFor(cp.state, cp.tckHigh, cp.pins);
    const std::int64_t base = start << kChunkShift;

    out.states.push_back({from, cp.state});
    StretchCollector collector(out, static_cast<std::int64_t>(prefix.size()), base, chunk << kChunkShift,
                               m_checkpoints[static_cast<std::size_t>(chunk)].rowsBefore, cp.idcodeMode,
                               cp.chain.get(), startsInReset(m_options));
    collector.partialNext = tooFar && inScan(cp.state);
    analyzer::DecoderOptions options = m_options;
    if (start > 0) {
        options.startsInReset = true; // the prefix walks it from there
        options.startState = -1;
        options.idleAtRest = false;
    }
    options.reportStates = withStates;
    analyzer::JtagDecoder decoder(collector, options);
    decoder.feed(prefix.data(), prefix.size());
    for (std::int64_t at = base; at < to;) {
        const QByteArray piece = reader.read(at, std::min(kReadPiece, to - at));
        if (piece.isEmpty())
            break;
        decoder.feed(reinterpret_cast<const std::uint8_t *>(piece.constData()), static_cast<std::size_t>(piece.size()));
        at += piece.size();
    }
    if (openAtEnd)
        decoder.finish();
    if (!withStates)
        out.states.resize(1);
    return out;
}

std::size_t DecodeIndex::memoryBytes() const
{
    return sizeof *this + sizeof(Live) + m_checkpoints.capacity() * sizeof(Checkpoint);
}

} // namespace kx::view
