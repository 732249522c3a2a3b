// IDCODE fields and makers, the chain read after reset and the IR lengths
// that fit: the plain functions the writers and the analyzer window share.
#include "analyzer/chain.h"
#include "analyzer/idcode.h"
#include "analyzer/jtag_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kx::analyzer;

struct IdcodeCase {
    std::uint32_t value;
    unsigned version, part, bank, id;
    const char *manufacturer; // "" when none
    bool valid;
};

class IdcodeTest : public ::testing::TestWithParam<IdcodeCase> {};

TEST_P(IdcodeTest, FieldsAndMaker)
{
    const IdcodeCase &c = GetParam();
    const IdcodeInfo info = decodeIdcode(c.value);
    EXPECT_EQ(info.value, c.value);
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.part, c.part);
    EXPECT_EQ(info.bank, c.bank);
    EXPECT_EQ(info.id, c.id);
    EXPECT_EQ(std::string(info.manufacturer), c.manufacturer);
    EXPECT_EQ(info.valid, c.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IdcodeTest,
    ::testing::Values(
        IdcodeCase{0x4BA00477, 4, 0xBA00, 5, 0x3B, "ARM Ltd", true},       // Cortex debug port
        // A Toshiba part: its code's holder is Kioxia now.
        IdcodeCase{0x00000031, 0, 0x0000, 1, 0x18, "Toshiba (the code Kioxia Corporation holds now)", true},
        IdcodeCase{0x13631093, 1, 0x3631, 1, 0x49, "Xilinx", true},        // bank 1
        IdcodeCase{0x020F10DD, 0, 0x20F1, 1, 0x6E, "Altera", true},
        IdcodeCase{0x06413041, 0, 0x6413, 1, 0x20, "STMicroelectronics", true},
        IdcodeCase{0x00000203, 0, 0x0000, 3, 0x01, "Camintonn Corporation", true}, // a bank's first row
        IdcodeCase{0x1234517F, 1, 0x2345, 2, 0x3F, "Broadcom", true},
        IdcodeCase{0x00000F7D, 0, 0x0000, 16, 0x3E, "Shenzhen Macroflash Technology Co Ltd", true}, // the last bank
        IdcodeCase{0x00000001, 0, 0x0000, 1, 0x00, "", false},             // identity 0
        IdcodeCase{0xFFFFFFFF, 15, 0xFFFF, 16, 0x7F, "", false},           // all ones: identity 0x7F
        IdcodeCase{0x4BA00476, 4, 0xBA00, 5, 0x3B, "", false}));           // bit 0 clear: no IDCODE

TEST(Jep106, EdgesOfTheTable)
{
    EXPECT_EQ(std::string(jep106Manufacturer(1, 0x01)), "AMD");
    EXPECT_EQ(std::string(jep106Manufacturer(0, 0x01)), "");
    EXPECT_EQ(std::string(jep106Manufacturer(1, 0x7F)), "");
    EXPECT_EQ(std::string(jep106Manufacturer(99, 0x01)), "");
}

// Bits as a host shifts them: device 0's register comes out first.
struct Bits {
    std::vector<std::uint64_t> words{0};
    std::int64_t size = 0;
    Bits &add(std::uint64_t value, int count)
    {
        for (int i = 0; i < count; ++i, ++size) {
            if (size / 64 == std::int64_t(words.size()))
                words.push_back(0);
            // Past 64 bits a value repeats its top bit (repeat() fills with all of one).
            const std::uint64_t bit = i < 64 ? (value >> i) & 1 : value >> 63;
            words[size / 64] |= bit << (size % 64);
        }
        return *this;
    }
    Bits &repeat(bool bit, int count) { return add(bit ? ~std::uint64_t(0) : 0, count); }
};

struct ChainCase {
    const char *name;
    Bits tdi;
    Bits tdo;
    std::vector<std::uint32_t> devices; // 0 for a BYPASS device
    bool cutShort;
};

void PrintTo(const ChainCase &c, std::ostream *os) { *os << c.name; }

class ChainTest : public ::testing::TestWithParam<ChainCase> {};

