#pragma once

#include "adi_decoder.h"
#include "chain_model.h"
#include "jtag_decoder.h"

#include <cstdint>
#include <vector>

// The JTAG front end of the ARM debug layer: a JTAG-DP's DPACC, APACC and
// ABORT scans, cut out of the chain's scans, into the ADI decoder. The
// chain's other devices are in BYPASS during them: one bit each.
namespace kx::analyzer {

struct JtagDpPlace {
    // IR lengths, device 0 nearest TDO; the DP has IR 4. Empty: the
    // chain's as the scans learn it (chain read, IR length check), and
    // while that is not known the DP is device 0, nearest TDO, as on
    // STM32s and most Cortex-M parts, and the devices after it are in
    // BYPASS however many they are: its instruction is an IR scan's first
    // 4 bits, its register a DR scan's first 35.
    std::vector<int> irLengths;
    // The DP's position; -1: the device whose IDCODE is an ARM debug
    // port's, else device 0.
    int device = -1;
};

// ARM's designer code (JEP106 bank 4, 0x3B) and a debug port's part
// number (0xBA00, 0xBA01, 0xBA02, 0xBA04 ...).
bool isArmDebugPortIdcode(std::uint32_t idcode);

class JtagDpFrontEnd : public DecoderListener {
public:
    JtagDpFrontEnd(JtagDpScans &adi, const JtagDpPlace &place) : m_adi(&adi), m_place(place) {}
    // The same front end with the DP's instruction in force, its scans to
    // adi; it follows no chain until told.
    JtagDpFrontEnd(const JtagDpFrontEnd &other, JtagDpScans &adi) : JtagDpFrontEnd(other)
    {
        m_adi = &adi;
        m_chain = nullptr;
    }
    JtagDpFrontEnd &operator=(const JtagDpFrontEnd &) = delete;
    // The chain the scans' writer learns, read after it has taken each
    // scan in: where the DP sits and the IR lengths before it.
    void followChain(const ChainModel *chain) { m_chain = chain; }

    void onStateChange(std::int64_t, int) override {}
    void onScan(const ScanView &scan) override;
    void onReset(std::int64_t sample) override;
    void onUnfinished(const ScanView &) override {}
    void onGap(std::int64_t sample) override { onReset(sample); }

    std::int64_t dpScans() const { return m_dpScans; }
    // Whether the scans so far show a JTAG-DP, not just a TAP whose
    // instruction happened to read DPACC or APACC: a debug port's IDCODE
    // (in the chain read, or an IDCODE scan of the DP), or
    // kConsistentAccesses accesses in a row, each answered with a JTAG-DP's
    // ACK (OK/FAULT or WAIT) and all of one DR length.
    bool trafficShown() const { return m_shown; }
    static constexpr int kConsistentAccesses = 8;

private:
    JtagDpFrontEnd(const JtagDpFrontEnd &) = default;
    // Where the DP's bits are in this scan's chain.
    struct Where {
        bool nearestTdo = true; // the chain is not known: device 0, the rest in BYPASS
        int device = 0;
        int devices = 1;
        std::int64_t irOffset = 0;
        std::int64_t irTotal = 0;
    };
    bool locate(Where &where) const;

    JtagDpScans *m_adi;
    JtagDpPlace m_place;
    const ChainModel *m_chain = nullptr;
    void weigh(const ScanView &scan, const Where &where, std::uint64_t tdo);

    int m_instruction = -1; // the DP's, -1 until an IR scan sets it
    std::int64_t m_dpScans = 0;
    bool m_shown = false;
    int m_consistent = 0;          // accesses in a row that read as a JTAG-DP's
    std::int64_t m_accessBits = 0; // their DR length
};

// The bits [offset, offset + count) of a scan's words, count <= 64.
std::uint64_t scanBits(const std::uint64_t *words, std::int64_t bits, std::int64_t offset, int count);

} // namespace kx::analyzer
