#pragma once

#include "idcode.h"

#include <cstdint>
#include <vector>

// The devices of a JTAG chain, read from the first DR scan after
// Test-Logic-Reset: each device's DR is then its IDCODE register (32 bits,
// bit 0 set) or its one-bit BYPASS register (which captures 0). Plain C++.
namespace kx::analyzer {

class ScanSpill;

struct ChainDevice {
    bool hasIdcode = false; // false: a one-bit BYPASS register
    IdcodeInfo idcode;
};

struct ChainInfo {
    std::vector<ChainDevice> devices; // devices[0] is the one nearest TDO
    // The scan ended inside an IDCODE, or the chain was longer than
    // kMaxChainDevices: the devices listed are only the first.
    bool cutShort = false;
};

constexpr int kMaxChainDevices = 64;

// Reads the chain from a scan's bits (bit 0 of word 0 shifted first). The
// chain ends where TDO starts giving back what TDI shifted in, at IEEE
// 1149.1's "no more devices" code (bits 11-0 = 0x0FF) or an all-ones word,
// or at the end of the scan. Malformed IDCODEs are devices, flagged invalid.
// A scan with a spill file is compared from there a piece at a time, not
// through its mapped words, so that memory stays flat for any length.
ChainInfo readChain(const std::uint64_t *tdi, const std::uint64_t *tdo, std::int64_t bits,
                    const ScanSpill *spill = nullptr);

// The IR lengths, one per device from the one nearest TDO, that fit an IR
// scan's TDO: every IR captures ...01, so each device's part begins with a
// 1 and then a 0. At most maxFits of them; *more is set when there are more.
std::vector<std::vector<int>> irLengthsThatFit(const std::uint64_t *tdo, std::int64_t bits,
                                               int devices, std::size_t maxFits, bool *more);
// The same with some lengths known (fixed[d] > 0; 0 where not known).
std::vector<std::vector<int>> irLengthsThatFit(const std::uint64_t *tdo, std::int64_t bits,
                                               const std::vector<int> &fixed, std::size_t maxFits, bool *more);
// An IR length check: the lengths that fit the whole scan; where some are
// known and none fit, the scan less the bits at its end where TDI comes
// back (a host shifts a few more than the chain has, as OpenOCD does).
std::vector<std::vector<int>> irLengthsOfCheck(const std::uint64_t *tdi, const std::uint64_t *tdo,
                                               std::int64_t bits, const std::vector<int> &fixed,
                                               std::size_t maxFits, bool *more);

} // namespace kx::analyzer
