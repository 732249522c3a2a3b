#pragma once

#include "adi_decoder.h"
#include "jtag_decoder.h"

#include <cstdint>
#include <vector>

// The JTAG front end of the ARM debug layer: a JTAG-DP's DPACC, APACC and
// ABORT scans, cut out of the chain's scans, into the ADI decoder. The
// chain's other devices are in BYPASS during them: one bit each.
namespace kx::analyzer {

struct JtagDpPlace {
    // IR lengths, device 0 nearest TDO; the DP is `device` with IR 4.
    // Empty: the DP is device 0, nearest TDO, as on STM32s and most
    // Cortex-M parts, and the devices after it are in BYPASS however many
    // they are: its instruction is an IR scan's first 4 bits, its
    // register a DR scan's first 35.
    std::vector<int> irLengths;
    int device = 0;
};

class JtagDpFrontEnd : public DecoderListener {
public:
    JtagDpFrontEnd(AdiDecoder &adi, const JtagDpPlace &place) : m_adi(adi), m_place(place) {}

    void onStateChange(std::int64_t, int) override {}
    void onScan(const ScanView &scan) override;
    void onReset(std::int64_t sample) override;
    void onUnfinished(const ScanView &) override {}
    void onGap(std::int64_t sample) override { onReset(sample); }

    std::int64_t dpScans() const { return m_dpScans; }

private:
    AdiDecoder &m_adi;
    JtagDpPlace m_place;
    int m_instruction = -1; // the DP's, -1 until an IR scan sets it
    std::int64_t m_dpScans = 0;
};

// The bits [offset, offset + count) of a scan's words, count <= 64.
std::uint64_t scanBits(const std::uint64_t *words, std::int64_t bits, std::int64_t offset, int count);

} // namespace kx::analyzer
