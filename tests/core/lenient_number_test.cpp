/*
 * Runs a table of texts through kx::lenientInt16 and compares each result with the number
 * expected, or with no value where the number does not fit sixteen bits.
 */
#include "core/lenient_number.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *text;
    std::optional<qint16> expected;
};

class LenientInt16 : public ::testing::TestWithParam<Case> {};

TEST_P(LenientInt16, ReadsAsTheSettingsDo)
{
    EXPECT_EQ(kx::lenientInt16(QString::fromUtf8(GetParam().text)), GetParam().expected)
        << GetParam().text;
}

// Halves go to the even neighbour: 6.5 gives 6, 7.5 gives 8. Rounding comes before the range
// check, so 32767.4 fits while 32767.5 would become 32768 and gives no value.
INSTANTIATE_TEST_SUITE_P(
    Table, LenientInt16,
    ::testing::Values(Case{"150", 150}, Case{"  12xyz", 12}, Case{"abc", 0}, Case{"", 0},
                      Case{"6.5", 6}, Case{"7.5", 8}, Case{"-2.5", -2}, Case{"-7", -7},
                      Case{"+3", 3}, Case{"1e3", 1000}, Case{"5e", 5}, Case{".5", 0},
                      Case{"1.5", 2}, Case{"32767", 32767}, Case{"-32768", -32768},
                      Case{"32767.4", 32767}, Case{"32767.5", std::nullopt},
                      Case{"40000", std::nullopt}, Case{"-40000", std::nullopt},
                      Case{"1e400", std::nullopt}, Case{"\t 42", 42}, Case{"-", 0}));

} // namespace
