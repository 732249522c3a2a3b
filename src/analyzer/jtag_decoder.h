#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kx::analyzer {

enum class ScanKind { IR, DR };

// The bits of a scan longer than the decoder holds in memory, kept in a
// temporary file of its own as they came, to be read a piece at a time.
class ScanSpill {
public:
    virtual ~ScanSpill() = default;
    // count words of TDI (or TDO) from word `first` into out; false when
    // the file cannot give them.
    virtual bool read(bool tdo, std::int64_t first, std::size_t count, std::uint64_t *out) const = 0;
};

// One scan as the decoder saw it. The words hold the shifted bits with the
// first bit shifted in bit 0 of words[0]; bits beyond `bits` are zero.
// A scan longer than kScanWordsInMemory words has them in a temporary file:
// tdi and tdo then map that file, so that every reader sees them as ever,
// and `spill` reads them in pieces for a reader that goes through them all
// (the lines' hex values), which keeps memory flat for any scan length.
struct ScanView {
    ScanKind kind = ScanKind::DR;
    std::int64_t bits = 0;
    std::int64_t first = 0;      // sample of the first shifting edge, or of the end
    std::int64_t last = 0;       // sample of the Update edge, or the capture's last
    std::int64_t firstShift = 0; // the first and last shifting edges; 0 with no bits
    std::int64_t lastShift = 0;
    std::int64_t update = 0;     // the edge into Update-xR; 0 when the capture ended first
    bool complete = false;
    const std::uint64_t *tdi = nullptr;
    const std::uint64_t *tdo = nullptr;
    const ScanSpill *spill = nullptr;
};

// The words of one signal an open scan keeps in memory before they go to
// its temporary file.
constexpr std::size_t kScanWordsInMemory = 32 * 1024;

// What the decoder reports, in capture order. Samples are numbered from 1.
class DecoderListener {
public:
    virtual ~DecoderListener() = default;
    virtual void onStateChange(std::int64_t sample, int state) = 0;
    virtual void onScan(const ScanView &scan) = 0;
    // An edge that enters Test-Logic-Reset from another state.
    virtual void onReset(std::int64_t sample) = 0;
    virtual void onUnfinished(const ScanView &scan) = 0;
    // The state was not known before `sample` and is `state` from there on;
    // nothing before it was reported. At the end of a capture whose state
    // never became known, sample is 0.
    virtual void onStateKnown(std::int64_t sample, int state) { (void)sample, (void)state; }
    // The stay in Test-Logic-Reset that onReset began ends: `last` is its last
    // edge there (the capture's end or a gap may end it too).
    virtual void onResetEnd(std::int64_t first, std::int64_t last) { (void)first, (void)last; }
    // Samples were lost before `sample` (bit 4, with DecoderOptions::gapBit).
    virtual void onGap(std::int64_t sample) { (void)sample; }
    // The state was taken to be `state` before `sample`, the first rising
    // edge of TCK, since TCK rested that long (DecoderOptions::idleAtRest).
    virtual void onStateAssumed(std::int64_t sample, int state) { (void)sample, (void)state; }
    // TRST (DecoderOptions::trstBit) went low at `sample`: the TAP is in
    // Test-Logic-Reset from there on. onReset() follows unless it was there.
    virtual void onTrst(std::int64_t sample) { (void)sample; }
    // SRST (DecoderOptions::srstBit) went low (asserted) or high at `sample`.
    virtual void onSrst(std::int64_t sample, bool asserted) { (void)sample, (void)asserted; }
};

// A capture whose first rising edge of TCK comes after at least this many
// samples with no rising edge starts with the TAP at rest, in Run-Test/Idle,
// where a debugger leaves it between commands.
constexpr std::int64_t kRestSamples = 16;

// The window W of the shipped stream firmware builds, for a capture whose
// .meta does not say.
constexpr std::int64_t kDefaultGapWindow = 64;

// How the decoder takes 64 samples of a long steady stretch at once: the
// widest vectors the processor has (chosen when the program runs), or one
// width, for tests that hold every width to the same events.
enum class LaneWidth { Best, Plain, Sse2, Avx2 };

