#pragma once

#include "adi_decoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Serial Wire Debug from the samples: SWCLK on the TCK bit, SWDIO on the
// TMS bit. The bit of a cycle is SWDIO on the last sample before SWCLK
// rises: the target changes the line just after the edge, so the first
// high sample may already carry the next bit.
namespace kx::analyzer {

// Dormant is either switch into the dormant state (from SWD, or from JTAG
// by its 31-bit sequence); DormantToJtag the selection alert and the JTAG
// activation code out of it.
enum class SwdEventKind { LineReset, JtagToSwd, SwdToJtag, Dormant, Activation, ParityError, ProtocolError, DormantToJtag };

const char *swdEventName(SwdEventKind kind); // the jsonl name: "line_reset" ...

struct SwdEvent {
    SwdEventKind kind = SwdEventKind::LineReset;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

class SwdListener {
public:
    virtual ~SwdListener() = default;
    virtual void onSwdEvent(const SwdEvent &event) = 0;
    virtual void onSwdPacket(const SwdPacket &packet) = 0;
    // Whether WAIT and FAULT still clock a data phase (CTRL/STAT.ORUNDETECT).
    virtual bool overrunDetect() const { return false; }
};

// Whether SWDIO (the TMS bit) was high over at least seven rising edges of
// SWCLK in a row anywhere in the samples fed, or may have been: every way
// into SWD (a line reset, the JTAG-to-SWD switch, the selection alert)
// holds such a run, so without one there is no SWD to look for. Cheap
// enough to read a capture's start with before the decoder does.
class SwdStartFinder {
public:
    void feed(const std::uint8_t *data, std::size_t count);
    bool found() const { return m_found; }

private:
    bool m_found = false;
    bool m_tckBefore = true; // sample 1 is never an edge
    bool m_levelBefore = false;
    int m_ones = 0;
};

// Fed a capture in pieces of any size; samples are numbered from 1.
class SwdDecoder {
public:
    explicit SwdDecoder(SwdListener &listener, bool gapBit = false);
    // The same decoder at the same place in its capture, telling listener
    // what comes next: a copy taken now decodes the rest again later.
    SwdDecoder(const SwdDecoder &other, SwdListener &listener);
    ~SwdDecoder();
    SwdDecoder &operator=(const SwdDecoder &) = delete;

    void feed(const std::uint8_t *data, std::size_t count);
    void finish();

    // A capture that switches between the two protocols: the wire is JTAG
    // from the start (the samples go to a JTAG decoder, and this one only
    // looks out for the switches away from it).
    void startInJtag();
    // feed() that stops right after the last bit of a switch that hands the
    // wire to JTAG or takes it from JTAG; the samples taken. The next
    // samples are the other protocol's until the next such switch.
    std::size_t feedUntilHandover(const std::uint8_t *data, std::size_t count);
    // Whether the wire is JTAG's: started so, or switched to it.
    bool wireIsJtag() const { return m_wireJtag; }

    std::int64_t samples() const { return m_samples; }
    std::int64_t packets() const { return m_packets; }
    std::int64_t lineResets() const { return m_lineResets; }
    // Whether the wire is in SWD (after a JTAG-to-SWD or a line reset) or
    // was last switched to JTAG or dormant.
    bool inSwd() const { return m_phase != Phase::Off; }

private:
    SwdDecoder(const SwdDecoder &) = default;
    enum class Phase { Idle, Request, AckTurn, Ack, WriteTurn, Data, ReadTurn, Lost, Off };

    void bit(bool level, std::int64_t sample);
    // The bits of whole groups of eight samples, gathered first, then
    // walked a span at a time where nothing in it needs a look of its own.
    struct Bits;
    void walkGroups(const std::uint8_t *data, std::size_t groups);
    void walkGathered(const std::uint8_t *data, std::size_t groups);
    std::size_t passJtagGroups(const std::uint8_t *data, std::size_t groups);
    bool spanStep(const Bits &bits, std::int64_t &at);
    bool wholePacket(const Bits &bits, std::int64_t &at, int start, unsigned request);
    bool spanSafe(std::uint64_t span, int count) const;
    void takeSpan(const Bits &bits, std::int64_t at, std::uint64_t span, int count);
    void packetBit(bool level, std::int64_t sample);
    void requestComplete(std::int64_t sample);
    void dataComplete(std::int64_t sample);
    void ackComplete(std::int64_t sample);
    void endPacket(std::int64_t sample);
    void onesEnd(std::int64_t sample);
    // Switch sequences and the selection alert; true for a bit held back.
    bool sequenceBit(bool level, std::int64_t sample);
    void replayHeld(int count);
    void event(SwdEventKind kind, std::int64_t first, std::int64_t last);

    static constexpr std::size_t kChunkGroups = 4096;
    static constexpr std::size_t kJtagLookGroups = 32; // walked bit by bit where a JTAG switch may lie
    // Room for one feed's gathered bits; a copy of the decoder makes its own.
    struct Scratch {
        Scratch();
        Scratch(const Scratch &);
        Scratch &operator=(const Scratch &) = delete;
        ~Scratch();
        std::unique_ptr<Bits> bits;
    };
    Scratch m_gathered; // made at the first whole group

    SwdListener *m_listener;
    bool m_gapBit;
    bool m_wireJtag = false;
    bool m_stopAtHandover = false;
    std::int64_t m_handoverAt = 0; // the sample a handover ended at, while feeding
    bool m_tckBefore = true; // sample 1 is never an edge
    bool m_levelBefore = false;
    std::int64_t m_samples = 0;
    std::int64_t m_packets = 0;
    std::int64_t m_lineResets = 0;

    Phase m_phase = Phase::Idle;
    unsigned m_bits = 0;       // bits of the phase so far
    unsigned m_count = 0;
    std::uint64_t m_data = 0;
    bool m_dataPhase = false;
    SwdPacket m_packet;
    std::int64_t m_requestSamples[8] = {};

    // Line resets and switch sequences are looked for in every bit.
    std::int64_t m_ones = 0;
    std::int64_t m_onesFirst = 0;
    std::int64_t m_onesLast = 0;
    int m_afterReset = -1;   // bits of a possible switch sequence after a reset; -1 none
    std::uint32_t m_sequence = 0;
    std::int64_t m_sequenceFirst = 0;
    std::int64_t m_heldSamples[16] = {}; // of the bits after a line reset, held until they are not a sequence
    std::uint64_t m_alertLow = 0, m_alertHigh = 0; // the last 128 bits
    int m_afterAlert = -1;   // bits after a selection alert: 4 idle, 8 of the activation code
    std::uint32_t m_activation = 0;
    std::int64_t m_alertLast = 0;
};

} // namespace kx::analyzer
