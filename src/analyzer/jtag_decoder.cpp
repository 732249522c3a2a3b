#include "jtag_decoder.h"

#include "tap/tap_table.h"

#include <array>

namespace kx::analyzer {

namespace {

constexpr unsigned kTmsBit = 0x01;
constexpr unsigned kTdoShift = 1;
constexpr unsigned kTdiShift = 2;
constexpr unsigned kTckBit = 0x08;
constexpr unsigned kSignalMask = 0x0F; // bits 4 to 7 carry nothing
constexpr unsigned kWordBits = 64;

// What one sample does, besides moving the cursor.
enum StepFlag : unsigned {
    kEdge = 1,     // a rising edge of TCK
    kShift = 2,    // ... taken in Shift-xR: TDI and TDO go into the scan
    kCapture = 4,  // ... entering Capture-xR: a scan begins
    kUpdate = 8,   // ... entering Update-xR: the scan ends
    kReset = 16,   // ... entering Test-Logic-Reset from another state
    kChange = 32,  // ... to another state
};

bool isShift(int s) { return s == tap::ShiftDR || s == tap::ShiftIR; }
bool isCapture(int s) { return s == tap::CaptureDR || s == tap::CaptureIR; }
bool isUpdate(int s) { return s == tap::UpdateDR || s == tap::UpdateIR; }
bool isIrSide(int s) { return s >= tap::SelectIRScan; }

constexpr std::size_t kCursors = 2 * tap::kStateCount;
constexpr std::size_t kTableSize = kCursors * (kSignalMask + 1);

} // namespace

struct JtagDecoder::Step {
    std::uint8_t next = 0;
    std::uint8_t flags = 0;
};

namespace {

JtagDecoder::Step stepFor(int state, bool tckBefore, unsigned levels)
{
    const bool tck = (levels & kTckBit) != 0;
    JtagDecoder::Step step;
    if (!tck || tckBefore) {
        step.next = static_cast<std::uint8_t>(state << 1 | (tck ? 1 : 0));
        return step;
    }
    const int next = tap::transition(state, (levels & kTmsBit) != 0).next;
    unsigned flags = kEdge;
    if (isShift(state))
        flags |= kShift;
    if (next != state)
        flags |= kChange;
    if (next != state && isCapture(next))
        flags |= kCapture;
    if (next != state && isUpdate(next))
        flags |= kUpdate;
    if (next != state && next == tap::TestLogicReset)
        flags |= kReset;
    step.next = static_cast<std::uint8_t>(next << 1 | 1);
    step.flags = static_cast<std::uint8_t>(flags);
    return step;
}

// Indexed by cursor << 4 | the sample's four signal bits; built once from
// the simulator's transition table.
const std::array<JtagDecoder::Step, kTableSize> &stepTable()
{
    static const std::array<JtagDecoder::Step, kTableSize> table = [] {
        std::array<JtagDecoder::Step, kTableSize> t{};
        for (std::size_t cursor = 0; cursor < kCursors; ++cursor)
            for (unsigned levels = 0; levels <= kSignalMask; ++levels)
                t[cursor << 4 | levels] =
                    stepFor(static_cast<int>(cursor >> 1), (cursor & 1) != 0, levels);
        return t;
    }();
    return table;
}

} // namespace

JtagDecoder::JtagDecoder(DecoderListener &listener, bool reportStates)
    : m_listener(listener),
      m_table(stepTable().data()),
      m_slowMask(kCapture | kUpdate | kReset | (reportStates ? kChange : 0u)),
      // TCK counts as high before sample 1, so sample 1 is never an edge.
      m_cursor(tap::TestLogicReset << 1 | 1)
{
}

void JtagDecoder::feed(const std::uint8_t *data, std::size_t count)
{
    // The hot state lives in locals; members are written back around events.
    const Step *table = m_table;
    const unsigned slowMask = m_slowMask;
    unsigned cursor = m_cursor;
    std::uint64_t tdi = m_tdiWord;
    std::uint64_t tdo = m_tdoWord;
    unsigned bits = m_wordBits;
    std::int64_t edges = m_edges;
    const std::int64_t base = m_samples + 1;

    for (std::size_t i = 0; i < count; ++i) {
        const unsigned sample = data[i];
        const Step step = table[cursor << 4 | (sample & kSignalMask)];
        cursor = step.next;
        const unsigned flags = step.flags;
        edges += flags & kEdge;
        if (flags & kShift) {
            if (m_first == 0)
                m_first = base + static_cast<std::int64_t>(i);
            tdi |= static_cast<std::uint64_t>((sample >> kTdiShift) & 1) << bits;
            tdo |= static_cast<std::uint64_t>((sample >> kTdoShift) & 1) << bits;
            if (++bits == kWordBits) {
                m_tdi.push_back(tdi);
                m_tdo.push_back(tdo);
                tdi = tdo = 0;
                bits = 0;
            }
        }
        if (flags & slowMask) {
            m_tdiWord = tdi;
            m_tdoWord = tdo;
            m_wordBits = bits;
            onEvent(flags, cursor, base + static_cast<std::int64_t>(i));
            tdi = m_tdiWord;
            tdo = m_tdoWord;
            bits = m_wordBits;
        }
    }
    m_cursor = cursor;
    m_tdiWord = tdi;
    m_tdoWord = tdo;
    m_wordBits = bits;
    m_edges = edges;
    m_samples += static_cast<std::int64_t>(count);
}

void JtagDecoder::onEvent(unsigned flags, unsigned cursor, std::int64_t sample)
{
    const int next = static_cast<int>(cursor >> 1);
    if (flags & m_slowMask & kChange)
        m_listener.onStateChange(sample, next);
    if (flags & kCapture) {
        m_inScan = true;
        m_kind = isIrSide(next) ? ScanKind::IR : ScanKind::DR;
        m_first = 0;
    }
    if (flags & kUpdate) {
        const ScanView scan = closeScan(sample);
        ++(scan.kind == ScanKind::IR ? m_irScans : m_drScans);
        m_listener.onScan(scan);
        clearScan();
    }
    if (flags & kReset) {
        ++m_resets;
        m_listener.onReset(sample);
    }
}

// Moves the open bits into whole words and describes the scan. The view's
// words stay valid until clearScan().
ScanView JtagDecoder::closeScan(std::int64_t last)
{
    const std::int64_t bits =
        static_cast<std::int64_t>(m_tdi.size()) * kWordBits + m_wordBits;
    if (m_wordBits != 0) {
        m_tdi.push_back(m_tdiWord);
        m_tdo.push_back(m_tdoWord);
    }
    m_inScan = false;

    ScanView scan;
    scan.kind = m_kind;
    scan.bits = bits;
    scan.first = m_first != 0 ? m_first : last;
    scan.last = last;
    static const std::uint64_t kNoBits = 0;
    scan.tdi = m_tdi.empty() ? &kNoBits : m_tdi.data();
    scan.tdo = m_tdo.empty() ? &kNoBits : m_tdo.data();
    return scan;
}

void JtagDecoder::clearScan()
{
    m_tdi.clear(); // keeps the capacity for the next scan
    m_tdo.clear();
    m_tdiWord = m_tdoWord = 0;
    m_wordBits = 0;
    m_first = 0;
}

void JtagDecoder::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (!m_inScan)
        return;
    m_listener.onUnfinished(closeScan(m_samples));
    clearScan();
}

std::int64_t countRisingEdges(const std::uint8_t *data, std::size_t count, bool &tckBefore)
{
    unsigned before = tckBefore ? kTckBit : 0u;
    std::int64_t edges = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned now = data[i] & kTckBit;
        edges += (now & ~before) != 0;
        before = now;
    }
    tckBefore = before != 0;
    return edges;
}

} // namespace kx::analyzer
