#include "chain.h"

#include "jtag_decoder.h"

#include <algorithm>
#include <functional>

namespace kx::analyzer {

namespace {

constexpr int kIdcodeBits = 32;
// IEEE 1149.1's "no more devices" code in bits 11-0, which a host shifts
// in to find the chain's end; an all-ones word is the pull-up past it.
constexpr std::uint32_t kEndOfChainMask = 0xFFF;
constexpr std::uint32_t kEndOfChainCode = 0x0FF;
// IR scans longer than this are not searched for lengths (the search keeps
// a table of devices by bits).
constexpr std::int64_t kMaxIrBits = 4096;

bool bitAt(const std::uint64_t *words, std::int64_t i)
{
    return (words[i / 64] >> (i % 64)) & 1;
}

std::uint32_t wordAt(const std::uint64_t *words, std::int64_t from)
{
    std::uint32_t value = 0;
    for (int i = 0; i < kIdcodeBits; ++i)
        value |= static_cast<std::uint32_t>(bitAt(words, from + i)) << i;
    return value;
}

// TDO from `from` on repeats TDI from its first bit: the shifted-in data has
// come through the whole chain.
bool tdiReturnsAt(const std::uint64_t *tdi, const std::uint64_t *tdo, std::int64_t from,
                  std::int64_t bits)
{
    for (std::int64_t i = from; i < bits; ++i)
        if (bitAt(tdo, i) != bitAt(tdi, i - from))
            return false;
    return true;
}


// One signal of a spilled scan, read from its file a piece at a time by a
// reader that goes through it in order (from the mapped words only should
// the file fail).
class SpilledBits {
public:
    SpilledBits(const ScanSpill &spill, bool tdo, const std::uint64_t *mapped, std::int64_t bits)
        : m_spill(spill), m_tdo(tdo), m_mapped(mapped), m_words((bits + 63) / 64),
          m_piece(static_cast<std::size_t>(kPieceWords))
    {
    }
    // 64 bits from bit `from`; those past the scan's end are 0.
    std::uint64_t from(std::int64_t bit)
    {
        const std::int64_t w = bit / 64;
        const int shift = static_cast<int>(bit % 64);
        std::uint64_t value = word(w) >> shift;
        if (shift != 0)
            value |= word(w + 1) << (64 - shift);
        return value;
    }

private:
    static constexpr std::int64_t kPieceWords = 4096;
    std::uint64_t word(std::int64_t w)
    {
        if (w >= m_words)
            return 0;
        if (w < m_first || w >= m_first + m_count) {
            m_first = w;
            m_count = std::min(kPieceWords, m_words - w);
            m_source = m_spill.read(m_tdo, w, static_cast<std::size_t>(m_count), m_piece.data()) ? m_piece.data()
                                                                                                : m_mapped + w;
        }
        return m_source[w - m_first];
    }

