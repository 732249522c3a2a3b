/*
 * Checks the text shown for one scan, using ScanRow, DeviceShare and TimeBase values built by
 * hand, so that no capture is decoded here. A row carries its sample range, width and hex values,
 * and the TimeBase turns its sample numbers into times and, for a reduced capture, into the
 * original numbers. scanDetails() describes a whole scan and deviceShareDetails() one device's
 * part of it. Sample numbers in a row count from 1, device numbers and bit positions from 0.
 */
#include "view/idcode_text.h"
#include "view/scan_details.h"
#include "view/scan_list_model.h"

#include <gtest/gtest.h>

using namespace kx::view;

namespace {

TEST(ScanDetails, HexBecomesTheBitsItStandsFor)
{
    EXPECT_EQ(wordsOfHex("064130414BA00477"), (std::vector<std::uint64_t>{0x064130414BA00477ULL}));
    // Words come lowest first: of these seventeen digits the last sixteen fill the first word and
    // the leading 1 goes into a second.
    EXPECT_EQ(wordsOfHex("1ffffffffffffffff"), (std::vector<std::uint64_t>{~0ULL, 1}));
    EXPECT_EQ(wordsOfHex("…A5"), (std::vector<std::uint64_t>{0xA5})); // a value cut short keeps its low end
    EXPECT_TRUE(wordsOfHex("").empty());
}

TEST(ScanDetails, TheChainScanNamesEveryDeviceAndTheValuesStayWhole)
{
    struct Case {
        std::string tdo;
        std::int64_t bits;
        std::vector<QString> devices; // in order from TDO
    };
    // The lowest bits left TDO first. 974008EE is 4BA00477 shifted up by one, so bit 0 is the 0
    // that a device in BYPASS gives, and the IDCODE, whose own first bit is 1, starts at bit 1.
    const Case cases[] = {
        {"064130414BA00477", 64, {QStringLiteral("dev0（最靠近 TDO）：IDCODE 4BA00477"),
                                  QStringLiteral("dev1：IDCODE 06413041")}},
        {"00000000974008EE", 64, {QStringLiteral("dev0（最靠近 TDO）：BYPASS（1 位）"),
                                  QStringLiteral("dev1：IDCODE 4BA00477")}},
    };
    for (const Case &c : cases) {
        ScanRow row;
        row.kind = ScanRow::Kind::Dr;
        row.first = 101;
        row.last = 228;
        row.bits = c.bits;
        row.tdi = std::string(16, '0');
        row.tdo = c.tdo;
        row.idcodes = true;
        TimeBase time;
        // At 1 MHz a sample lasts 1 µs and sample 1 stands at time zero, so samples 101 and 228
        // are at 100 and 227 µs.
        time.rateHz = 1e6;
        const QString text = scanDetails(row, time);
        EXPECT_TRUE(text.contains(QStringLiteral("TDO ") + QString::fromStdString(c.tdo))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("样本 101 – 228（128 个），100 µs – 227 µs"))) << text.toStdString();
        for (const QString &d : c.devices)
            EXPECT_TRUE(text.contains(d)) << text.toStdString();
    }
}

} // namespace

namespace {

// A reduced capture's rows give the original sample numbers (as
// kestrix-analyze prints them) and their times, the kept ones after; the
// list's columns the same. Rows the runs do not reach yet say they are kept.
TEST(ScanDetails, AReducedCaptureGivesOriginalSampleNumbersAndTimes)
{
    ScanRow row;
    row.kind = ScanRow::Kind::Ir;
    row.first = 11;
    row.last = 20;
    row.bits = 4;
    row.tdi = "A";
    row.tdo = "1";
    TimeBase time;
    time.rateHz = 1e6;
    time.originOf = [](std::int64_t k) { return k < 15 ? 1000 + 7 * k : -1; };
    struct Case {
        std::int64_t last;
        const char *where;
        const char *firstColumn;
    };
    // Sample 11 has index 10, for which originOf gives 1070, shown as 1 071. Sample 14 gives 1091,
    // shown as 1 092, so four kept samples cover 22 original ones. Sample 20 has index 19, where
    // originOf answers -1, and the range falls back to the kept numbers.
    const Case cases[] = {
        {14, "样本 1 071 – 1 092（22 个），1.070 ms – 1.091 ms", "1 071（保留样本 11），1.070 ms"},
        {20, "保留样本 11 – 20（10 个）", "1 071（保留样本 11），1.070 ms"},
    };
    for (const Case &c : cases) {
        row.last = c.last;
        const QString text = scanDetails(row, time);
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.where))) << text.toStdString();
        EXPECT_EQ(sampleText(row.first, time, true).toStdString(), c.firstColumn);
        EXPECT_EQ(sampleText(row.first, time, false), QStringLiteral("1 071"));
    }
    EXPECT_TRUE(scanDetails(row, TimeBase{}).contains(QStringLiteral("样本 11 – 20（10 个）")));
    EXPECT_FALSE(scanDetails(row, TimeBase{}).contains(QStringLiteral("保留样本")));
}

// A device's share as a click on its row shows it: where its bits lie in
// the scan and what they hold; nothing for a device the scan has no share of.
TEST(ScanDetails, ADevicesShareSaysWhereItsBitsLie)
{
    const auto share = [](int device, std::int64_t offset, std::int64_t bits, const char *text, const char *tdi,
                          const char *tdo) {
        DeviceShare d;
        d.device = device;
        d.offset = offset;
        d.bits = bits;
        d.text = text;
        d.tdi = tdi;
        d.tdo = tdo;
        return d;
    };
    ScanRow dr;
    dr.kind = ScanRow::Kind::Dr;
    dr.bits = 33;
    DeviceShare dp = share(0, 0, 32, "IDCODE 32 bits TDI=0x00000000 TDO=0x4BA00477", "0", "4BA00477");
    dp.idcode = true;
    dp.idcodeValue = 0x4BA00477;
    DeviceShare bypass = share(1, 32, 1, "BYPASS", "1", "0");
    bypass.bypass = true;
    dr.devices = {dp, bypass};
    ScanRow ir;
    ir.kind = ScanRow::Kind::Ir;
    ir.bits = 9;
    ir.devices = {share(1, 4, 5, "BYPASS (0x1F)", "1F", "01")};
    // Shares are found by device number, not by place in the vector: ir holds one share, for
    // device 1, so asking it for device 0 gives an empty text. The last bit named is offset + bits
    // - 1, so offset 4 with 5 bits reads 4–8.
    const struct {
        const ScanRow *row;
        int device;
        QString text;
    } cases[] = {
        {&dr, 0, QStringLiteral("dev0 IDCODE 32 bits TDI=0x00000000 TDO=0x4BA00477\nDR 扫描的第 0–31 位（共 32 位，第 0 位最先移入）\n")
                     + idcodeText(0x4BA00477)},
        {&dr, 1, QStringLiteral("dev1 BYPASS\nDR 扫描的第 32–32 位（共 1 位，第 0 位最先移入）")},
        {&ir, 1, QStringLiteral("dev1 BYPASS (0x1F)\nIR 扫描的第 4–8 位（共 5 位，第 0 位最先移入）\nTDI 1F\nTDO 01")},
        {&ir, 0, QString()},
        {&dr, 7, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(deviceShareDetails(*c.row, c.device).toStdString(), c.text.toStdString()) << c.device;
}

} // namespace