struct DecoderOptions {
    bool reportStates = false;
    // Bit 4 marks samples lost before it: the scan then open and whatever
    // the gapWindow samples before the mark gave are dropped, and the state
    // is unknown again.
    bool gapBit = false;
    // The capture began with the TAP in Test-Logic-Reset (taken from
    // power-on); otherwise the state is unknown until the TMS levels leave
    // only one state possible (five TMS-high clocks always do).
    bool startsInReset = false;
    // The TAP's state before sample 1 when known from elsewhere (a
    // tap::TapState; startsInReset is Test-Logic-Reset), -1 when not.
    int startState = -1;
    // With no start state: a capture that begins with TCK at rest for
    // kRestSamples samples is taken to begin in Run-Test/Idle. The start
    // policy of every reader of a capture (kestrix-analyze, the 分 析 log,
    // the analyzer window) unless the user says otherwise.
    bool idleAtRest = true;
    // The bits that carry TRST and SRST (active low), -1 when the capture
    // carries none: a TRST low holds the TAP in Test-Logic-Reset.
    int trstBit = -1;
    int srstBit = -1;
    // The sample bits of those lines, for a reader that keeps their levels.
    std::uint8_t resetLineMask() const
    {
        unsigned mask = 0;
        if (trstBit >= 0)
            mask |= 1u << trstBit;
        if (srstBit >= 0)
            mask |= 1u << srstBit;
        return static_cast<std::uint8_t>(mask);
    }

    // How many samples before a gap mark may already belong after the gap:
    // a sniffer marks the first sample it sends after a loss, which can be
    // up to its window of frames in flight after the loss itself (the
    // capture's .meta says gap_window=W; firmware/src/link_config.h).
    std::int64_t gapWindow = kDefaultGapWindow;

    LaneWidth laneWidth = LaneWidth::Best;
};

// Follows the TAP controller through a capture fed in pieces of any size;
// a caller may feed a growing capture as it arrives and call finish() at
// its end. Samples are numbered from 1 across all pieces.
class JtagDecoder {
public:
    explicit JtagDecoder(DecoderListener &listener, bool reportStates = false);
    JtagDecoder(DecoderListener &listener, const DecoderOptions &options);
    ~JtagDecoder();
    JtagDecoder(const JtagDecoder &) = delete;
    JtagDecoder &operator=(const JtagDecoder &) = delete;

    // Takes up a capture after its first `samplesBefore` samples with the
    // TAP known to be in `state` and TCK low at the last of them, as if it
    // had decoded them with no scan open and no reset stay: what the
    // decoder is in just before the edge PartStartFinder finds. Counts
    // start from 0; only samples() counts the ones skipped. Before feed().
    void resumeAt(std::int64_t samplesBefore, int state);

    void feed(const std::uint8_t *data, std::size_t count);
    // The capture has ended: reports a scan still open, once.
    void finish();

    std::int64_t samples() const { return m_samples; }
    std::int64_t risingEdges() const { return m_edges; }
    std::int64_t irScans() const { return m_irScans; }
    std::int64_t drScans() const { return m_drScans; }
    std::int64_t resets() const { return m_resets; }
    std::int64_t gaps() const { return m_gaps; }
    bool stateKnown() const { return m_known; }
    // The TAP state after the samples fed so far; meaningful when stateKnown().
    int state() const { return static_cast<int>(m_cursor >> 1); }

    struct HeldEvent;
    class SpillFile;
    struct WideLanes;
    // Whether this machine has that width.
    static bool hasLaneWidth(LaneWidth width);

private:
    void spillWords();
    void feedSegment(const std::uint8_t *data, std::size_t count);
    void feedPins(const std::uint8_t *data, std::size_t count);
    std::size_t takeStart(const std::uint8_t *data, std::size_t count);
    void startIn(int state);
    void trstLow(std::int64_t sample);
    std::size_t feedUnknown(const std::uint8_t *data, std::size_t count);
    std::size_t feedKnown(const std::uint8_t *data, std::size_t count);
    void becomeKnown(int state, std::int64_t sample);
    void onEvent(unsigned flags, unsigned cursor, std::int64_t sample);
    ScanView closeScan(std::int64_t last, bool complete);
    void clearScan();
    void gapAt(std::int64_t sample);
    void endReset();
    enum class EventKind { State, Scan, Unfinished, Reset, ResetEnd, Known, Gap, Assumed, Trst, Srst };
    // Every event goes through report(): to the listener at once, or with
    // gapBit held until gapWindow samples have passed without a gap mark.
    // `other` is a ResetEnd's last edge.
    void report(EventKind kind, std::int64_t sample, int state = 0, std::int64_t other = 0,
                const ScanView *scan = nullptr);
    void notify(EventKind kind, std::int64_t sample, int state, std::int64_t other, const ScanView *scan);
    void deliver(const HeldEvent &event);
    void releaseHeld(std::int64_t upTo);

