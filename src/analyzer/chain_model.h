#pragma once

#include "chain.h"
#include "jtag_decoder.h"
#include "known_parts.h"

#include <cstdint>
#include <string_view>
#include <vector>

// The chain as devices, and every scan split per device where the chain is
// known. What it knows comes from the chain read after a reset, an IR
// length check (kept across resets), the user, or the known parts table.
// The layers above the scans (the writers, the ARM debug decode) read it
// through DeviceScan. Plain C++.
namespace kx::analyzer {

struct ChainTap {
    bool hasIdcode = false; // false: a BYPASS register after reset, or not read
    IdcodeInfo idcode;
    int irLength = 0;       // 0: not known
    const KnownPart *part = nullptr;

    bool operator==(const ChainTap &o) const
    {
        return hasIdcode == o.hasIdcode && idcode.value == o.idcode.value && irLength == o.irLength;
    }
};

// One device's share of a scan. Its bits are bits [offset, offset + bits)
// of the scan's words (first shifted first), both TDI and TDO.
struct TapSlice {
    int device = 0;
    std::int64_t offset = 0;
    std::int64_t bits = 0;
    bool bypass = false; // a DR scan through the device's BYPASS bit
    // IR: what was shifted into the device; DR: the device's instruction.
    bool instructionKnown = false;
    std::uint64_t instruction = 0;
    std::string_view name;       // the instruction's name, empty when not known
    bool returnsIdcode = false;  // DR: the device's IDCODE register
};

// A scan with its slices, device 0 (nearest TDO) first; no slices where the
// chain or the bits do not say how the scan divides.
struct DeviceScan {
    const ScanView *scan = nullptr;
    const TapSlice *slices = nullptr;
    std::size_t sliceCount = 0;

    // Up to 64 bits of a slice from bit `from` of it (first shifted in bit 0).
    std::uint64_t tdiBits(const TapSlice &slice, std::int64_t from, int count) const;
    std::uint64_t tdoBits(const TapSlice &slice, std::int64_t from, int count) const;
};

// What the ARM debug decode and other layers above the scans take: every
// scan with its slices, in capture order, after the chain model has taken
// it in (so an IR scan's slices carry the instructions it loads).
class DeviceScanListener {
public:
    virtual ~DeviceScanListener() = default;
    virtual void onDeviceScan(const DeviceScan &scan) = 0;
    // Test-Logic-Reset, by TMS or TRST: every device's instruction is its
    // reset one again.
    virtual void onDeviceReset(std::int64_t sample) { (void)sample; }
};

class ChainModel {
public:
    // What a device's instruction register holds as far as the capture shows.
    struct TapState {
        bool known = false;
        std::uint64_t instruction = 0;
        bool resetIdcode = false; // the reset instruction of a device with an IDCODE, code not known
        bool operator==(const TapState &o) const
        {
            return known == o.known && instruction == o.instruction && resetIdcode == o.resetIdcode;
        }
    };

    // IR lengths from the user (device 0 nearest TDO): they win over what
    // the capture shows.
    void setGivenIrLengths(const std::vector<int> &lengths);

    const std::vector<ChainTap> &taps() const { return m_taps; }
    bool given() const { return m_given; }
    // Takes the devices another model learnt (an analysis in parts hands
    // them on); the instructions are not known.
    void adopt(const std::vector<ChainTap> &taps, bool given);
    // ... and the instructions they hold, for a part that starts between scans.
    void adopt(const std::vector<ChainTap> &taps, bool given, const std::vector<TapState> &states);
    const std::vector<TapState> &instructions() const { return m_states; }
    // Every device's IR length is known.
    bool known() const;
    int irBits() const;

    // A chain read after reset; returns whether it changed the devices.
    bool takeChainRead(const ChainInfo &chain);
    // An IR scan's TDO fits one set of IR lengths only.
    void takeIrLengths(const std::vector<int> &lengths);

    void reset();      // Test-Logic-Reset: each device's reset instruction
    void forgetState(); // a gap: the instructions are not known

    // Splits a complete scan, and for an IR scan takes the instructions it
    // loads. The slices stay valid until the next call.
    DeviceScan split(const ScanView &scan);

private:
    void resetInstructions();
    void sliceIr(const ScanView &scan);
    void sliceDr(const ScanView &scan);
    void describe(TapSlice &slice, const ChainTap &tap, const TapState &state) const;
    int drLengthOf(const ChainTap &tap, const TapState &state, bool &bypass, bool &idcode) const;

    std::vector<ChainTap> m_taps;
    std::vector<TapState> m_states;
    bool m_given = false;
    std::vector<TapSlice> m_slices;
    // DR slices depend only on the instructions: made once while they stay.
    std::vector<TapSlice> m_drSlices;
    std::int64_t m_drSlicesBits = -1;
    std::vector<int> m_drLengths; // sliceDr()'s workings
    std::vector<char> m_drBypass, m_drIdcode;
};

// The instruction name of a device for a code: the part's own, else
// BYPASS for all ones; empty when not known.
std::string_view instructionName(const ChainTap &tap, std::uint64_t code);

} // namespace kx::analyzer
