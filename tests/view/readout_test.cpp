#include "view/idcode_text.h"
#include "view/readout.h"
#include "view/scan_list_model.h"

#include <gtest/gtest.h>

using namespace kx::view;

namespace {

TEST(Readout, CursorAndMarkerTextsShowTimeOnlyWhenTheRateIsKnown)
{
    TimeBase none;
    TimeBase rate;
    rate.rateHz = 1e6; // 1 µs a sample
    TimeBase reduced = rate;
    reduced.originOf = [](std::int64_t k) { return k * 1000; }; // each kept sample stood for 1000
    struct Case {
        const TimeBase *time;
        const char *cursor;
        const char *markers;
    };
    const Case cases[] = {
        {&none, "样本 1 235  TCK 1  TMS 0  TDI 0  TDO 1", "A 11  B 1 235  B−A 1 224 样本"},
        {&rate, "样本 1 235  TCK 1  TMS 0  TDI 0  TDO 1  1.234 ms", "A 11  B 1 235  B−A 1 224 样本 (1.224 ms，1/Δt 816.993 Hz)"},
        // A reduced capture's samples go by their original numbers, as kestrix-analyze prints them.
        {&reduced, "样本 1 234 001  TCK 1  TMS 0  TDI 0  TDO 1  1.234000 s",
         "A 10 001  B 1 234 001  B−A 1 224 000 样本 (1.224000 s，1/Δt 0.816993 Hz)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cursorText(1234, 0x0A, *c.time, false).toStdString(), c.cursor);
        EXPECT_EQ(markerText(10, 1234, *c.time).toStdString(), c.markers);
    }
    EXPECT_EQ(cursorText(0, 0x10, none, true), QStringLiteral("样本 1  TCK 0  TMS 0  TDI 0  TDO 0  此前丢失样本"));
    EXPECT_EQ(cursorText(0, 0x10, none, false), QStringLiteral("样本 1  TCK 0  TMS 0  TDI 0  TDO 0"));
    // TRST and SRST where the .meta declares their bits (active low: 0 is a reset held).
    const struct {
        ResetLineBits bits;
        std::uint8_t levels;
        const char *text;
    } resets[] = {
        {{5, 6}, 0x48, "样本 1  TCK 1  TMS 0  TDI 0  TDO 0  TRST 0  SRST 1  0 µs"},
        {{-1, 6}, 0x28, "样本 1  TCK 1  TMS 0  TDI 0  TDO 0  SRST 0  0 µs"},
        {{7, -1}, 0x80, "样本 1  TCK 0  TMS 0  TDI 0  TDO 0  TRST 1  0 µs"},
        // A declared bit that is a wire's or the gap mark's is no line.
        {{3, 4}, 0x18, "样本 1  TCK 1  TMS 0  TDI 0  TDO 0  0 µs"},
    };
    for (const auto &r : resets)
        EXPECT_EQ(cursorText(0, r.levels, rate, false, r.bits).toStdString(), r.text);
    EXPECT_EQ(markerText(std::nullopt, 5, none), QStringLiteral("B 6"));
    // B before A reads as a distance, never a negative one; names follow the letters.
    EXPECT_EQ(markerText(1234, 10, rate), QStringLiteral("A 1 235  B 11  A−B 1 224 样本 (1.224 ms，1/Δt 816.993 Hz)"));
    EXPECT_EQ(markerText(10, 20, none, QStringLiteral("触发"), QString()), QStringLiteral("A 触发 11  B 21  B−A 10 样本"));
    EXPECT_EQ(markerText(7, 7, rate), QStringLiteral("A 8  B 8  B−A 0 样本 (0 µs)"));
    EXPECT_TRUE(markerText(std::nullopt, std::nullopt, rate).isEmpty());
    // Kept samples the runs do not reach yet (a capture still growing) have no time.
    TimeBase growing = rate;
    growing.originOf = [](std::int64_t k) { return k < 100 ? k * 10 : -1; };
    // nor an original number: their place among the kept ones says so.
    EXPECT_EQ(cursorText(150, 0, growing, false), QStringLiteral("保留样本 151  TCK 0  TMS 0  TDI 0  TDO 0"));
    EXPECT_EQ(markerText(10, 150, growing), QStringLiteral("A 101  B 保留样本 151  B−A 140 个保留样本"));
    EXPECT_EQ(markerText(10, 20, growing), QStringLiteral("A 101  B 201  B−A 100 样本 (100 µs，1/Δt 10 kHz)"));
}

TEST(Readout, SearchMatchesKindsAndHexDigits)
{
    ScanRow dr;
    dr.kind = ScanRow::Kind::Dr;
    dr.tdi = "00A5";
    dr.tdo = "4BA00477";
    ScanRow reset;
    reset.kind = ScanRow::Kind::Reset;
    struct Case {
        const ScanRow *row;
        const char *query;
        bool match;
    };
    const Case cases[] = {
        {&dr, "dr", true},      {&dr, "DR", true},       {&dr, "ir", false},   {&dr, "0x4ba0", true},
        {&dr, "a5", true},      {&dr, "0x", false},      {&dr, "xyz", false},  {&dr, "", false},
        {&reset, "reset", true}, {&reset, "复位", true}, {&reset, "0", false}, {&dr, " 477 ", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scanMatches(*c.row, QString::fromUtf8(c.query)), c.match) << c.query;
}

} // namespace

namespace {

// The scan list and the scan row name the maker as the analyzer's log does.
TEST(IdcodeText, NamesTheMakerPartAndVersion)
{
    const QString arm = kx::view::idcodeText(0x4BA00477);
    EXPECT_TRUE(arm.startsWith("IDCODE 4BA00477")) << arm.toStdString();
    EXPECT_TRUE(arm.contains("ARM")) << arm.toStdString();
    EXPECT_TRUE(arm.contains("0xBA00")) << arm.toStdString();
}

} // namespace
