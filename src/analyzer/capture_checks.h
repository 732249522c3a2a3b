#pragma once

#include <cstddef>
#include <cstdint>

// What a capture cannot show as 4-wire JTAG, found in one pass over its
// samples beside the decode, word-wide: a 2-wire cJTAG (IEEE 1149.7)
// escape, four or more TMS edges within one TCK-high period (one TMS
// change while TCK is high is legal JTAG), and TMS or TDI changing on the
// very sample of a TCK rising edge, which a probe sampling fast enough
// never shows. Plain C++.
namespace kx::analyzer {

struct CaptureFindings {
    std::int64_t cjtagEscapes = 0;     // TCK-high periods with four or more TMS edges
    std::int64_t firstEscape = 0;      // the sample of the fourth edge of the first, 0: none
    std::int64_t undersampled = 0;     // rising edges on which TMS or TDI change
    std::int64_t firstUndersampled = 0;

    bool cjtag() const { return cjtagEscapes > 0; }
};

constexpr int kCjtagEscapeEdges = 4;

class CaptureChecks {
public:
    // How the samples' signals are taken 64 at a time: the widest vectors
    // the processor has (chosen when the program runs), or one width, for
    // tests that hold every width to the same findings.
    enum class Width { Best, Word, Sse2, Avx2 };
    CaptureChecks() : CaptureChecks(Width::Best) {}
    explicit CaptureChecks(Width width);
    // Whether this machine has that width.
    static bool has(Width width);

    // Fed the capture in pieces of any size, in order; samples from 1.
    void feed(const std::uint8_t *data, std::size_t count);
    const CaptureFindings &findings() const { return m_findings; }
    // The rising edges of TCK in the samples fed, counted on the way (sample
    // 1 of a capture is never one): a pass that checks needs no other to
    // count them.
    std::int64_t risingEdges() const { return m_edges; }
    // Takes up a capture after its first `samplesBefore` samples, the last
    // of them `previous`, where the next sample has TCK low, so that no
    // TCK-high period goes on across: what checks that fed those samples
    // are in then, bar their findings. Before feed(). For stretches of one
    // capture checked side by side.
    void resumeAfter(std::int64_t samplesBefore, std::uint8_t previous)
    {
        m_samples = samplesBefore;
        m_previous = previous;
        m_tmsEdgesInHigh = 0;
    }
    // Adds the findings of the stretch after this one's.
    void addLater(const CaptureFindings &later);

    struct Masks; // up to 64 samples' TMS, TDI and TCK, one bit a sample
    struct Blocks;

private:
    friend struct Blocks;
    // The width's walk over the whole blocks of 64 samples in data; the
    // samples it took (see capture_checks.cpp).
    std::size_t (*m_blocks)(CaptureChecks &checks, const std::uint8_t *data, std::size_t count);
    CaptureFindings m_findings;
    std::int64_t m_samples = 0;
    std::int64_t m_edges = 0;
    std::uint8_t m_previous = 0x08; // TCK high before sample 1: it is no edge
    int m_tmsEdgesInHigh = 0;
};

} // namespace kx::analyzer