// A long scan's words as its spill file gives them, or fails to.
class WordSpill : public ScanSpill {
public:
    WordSpill(const Bits &tdi, const Bits &tdo, bool fails) : m_tdi(tdi), m_tdo(tdo), m_fails(fails) {}
    bool read(bool tdo, std::int64_t first, std::size_t count, std::uint64_t *out) const override
    {
        const std::vector<std::uint64_t> &words = (tdo ? m_tdo : m_tdi).words;
        if (first < 0 || first + std::int64_t(count) > std::int64_t(words.size())) {
            ADD_FAILURE() << "read past the scan: words " << first << "+" << count;
            return false;
        }
        if (m_fails)
            return false;
        std::copy(words.begin() + first, words.begin() + first + std::int64_t(count), out);
        return true;
    }

private:
    const Bits &m_tdi;
    const Bits &m_tdo;
    bool m_fails;
};

std::vector<std::uint32_t> devicesOf(const ChainInfo &chain)
{
    std::vector<std::uint32_t> got;
    for (const ChainDevice &d : chain.devices)
        got.push_back(d.hasIdcode ? d.idcode.value : 0);
    return got;
}

// Read from the mapped words, and through a spill file (which may fail, and
// then the mapped words serve): the same chain.
TEST_P(ChainTest, DevicesNearestTdoFirst)
{
    const ChainCase &c = GetParam();
    ASSERT_EQ(c.tdi.size, c.tdo.size);
    const ChainInfo chain = readChain(c.tdi.words.data(), c.tdo.words.data(), c.tdo.size);
    EXPECT_EQ(devicesOf(chain), c.devices);
    EXPECT_EQ(chain.cutShort, c.cutShort);
    for (const bool fails : {false, true}) {
        const WordSpill spill(c.tdi, c.tdo, fails);
        const ChainInfo spilled = readChain(c.tdi.words.data(), c.tdo.words.data(), c.tdo.size, &spill);
        EXPECT_EQ(devicesOf(spilled), c.devices) << (fails ? "the spill failing" : "from the spill");
        EXPECT_EQ(spilled.cutShort, c.cutShort);
    }
}

// Random TDI over more than one piece of a spill file, coming back on TDO
// behind `ahead` bits (bypass zeros, or an IDCODE), one bit flipped at
// `flip` (counted in TDO; -1 none).
std::pair<Bits, Bits> longRead(int bits, const Bits &ahead, int flip)
{
    Bits tdi, tdo = ahead;
    std::uint32_t seed = 11;
    std::vector<bool> in;
    for (int i = 0; i < bits; ++i) {
        seed = seed * 1664525u + 1013904223u;
        in.push_back((seed >> 31) != 0);
        tdi.add(in.back() ? 1 : 0, 1);
    }
    for (int i = 0; tdo.size < bits; ++i)
        tdo.add(in[std::size_t(i)] != (tdo.size == flip) ? 1 : 0, 1);
    return {tdi, tdo};
}

