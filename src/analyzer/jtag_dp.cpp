/*
 * Tracks which instruction the DP holds and cuts its bits out of the chain's scans for the ADI
 * decoder. For each scan, onScan first asks locate where the DP sits; an IR scan then sets
 * m_instruction, which decides how the DR scans after it are read. Until m_shown is set, IDCODE
 * scans and weigh look for proof that the device is a JTAG-DP. Accesses are passed on with or
 * without that proof.
 */
#include "jtag_dp.h"

#include <algorithm>

namespace kx::analyzer {

namespace {

constexpr int kDpIrLength = 4;
constexpr int kDpDrLength = 35;
constexpr int kIdcodeInstruction = 0xE;
constexpr int kIdcodeBits = 32;
constexpr unsigned kAckOkFault = 0b010, kAckWait = 0b001;

} // namespace

// Bit 0 is the lowest bit of words[0]. With offset 60 and count 35, the first word gives 4 bits
// and the second, shifted left by 4, the other 31. Bits past the scan's end come back as zero.
std::uint64_t scanBits(const std::uint64_t *words, std::int64_t bits, std::int64_t offset, int count)
{
    if (offset >= bits || count <= 0)
        return 0;
    const auto word = static_cast<std::size_t>(offset / 64);
    const int shift = static_cast<int>(offset % 64);
    std::uint64_t value = words[word] >> shift;
    // A shift of 0 must stay out, as shifting by 64 is undefined. The last test keeps words[word +
    // 1] unread when the scan ends in this word.
    if (shift != 0 && shift + count > 64 && offset + (64 - shift) < bits)
        value |= words[word + 1] << (64 - shift);
    const std::int64_t available = std::min<std::int64_t>(count, bits - offset);
    return available >= 64 ? value : value & ((std::uint64_t{1} << available) - 1);
}

void JtagDpFrontEnd::onReset(std::int64_t)
{
    m_instruction = kIdcodeInstruction; // Test-Logic-Reset selects IDCODE
}

bool isArmDebugPortIdcode(std::uint32_t idcode)
{
    constexpr std::uint32_t kArmDesigner = 0x23B;
    // For 0x4BA00477, bit 0 is 1, the designer is 0x477 >> 1 = 0x23B and the part is 0xBA00, so it
    // passes; the version in the top four bits plays no part.
    const std::uint32_t designer = (idcode >> 1) & 0x7FF;
    const std::uint32_t part = (idcode >> 12) & 0xFFFF;
    return (idcode & 1) != 0 && designer == kArmDesigner && (part & 0xFFF0) == 0xBA00;
}

void JtagDpFrontEnd::weigh(const ScanView &scan, const Where &where, std::uint64_t tdo)
{
    // A chain read that named this device a debug port says enough.
    if (!where.nearestTdo && m_chain && m_chain->known()) {
        const std::vector<ChainTap> &taps = m_chain->taps();
        const auto at = static_cast<std::size_t>(where.device);
        // The user's IR lengths can count more devices than the chain read found, hence the bounds
        // check.
        if (at < taps.size() && taps[at].hasIdcode && isArmDebugPortIdcode(taps[at].idcode.value)) {
            m_shown = true;
            return;
        }
    }
    // What ABORT's scan captures is the DP's own choice: it tells nothing.
    if (m_instruction == static_cast<int>(JtagDpInstruction::Abort))
        return;
    const auto ack = static_cast<unsigned>(tdo & 0x7);
    if (ack != kAckOkFault && ack != kAckWait) {
        m_consistent = 0;
        return;
    }
    // The run restarts at 1, not 0, when the length changes, as this scan is the first of the new
    // length. That matters while the chain is not known, when a DR scan of 35 bits or more fits.
    m_consistent = m_consistent > 0 && scan.bits == m_accessBits ? m_consistent + 1 : 1;
    m_accessBits = scan.bits;
    m_shown = m_consistent >= kConsistentAccesses;
}

bool JtagDpFrontEnd::locate(Where &where) const
{
    const auto &given = m_place.irLengths;
    const bool chainKnown = m_chain && m_chain->known() && !m_chain->taps().empty();
    if (given.empty() && !chainKnown) {
        // Nothing known of the chain: the DP nearest TDO, unless the user
        // put it elsewhere, which needs the IR lengths before it.
        where = Where{};
        return m_place.device <= 0;
    }
    // With no lengths given, the chain is known here, so taps is not null wherever given is empty.
    const std::vector<ChainTap> *taps = m_chain ? &m_chain->taps() : nullptr;
    where.nearestTdo = false;
    where.devices = given.empty() ? static_cast<int>(taps->size()) : static_cast<int>(given.size());
    where.device = m_place.device >= 0 ? m_place.device : 0;
    // The IDCODEs read say which device is the DP, when they are of this chain.
    if (m_place.device < 0 && taps && static_cast<int>(taps->size()) == where.devices)
        for (std::size_t d = 0; d < taps->size(); ++d)
            if ((*taps)[d].hasIdcode && isArmDebugPortIdcode((*taps)[d].idcode.value)) {
                where.device = static_cast<int>(d);
                break;
            }
    // A device number beyond the chain cannot be placed, and onScan then skips the scan.
    if (where.device >= where.devices)
        return false;
    where.irOffset = 0;
    where.irTotal = 0;
    // With lengths 4 and 5 and the DP as device 1, irOffset is 4 and irTotal 9.
    for (int d = 0; d < where.devices; ++d) {
        const auto at = static_cast<std::size_t>(d);
        const int length = given.empty() ? (*taps)[at].irLength : given[at];
        if (d < where.device)
            where.irOffset += length;
        where.irTotal += length;
    }
    return true;
}

void JtagDpFrontEnd::onScan(const ScanView &scan)
{
    Where where;
    if (!locate(where))
        return;
    const bool nearestTdo = where.nearestTdo;
    const int device = where.device;
    if (scan.kind == ScanKind::IR) {
        // A scan of another length belongs to a chain we do not know.
        const bool fits = nearestTdo ? scan.bits >= kDpIrLength : scan.bits == where.irTotal;
        // -1 matches no instruction, so DR scans are ignored until a fitting IR scan or a reset.
        m_instruction =
            fits && scan.complete ? static_cast<int>(scanBits(scan.tdi, scan.bits, where.irOffset, kDpIrLength)) : -1;
        return;
    }
    if (m_instruction == kIdcodeInstruction && !m_shown && scan.complete) {
        // In a chain of 3 the scan must have 32 + 2 = 34 bits. The device number is also the DR
        // offset, one BYPASS bit for each device nearer TDO.
        const bool fits = nearestTdo ? scan.bits >= kIdcodeBits : scan.bits == kIdcodeBits + where.devices - 1;
        const auto idcode = static_cast<std::uint32_t>(scanBits(scan.tdo, scan.bits, device, kIdcodeBits));
        m_shown = fits && isArmDebugPortIdcode(idcode);
        return;
    }
    const bool access = m_instruction == static_cast<int>(JtagDpInstruction::Dpacc) ||
                        m_instruction == static_cast<int>(JtagDpInstruction::Apacc) ||
                        m_instruction == static_cast<int>(JtagDpInstruction::Abort);
    // The other devices are in BYPASS: one bit each.
    const bool fits = nearestTdo ? scan.bits >= kDpDrLength : scan.bits == kDpDrLength + where.devices - 1;
    if (!access || !fits || !scan.complete)
        return;
    ++m_dpScans;
    const std::uint64_t tdi = scanBits(scan.tdi, scan.bits, device, kDpDrLength);
    const std::uint64_t tdo = scanBits(scan.tdo, scan.bits, device, kDpDrLength);
    if (!m_shown)
        weigh(scan, where, tdo);
    m_adi->jtagScan(device, static_cast<JtagDpInstruction>(m_instruction), tdi, tdo, scan.first, scan.last);
}

} // namespace kx::analyzer
