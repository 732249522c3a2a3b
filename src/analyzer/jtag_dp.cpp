#include "jtag_dp.h"

#include <algorithm>
#include <numeric>

namespace kx::analyzer {

namespace {

constexpr int kDpIrLength = 4;
constexpr int kDpDrLength = 35;
constexpr int kIdcodeInstruction = 0xE;

} // namespace

std::uint64_t scanBits(const std::uint64_t *words, std::int64_t bits, std::int64_t offset, int count)
{
    if (offset >= bits || count <= 0)
        return 0;
    const auto word = static_cast<std::size_t>(offset / 64);
    const int shift = static_cast<int>(offset % 64);
    std::uint64_t value = words[word] >> shift;
    if (shift != 0 && shift + count > 64 && offset + (64 - shift) < bits)
        value |= words[word + 1] << (64 - shift);
    const std::int64_t available = std::min<std::int64_t>(count, bits - offset);
    return available >= 64 ? value : value & ((std::uint64_t{1} << available) - 1);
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