std::vector<ChainCase> chainCases()
{
    const std::uint32_t arm = 0x4BA00477, xilinx = 0x13631093, st = 0x06413041;
    std::vector<ChainCase> cases{
        {"one_idcode_ones_behind", Bits().repeat(true, 64), Bits().add(arm, 32).repeat(true, 32), {arm}, false},
        {"one_idcode_exactly", Bits().repeat(true, 32), Bits().add(arm, 32), {arm}, false},
        {"idcode_and_bypass", Bits().repeat(true, 65), Bits().add(arm, 32).add(0, 1).repeat(true, 32),
         {arm, 0}, false},
        {"three_idcodes", Bits().repeat(true, 128),
         Bits().add(xilinx, 32).add(arm, 32).add(st, 32).repeat(true, 32), {xilinx, arm, st}, false},
        {"bypass_between_idcodes", Bits().repeat(true, 97),
         Bits().add(st, 32).add(0, 1).add(arm, 32).repeat(true, 32), {st, 0, arm}, false},
        {"only_bypass", Bits().repeat(true, 34), Bits().add(0, 2).repeat(true, 32), {0, 0}, false},
        // Zeros shifted in come back as zeros: they are not more BYPASS devices.
        {"zeros_shifted_in", Bits().repeat(false, 40), Bits().add(arm, 32).repeat(false, 8), {arm}, false},
        {"ends_inside_an_idcode", Bits().repeat(true, 48), Bits().add(arm, 32).add(0x5, 16), {arm}, true},
        {"empty_scan", Bits(), Bits(), {}, false},
        // Malformed IDCODEs are devices too: the read goes on to where TDI
        // comes back, as OpenOCD's does.
        {"malformed_idcodes_in_between", Bits().repeat(true, 160),
         Bits().add(arm, 32).add(0x00000001, 32).add(0x0000EEFF, 32).add(st, 32).repeat(true, 32),
         {arm, 0x00000001, 0x0000EEFF, st}, false},
        // IEEE 1149.1's "no more devices" code ends the chain.
        {"end_of_chain_code", Bits().repeat(false, 96), Bits().add(arm, 32).add(0x000000FF, 32).add(st, 32),
         {arm}, false},
    };
    // Longer than a piece of the spill file (4096 words): TDI comes back
    // at an odd bit; a flip near the end keeps it from counting.
    constexpr int kLong = 4096 * 64 * 2 + 77;
    const auto [tdi1, tdo1] = longRead(kLong, Bits().add(0, 3), -1);
    cases.push_back({"long_read_through_three_bypass_bits", tdi1, tdo1, {0, 0, 0}, false});
    const auto [tdi2, tdo2] = longRead(kLong, Bits().add(arm, 32).add(0, 1), -1);
    cases.push_back({"long_read_through_an_idcode_and_bypass", tdi2, tdo2, {arm, 0}, false});
    // Without TDI back, the random bits read as devices up to the most a
    // chain has: through the spill, the same as from the words.
    const auto [tdi3, tdo3] = longRead(kLong, Bits().add(0, 3), kLong - 5);
    const ChainInfo unended = readChain(tdi3.words.data(), tdo3.words.data(), tdo3.size);
    cases.push_back({"long_read_that_never_gives_tdi_back", tdi3, tdo3, devicesOf(unended), unended.cutShort});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainTest, ::testing::ValuesIn(chainCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(IrLengths, EveryIrCapturesOneThenZero)
{
    struct Case {
        const char *name;
        Bits tdo;
        int devices;
        std::vector<std::vector<int>> fits;
        bool more;
    } cases[] = {
        {"one_device", Bits().add(0b0001, 4), 1, {{4}}, false},
        {"four_and_five", Bits().add(0b0001, 4).add(0b00001, 5), 2, {{4, 5}}, false},
        // 10|1010|100 also fits as 2+2+5 and 4+2+3: shortest first, two at most.
        {"three_devices", Bits().add(0b01, 2).add(0b0101, 4).add(0b001, 3), 3,
         {{2, 2, 5}, {2, 4, 3}}, true},
        {"nothing_fits", Bits().add(0b0000, 4), 1, {}, false},
        {"too_few_bits", Bits().add(0b01, 2), 2, {}, false},
        {"many_fit", Bits().add(0x5555555555555555ull, 64), 3, {{2, 2, 60}, {2, 4, 58}}, true},
    };
    for (const Case &c : cases) {
        bool more = false;
        const auto fits = irLengthsThatFit(c.tdo.words.data(), c.tdo.size, c.devices, 2, &more);
        EXPECT_EQ(fits, c.fits) << c.name;
        EXPECT_EQ(more, c.more) << c.name;
    }
}

// OpenOCD's check shifts two more ones than the chain has; a length the
// known parts give holds the fit, and the bits where TDI comes back are
// not a device's.
TEST(IrLengths, ACheckWithTrailingBitsKeepsTheKnownLengths)
{
    const Bits tdi = Bits().repeat(true, 16);
    const Bits tdo = Bits().add(0b0001, 4).add(0b10001, 5).add(0b00001, 5).repeat(true, 2);
    struct Case {
        const char *name;
        std::vector<int> fixed;
        std::vector<std::vector<int>> fits;
    } cases[] = {
        {"nothing_known_takes_the_whole_scan", {0, 0, 0}, {{4, 5, 7}}},
        {"the_last_known_drops_the_trailing_bits", {4, 0, 5}, {{4, 5, 5}}},
        {"a_known_length_that_fits_nowhere", {3, 0, 0}, {}},
    };
    for (const Case &c : cases) {
        bool more = false;
        EXPECT_EQ(irLengthsOfCheck(tdi.words.data(), tdo.words.data(), tdo.size, c.fixed, 4, &more), c.fits)
            << c.name;
    }
}

} // namespace
