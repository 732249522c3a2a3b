/*
 * Cuts each complete scan into one slice per device, and follows which instruction each device
 * holds, since that decides how long its DR is. The TDI bits of an IR scan set the per-device
 * state, and later DR scans are cut from that state until another IR scan, a reset or a gap
 * replaces it. Devices and their states are two lists matched by index, device 0 nearest TDO. A DR
 * cut is kept and reused by scan length alone, so whatever changes an instruction or an IR length
 * has to drop it.
 */
#include "chain_model.h"

namespace kx::analyzer {

namespace {

constexpr int kIdcodeBits = 32;

// Joins at most two words. From bit 60, 8 bits are the top 4 of word 0 and the low 4 of word 1,
// moved up by 64 - 60 = 4. The second word is read only when the range crosses into it, so a range
// ending in the last word does not read past it.
std::uint64_t bitsAt(const std::uint64_t *words, std::int64_t from, int count)
{
    if (count <= 0)
        return 0;
    std::uint64_t value = 0;
    const std::int64_t word = from / 64;
    const int shift = static_cast<int>(from % 64);
    value = words[word] >> shift;
    if (shift != 0 && shift + count > 64)
        value |= words[word + 1] << (64 - shift);
    return count >= 64 ? value : value & ((std::uint64_t{1} << count) - 1);
}

// Shifting a 64-bit value by 64 is undefined, hence the separate case; 5 bits give 0x1F.
std::uint64_t allOnes(int bits) { return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

} // namespace

std::uint64_t DeviceScan::tdiBits(const TapSlice &slice, std::int64_t from, int count) const
{
    // The slice's own length is not checked: from + count beyond slice.bits reads into the next
    // device's share.
    return bitsAt(scan->tdi, slice.offset + from, count);
}

std::uint64_t DeviceScan::tdoBits(const TapSlice &slice, std::int64_t from, int count) const
{
    return bitsAt(scan->tdo, slice.offset + from, count);
}

std::string_view instructionName(const ChainTap &tap, std::uint64_t code)
{
    // A code above 32 bits skips the table, as the cast would cut it down to some other code.
    if (tap.part && code <= 0xFFFFFFFFu)
        if (const KnownInstruction *known = knownInstruction(*tap.part, static_cast<std::uint32_t>(code)))
            return known->name;
    // Without the length test, code 0 would match allOnes(0) and be named BYPASS.
    if (tap.irLength > 0 && code == allOnes(tap.irLength))
        return "BYPASS";
    return {};
}

void ChainModel::setGivenIrLengths(const std::vector<int> &lengths)
{
    // The IDCODEs go too, until a chain read fills them in again. An empty list leaves no devices
    // and lets the capture's own lengths count.
    m_taps.assign(lengths.size(), ChainTap{});
    for (std::size_t d = 0; d < lengths.size(); ++d)
        m_taps[d].irLength = lengths[d];
    m_given = !lengths.empty();
    m_states.assign(m_taps.size(), TapState{});
    m_drSlicesBits = -1;
}

void ChainModel::adopt(const std::vector<ChainTap> &taps, bool given)
{
    m_taps = taps;
    m_given = given;
    forgetState();
}

void ChainModel::adopt(const std::vector<ChainTap> &taps, bool given, const std::vector<TapState> &states)
{
    adopt(taps, given);
    // States of another count cannot be matched to the devices, so the instructions then stay not
    // known.
    if (states.size() == m_taps.size())
        m_states = states;
}

bool ChainModel::known() const
{
    if (m_taps.empty())
        return false;
    for (const ChainTap &tap : m_taps)
        if (tap.irLength <= 0)
            return false;
    return true;
}

int ChainModel::irBits() const
{
    // A device of unknown length adds 0, so the sum is the chain's length only when known() holds.
    int bits = 0;
    for (const ChainTap &tap : m_taps)
        bits += tap.irLength;
    return bits;
}

bool ChainModel::takeChainRead(const ChainInfo &chain)
{
    // The user's lengths belong to devices by position, so a read with another number of devices
    // is turned down.
    if (m_given && chain.devices.size() != m_taps.size())
        return false;
    bool same = chain.devices.size() == m_taps.size();
    for (std::size_t d = 0; same && d < m_taps.size(); ++d)
        same = m_taps[d].hasIdcode == chain.devices[d].hasIdcode &&
               (!m_taps[d].hasIdcode || m_taps[d].idcode.value == chain.devices[d].idcode.value);
    // Returning here keeps IR lengths learnt from a length check, which the rebuild below would
    // lose for devices without a known part.
    if (same)
        return false;
    std::vector<ChainTap> taps(chain.devices.size());
    for (std::size_t d = 0; d < taps.size(); ++d) {
        ChainTap &tap = taps[d];
        tap.hasIdcode = chain.devices[d].hasIdcode;
        tap.idcode = chain.devices[d].idcode;
        tap.part = tap.hasIdcode ? knownPart(tap.idcode.value) : nullptr;
        if (m_given)
            tap.irLength = m_taps[d].irLength;
        else if (tap.part)
            tap.irLength = tap.part->irLength;
    }
    m_taps = std::move(taps);
    // Comes after the new list is in place, as the states are sized and filled from it.
    resetInstructions();
    return true;
}

void ChainModel::takeIrLengths(const std::vector<int> &lengths)
{
    if (m_given || lengths.size() != m_taps.size())
        return;
    for (std::size_t d = 0; d < lengths.size(); ++d)
        m_taps[d].irLength = lengths[d];
    // The length decides which code is all ones, and so which devices count as being in BYPASS.
    m_drSlicesBits = -1;
}

void ChainModel::reset() { resetInstructions(); }

void ChainModel::forgetState()
{
    m_states.assign(m_taps.size(), TapState{});
    m_drSlicesBits = -1;
}

void ChainModel::resetInstructions()
{
    m_states.assign(m_taps.size(), TapState{});
    for (std::size_t d = 0; d < m_taps.size(); ++d) {
        const ChainTap &tap = m_taps[d];
        TapState &state = m_states[d];
        if (!tap.hasIdcode) {
            // No IDCODE read: BYPASS, whose code is all ones.
            if (tap.irLength > 0) {
                state.known = true;
                state.instruction = allOnes(tap.irLength);
            }
            continue;
        }
        // Set even where the code is found below: the DR is 32 bits whichever code selects it.
        state.resetIdcode = true;
        if (tap.part)
            for (int i = 0; i < tap.part->instructionCount; ++i)
                if (tap.part->instructions[i].returnsIdcode) {
                    // With several such codes in the table, the last one stays.
                    state.known = true;
                    state.instruction = tap.part->instructions[i].code;
                }
    }
    m_drSlicesBits = -1;
}

DeviceScan ChainModel::split(const ScanView &scan)
{
    m_slices.clear();
    if (scan.complete && known()) {
        if (scan.kind == ScanKind::IR)
            sliceIr(scan);
        else
            sliceDr(scan);
    }
    DeviceScan out;
    // The result points at the caller's scan and at m_slices, so the scan has to outlive it.
    out.scan = &scan;
    out.slices = m_slices.data();
    out.sliceCount = m_slices.size();
    return out;
}

void ChainModel::sliceIr(const ScanView &scan)
{
    m_drSlicesBits = -1;
    if (scan.bits != irBits()) {
        // The shift did not load each device's IR as the lengths say.
        forgetState();
        return;
    }
    // The first bits shifted in end up nearest TDO: with lengths 4 and 5, device 0 gets bits 0-3
    // and device 1 bits 4-8.
    std::int64_t at = 0;
    for (std::size_t d = 0; d < m_taps.size(); ++d) {
        const ChainTap &tap = m_taps[d];
        TapState &state = m_states[d];
        // A longer code does not fit the 64-bit field. Its slice is still cut, so the offsets
        // after it hold.
        state.known = tap.irLength <= 64;
        state.instruction = state.known ? bitsAt(scan.tdi, at, tap.irLength) : 0;
        state.resetIdcode = false;
        TapSlice slice;
        slice.device = static_cast<int>(d);
        slice.offset = at;
        slice.bits = tap.irLength;
        slice.instructionKnown = state.known;
        slice.instruction = state.instruction;
        slice.name = state.known ? instructionName(tap, state.instruction) : std::string_view{};
        m_slices.push_back(slice);
        at += tap.irLength;
    }
}

// A device's DR length under its instruction: 1 for BYPASS, 32 for
// IDCODE, the part's own for its instructions; 0 when not known.
int ChainModel::drLengthOf(const ChainTap &tap, const TapState &state, bool &bypass, bool &idcode) const
{
    bypass = idcode = false;
    // Tested before `known`, because after a reset the register is certain even when the code is
    // not.
    if (state.resetIdcode) {
        idcode = true;
        return kIdcodeBits;
    }
    if (!state.known)
        return 0;
    if (tap.part && state.instruction <= 0xFFFFFFFFu)
        if (const KnownInstruction *known = knownInstruction(*tap.part, static_cast<std::uint32_t>(state.instruction))) {
            idcode = known->returnsIdcode;
            // Any other one-bit register is not BYPASS, and its device still counts as selected in
            // sliceDr().
            bypass = known->drBits == 1 && std::string_view(known->name) == "BYPASS";
            return known->drBits;
        }
    if (state.instruction == allOnes(tap.irLength)) {
        bypass = true;
        return 1;
    }
    return 0;
}

void ChainModel::describe(TapSlice &slice, const ChainTap &tap, const TapState &state) const
{
    slice.instructionKnown = state.known;
    slice.instruction = state.instruction;
    if (state.known)
        slice.name = instructionName(tap, state.instruction);
    // Gives a name after a reset when the code is unknown or the table has none for it.
    if (slice.name.empty() && state.resetIdcode)
        slice.name = "IDCODE";
}

void ChainModel::sliceDr(const ScanView &scan)
{
    if (m_drSlicesBits == scan.bits) {
        m_slices = m_drSlices;
        return;
    }
    const std::size_t devices = m_taps.size();
    // Reused: a host reads the chain after every reset, and each read makes these again.
    std::vector<int> &lengths = m_drLengths;
    std::vector<char> &bypass = m_drBypass, &idcode = m_drIdcode;
    lengths.assign(devices, 0);
    bypass.assign(devices, 0);
    idcode.assign(devices, 0);
    std::int64_t known = 0;
    int unknown = -1, unknownCount = 0, selected = -1, selectedCount = 0;
    for (std::size_t d = 0; d < devices; ++d) {
        bool b = false, id = false;
        lengths[d] = drLengthOf(m_taps[d], m_states[d], b, id);
        bypass[d] = b;
        idcode[d] = id;
        if (lengths[d] == 0) {
            unknown = static_cast<int>(d);
            ++unknownCount;
        } else {
            known += lengths[d];
        }
        // A device of unknown length counts here as well, since its bypass flag is false.
        if (!b) {
            selected = static_cast<int>(d);
            ++selectedCount;
        }
    }
    // One device whose length is not known takes what the others leave; so
    // does the one device not in BYPASS when the host shifts more or fewer
    // bits than its register has.
    if (unknownCount == 1 && scan.bits - known >= 1) {
        // With two devices in BYPASS and a 34-bit scan, the unknown one gets 34 - 2 = 32 bits.
        lengths[static_cast<std::size_t>(unknown)] = static_cast<int>(scan.bits - known);
    } else if (unknownCount == 0 && known != scan.bits && selectedCount == 1 &&
               scan.bits - (known - lengths[static_cast<std::size_t>(selected)]) >= 1) {
        const auto s = static_cast<std::size_t>(selected);
        // One BYPASS and a 32-bit register make 33; a 36-bit scan gives the register 36 - (33 -
        // 32) = 35 bits, and it no longer counts as an IDCODE read.
        lengths[s] = static_cast<int>(scan.bits - (known - lengths[s]));
        idcode[s] = idcode[s] && lengths[s] == kIdcodeBits;
    } else if (unknownCount != 0 || known != scan.bits) {
        // No slices come out, and nothing is kept, so the next scan is worked out afresh.
        return;
    }
    std::int64_t at = 0;
    for (std::size_t d = 0; d < devices; ++d) {
        TapSlice slice;
        slice.device = static_cast<int>(d);
        slice.offset = at;
        slice.bits = lengths[d];
        slice.bypass = bypass[d] != 0;
        slice.returnsIdcode = idcode[d] != 0;
        describe(slice, m_taps[d], m_states[d]);
        m_slices.push_back(slice);
        at += lengths[d];
    }
    m_drSlices = m_slices;
    m_drSlicesBits = scan.bits;
}

} // namespace kx::analyzer