    const ScanSpill &m_spill;
    bool m_tdo;
    const std::uint64_t *m_mapped;
    std::int64_t m_words;
    std::vector<std::uint64_t> m_piece;
    const std::uint64_t *m_source = nullptr;
    std::int64_t m_first = 0;
    std::int64_t m_count = 0;
};

// tdiReturnsAt for a spilled scan, 64 bits at a time.
bool tdiReturnsAt(const ScanSpill &spill, const std::uint64_t *tdi, const std::uint64_t *tdo, std::int64_t from,
                  std::int64_t bits)
{
    SpilledBits out(spill, true, tdo, bits);
    SpilledBits in(spill, false, tdi, bits);
    for (std::int64_t i = from; i < bits; i += 64) {
        const std::int64_t n = std::min<std::int64_t>(64, bits - i);
        const std::uint64_t mask = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        if ((out.from(i) ^ in.from(i - from)) & mask)
            return false;
    }
    return true;
}

} // namespace

ChainInfo readChain(const std::uint64_t *tdi, const std::uint64_t *tdo, std::int64_t bits, const ScanSpill *spill)
{
    ChainInfo chain;
    std::int64_t at = 0;
    while (at < bits) {
        if (spill ? tdiReturnsAt(*spill, tdi, tdo, at, bits) : tdiReturnsAt(tdi, tdo, at, bits))
            break;
        if (static_cast<int>(chain.devices.size()) == kMaxChainDevices) {
            chain.cutShort = true;
            break;
        }
        ChainDevice device;
        if (!bitAt(tdo, at)) {
            chain.devices.push_back(device);
            ++at;
            continue;
        }
        if (bits - at < kIdcodeBits) {
            chain.cutShort = true;
            break;
        }
        const std::uint32_t word = wordAt(tdo, at);
        if ((word & kEndOfChainMask) == kEndOfChainCode || word == 0xFFFFFFFFu)
            break;
        // A malformed IDCODE is still a device: listed, and flagged invalid.
        const IdcodeInfo idcode = decodeIdcode(word);
        device.hasIdcode = true;
        device.idcode = idcode;
        chain.devices.push_back(device);
        at += kIdcodeBits;
    }
    return chain;
}

std::vector<std::vector<int>> irLengthsThatFit(const std::uint64_t *tdo, std::int64_t bits,
                                               int devices, std::size_t maxFits, bool *more)
{
    return irLengthsThatFit(tdo, bits, std::vector<int>(static_cast<std::size_t>(std::max(devices, 0)), 0),
                            maxFits, more);
}

std::vector<std::vector<int>> irLengthsThatFit(const std::uint64_t *tdo, std::int64_t bits,
                                               const std::vector<int> &fixed, std::size_t maxFits, bool *more)
{
    std::vector<std::vector<int>> fits;
    *more = false;
    const int devices = static_cast<int>(fixed.size());
    if (devices <= 0 || bits < 2 * devices || bits > kMaxIrBits)
        return fits;
    const auto startsIr = [&](std::int64_t at) { return bitAt(tdo, at) && !bitAt(tdo, at + 1); };
    // reach[k][at]: devices k.. can take the bits from at to the end, one
    // part each; later[k][at]: reach[k][p] for some p >= at.
    const std::size_t width = static_cast<std::size_t>(bits) + 1;
    std::vector<char> reach(static_cast<std::size_t>(devices + 1) * width, 0);
    std::vector<char> later(reach.size(), 0);
    const auto index = [&](int k, std::int64_t at) {
        return static_cast<std::size_t>(k) * width + static_cast<std::size_t>(at);
    };
    reach[index(devices, bits)] = 1;
    for (std::int64_t at = 0; at <= bits; ++at)
        later[index(devices, at)] = 1;
    for (int k = devices - 1; k >= 0; --k) {
        const int length = fixed[static_cast<std::size_t>(k)];
        for (std::int64_t at = bits - 2; at >= 0; --at) {
            if (length > 0)
                reach[index(k, at)] = startsIr(at) && at + length <= bits && reach[index(k + 1, at + length)];
            else
                reach[index(k, at)] = startsIr(at) && later[index(k + 1, at + 2)];
            later[index(k, at)] = reach[index(k, at)] || later[index(k, at + 1)];
        }
    }
    const auto cell = [&](int k, std::int64_t at) { return reach[index(k, at)] != 0; };
    std::vector<int> lengths;
    std::function<void(int, std::int64_t)> walk = [&](int k, std::int64_t at) {
        if (*more)
            return;
        if (k == devices) {
            if (fits.size() == maxFits)
                *more = true;
            else
                fits.push_back(lengths);
            return;
        }
        const int length = fixed[static_cast<std::size_t>(k)];
        for (std::int64_t end = at + 2; end <= bits; ++end) {
            if ((length > 0 && end != at + length) || !cell(k + 1, end))
                continue;
            lengths.push_back(static_cast<int>(end - at));
            walk(k + 1, end);
            lengths.pop_back();
        }
    };
    if (cell(0, 0))
        walk(0, 0);
    return fits;
}

std::vector<std::vector<int>> irLengthsOfCheck(const std::uint64_t *tdi, const std::uint64_t *tdo,
                                               std::int64_t bits, const std::vector<int> &fixed,
                                               std::size_t maxFits, bool *more)
{
    const bool anyFixed = std::any_of(fixed.begin(), fixed.end(), [](int l) { return l > 0; });
    for (std::int64_t end = bits; end >= 2 * static_cast<std::int64_t>(fixed.size()); --end) {
        if (end != bits && !tdiReturnsAt(tdi, tdo, end, bits))
            continue;
        auto fits = irLengthsThatFit(tdo, end, fixed, maxFits, more);
        if (!fits.empty() || !anyFixed)
            return fits;
    }
    *more = false;
    return {};
}

} // namespace kx::analyzer
