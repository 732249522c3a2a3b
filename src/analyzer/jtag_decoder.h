#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx::analyzer {

enum class ScanKind { IR, DR };

// One scan as the decoder saw it. The words hold the shifted bits with the
// first bit shifted in bit 0 of words[0]; bits beyond `bits` are zero.
struct ScanView {
    ScanKind kind = ScanKind::DR;
    std::int64_t bits = 0;
    std::int64_t first = 0; // sample of the first shifting edge, or of the end
    std::int64_t last = 0;  // sample of the Update edge, or the capture's last
    const std::uint64_t *tdi = nullptr;
    const std::uint64_t *tdo = nullptr;
};

class DecoderListener {
public:
    virtual ~DecoderListener() = default;
    virtual void onStateChange(std::int64_t sample, int state) = 0;
    virtual void onScan(const ScanView &scan) = 0;
    virtual void onReset(std::int64_t sample) = 0;
    virtual void onUnfinished(const ScanView &scan) = 0;
};

// Follows the TAP controller through a capture fed in pieces of any size.
// Samples are numbered from 1 across all pieces; the controller starts in
// Test-Logic-Reset and moves on every rising edge of TCK.
class JtagDecoder {
public:
    explicit JtagDecoder(DecoderListener &listener, bool reportStates = false);

    void feed(const std::uint8_t *data, std::size_t count);
    // The capture has ended: reports a scan still open, once.
    void finish();

    std::int64_t samples() const { return m_samples; }
    std::int64_t risingEdges() const { return m_edges; }
    std::int64_t irScans() const { return m_irScans; }
    std::int64_t drScans() const { return m_drScans; }
    std::int64_t resets() const { return m_resets; }
    int state() const { return static_cast<int>(m_cursor >> 1); }

    struct Step;

private:
    void onEvent(unsigned flags, unsigned cursor, std::int64_t sample);
    ScanView closeScan(std::int64_t last);
    void clearScan();

    DecoderListener &m_listener;
    const Step *m_table;
    unsigned m_slowMask;
    unsigned m_cursor;          // state << 1 | the previous sample's TCK
    std::uint64_t m_tdiWord = 0; // bits not yet moved into m_tdi
    std::uint64_t m_tdoWord = 0;
    unsigned m_wordBits = 0;
    std::vector<std::uint64_t> m_tdi; // full words of the open scan
    std::vector<std::uint64_t> m_tdo;
    std::int64_t m_first = 0;
    ScanKind m_kind = ScanKind::DR;
    bool m_inScan = false;
    bool m_finished = false;
    std::int64_t m_samples = 0;
    std::int64_t m_edges = 0;
    std::int64_t m_irScans = 0;
    std::int64_t m_drScans = 0;
    std::int64_t m_resets = 0;
};

// Rising edges of TCK in data, given the TCK level before it (updated).
// Sample 1 of a capture is never an edge: start with tckBefore = true.
std::int64_t countRisingEdges(const std::uint8_t *data, std::size_t count, bool &tckBefore);

} // namespace kx::analyzer