    DecoderListener &m_listener;
    WideLanes (*m_wideLanes)(const std::uint8_t *samples);
    std::vector<HeldEvent> m_held; // oldest first, from m_heldStart
    std::size_t m_heldStart = 0;
    DecoderOptions m_options;
    unsigned m_slowMask;
    unsigned m_cursor;           // state << 1 | the previous sample's TCK
    bool m_known = false;
    std::uint16_t m_possible = 0xFFFF; // states the TAP may be in while unknown
    bool m_edgeUsable = false;   // false for the sample after a gap: no level before it
    std::uint64_t m_tdiWord = 0; // bits not yet moved into m_tdi
    std::uint64_t m_tdoWord = 0;
    unsigned m_wordBits = 0;
    std::vector<std::uint64_t> m_tdi; // full words of the open scan not spilled
    std::vector<std::uint64_t> m_tdo;
    std::unique_ptr<SpillFile> m_spill; // the open scan's first words, once it is long
    std::int64_t m_firstShift = 0;
    std::int64_t m_lastShift = 0;
    ScanKind m_kind = ScanKind::DR;
    bool m_inScan = false;
    bool m_finished = false;
    bool m_beforeFirstEdge = false; // idleAtRest: no rising edge seen yet
    unsigned m_resetPins = 0;       // the TRST/SRST mask of the samples
    unsigned m_resetLevels = 0;     // their levels in the sample before
    std::int64_t m_resetFirst = 0; // the open stay in Test-Logic-Reset, 0 when none
    std::int64_t m_resetLast = 0;
    std::int64_t m_samples = 0;
    std::int64_t m_edges = 0;
    std::int64_t m_irScans = 0;
    std::int64_t m_drScans = 0;
    std::int64_t m_resets = 0;
    std::int64_t m_gaps = 0;
};

// Finds where a part of a capture can be decoded on its own, once the TMS
// levels since the part's start leave only one state possible whatever the
// state was before: the first rising edge that enters Test-Logic-Reset from
// another state, else (a debugger's session that resets only at its start)
// the first that goes from Update-xR to Run-Test/Idle. Before either edge
// no scan is open and no reset stay goes on, so a decoder resumed there
// (resumeAt) reports what one that decoded the capture from its start
// reports from there on; after an Update edge the devices' instructions
// are those the scans before loaded. Fed the part piece by piece.
class PartStartFinder {
public:
    // tckBefore: the TCK level of the sample before the part.
    explicit PartStartFinder(bool tckBefore) : m_tckBefore(tckBefore) {}
    // The index in data of the resetting edge, or -1 when it is not in data.
    std::int64_t find(const std::uint8_t *data, std::size_t count);
    // The state just before the edge found.
    int stateBefore() const { return m_state; }
    // The first edge from Update-xR to Run-Test/Idle in the samples fed so
    // far (counted from the part's start), -1 when none; and the state
    // before it. For a part with no resetting edge.
    std::int64_t idleEdge() const { return m_idleEdge; }
    int idleStateBefore() const { return m_idleStateBefore; }

private:
    bool quiet(unsigned edges, unsigned tms);
    bool step(std::uint8_t sample, std::int64_t index);

    bool m_tckBefore;
    std::uint16_t m_possible = 0xFFFF;
    int m_state = -1;
    std::uint16_t m_lowChecked = 0; // the possible states m_lowKeeps was found for
    bool m_lowKeeps = false;        // TMS low leads m_lowChecked onto itself
    std::int64_t m_fed = 0;         // samples of the part before the piece find() is given
    std::int64_t m_idleEdge = -1;
    int m_idleStateBefore = -1;
};

// Rising edges of TCK in data, given the TCK level before it (updated).
// Sample 1 of a capture is never an edge: start with tckBefore = true.
std::int64_t countRisingEdges(const std::uint8_t *data, std::size_t count, bool &tckBefore);

} // namespace kx::analyzer
