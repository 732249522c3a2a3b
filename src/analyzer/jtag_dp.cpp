#include "jtag_dp.h"

#include <numeric>

namespace kx::analyzer {

namespace {

constexpr int kDpIrLength = 4;
constexpr int kDpDrLength = 35;
constexpr int kIdcodeInstruction = 0xE;

} // namespace

std::uint64_t scanBits(const std::uint64_t *words, std::int64_t bits, std::int64_t offset, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count && offset + i < bits; ++i) {
        const std::int64_t at = offset + i;
        value |= ((words[at / 64] >> (at % 64)) & 1u) << i;
    }
    return value;
}

void JtagDpFrontEnd::onReset(std::int64_t)
{
    m_instruction = kIdcodeInstruction; // Test-Logic-Reset selects IDCODE
}

void JtagDpFrontEnd::onScan(const ScanView &scan)
{
    const auto &lengths = m_place.irLengths;
    const bool nearestTdo = lengths.empty();
    const int device = nearestTdo ? 0 : m_place.device;
    if (!nearestTdo && (device < 0 || device >= static_cast<int>(lengths.size())))
        return;
    if (scan.kind == ScanKind::IR) {
        const std::int64_t offset = std::accumulate(lengths.begin(), lengths.begin() + device, std::int64_t{0});
        const std::int64_t total = std::accumulate(lengths.begin(), lengths.end(), std::int64_t{0});
        // A scan of another length belongs to a chain we do not know.
        const bool fits = nearestTdo ? scan.bits >= kDpIrLength : scan.bits == total;
        m_instruction = fits && scan.complete ? static_cast<int>(scanBits(scan.tdi, scan.bits, offset, kDpIrLength)) : -1;
        return;
    }
    const bool access = m_instruction == static_cast<int>(JtagDpInstruction::Dpacc) ||
                        m_instruction == static_cast<int>(JtagDpInstruction::Apacc) ||
                        m_instruction == static_cast<int>(JtagDpInstruction::Abort);
    // The other devices are in BYPASS: one bit each.
    const bool fits = nearestTdo ? scan.bits >= kDpDrLength
                                 : scan.bits == kDpDrLength + static_cast<std::int64_t>(lengths.size()) - 1;
    if (!access || !fits || !scan.complete)
        return;
    ++m_dpScans;
    const std::uint64_t tdi = scanBits(scan.tdi, scan.bits, device, kDpDrLength);
    const std::uint64_t tdo = scanBits(scan.tdo, scan.bits, device, kDpDrLength);
    m_adi.jtagScan(device, static_cast<JtagDpInstruction>(m_instruction), tdi, tdo, scan.first, scan.last);
}

} // namespace kx::analyzer
