/*
 * Writes out one scan, or one device's share of it, as lines of text joined by newlines. Row
 * positions count from 1 and are lowered by one before they go to the TimeBase. For a scan flagged
 * as holding IDCODEs, the stored hex strings are turned back into bit words and handed to the
 * analyzer's chain reader. Both functions that build text work from the row alone and read no
 * samples.
 */
#include "scan_details.h"

#include "axis_ticks.h"
#include "idcode_text.h"
#include "scan_list_model.h"

#include "analyzer/chain.h"

#include <QStringList>

#include <algorithm>

namespace kx::view {

std::vector<std::uint64_t> wordsOfHex(const std::string &hex)
{
    std::vector<std::uint64_t> words;
    int digit = 0;
    // Walks from the last digit, the least significant one, so "1F" puts F in bits 0–3 and 1 in
    // bits 4–7 of word 0.
    for (auto it = hex.rbegin(); it != hex.rend(); ++it, ++digit) {
        const char c = *it;
        int value = -1;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        // Stops before a word is added, so an unreadable digit leaves no empty word behind. Digits
        // further left are dropped, since their bit positions are unknown.
        if (value < 0)
            break;
        // Sixteen digits fill 64 bits, so the seventeenth starts word 1 at shift 0.
        if (digit % 16 == 0)
            words.push_back(0);
        words.back() |= static_cast<std::uint64_t>(value) << (4 * (digit % 16));
    }
    return words;
}

QString scanDetails(const ScanRow &row, const TimeBase &time)
{
    QStringList lines;
    const bool counted = row.kind == ScanRow::Kind::Ir || row.kind == ScanRow::Kind::Dr;
    lines << (counted ? QStringLiteral("%1 扫描，%2 位").arg(kindText(row)).arg(row.bits) : kindText(row));
    // Where the samples were taken: a reduced capture's original numbers,
    // as kestrix-analyze prints them, and then the kept ones.
    const auto first = time.numberOf(row.first - 1);
    const auto last = time.numberOf(row.last - 1);
    // Original numbers are used only when both ends have one, so the range and its count never mix
    // two numberings. The count includes both ends: 101 to 140 is 40. In a reduced capture it
    // counts original samples, not the kept ones.
    QString where = first && last ? QStringLiteral("样本 %1 – %2（%3 个）")
                                        .arg(sampleNumberText(*first), sampleNumberText(*last),
                                             sampleNumberText(*last - *first + 1))
                                  : QStringLiteral("保留样本 %1 – %2（%3 个）")
                                        .arg(sampleNumberText(row.first), sampleNumberText(row.last),
                                             sampleNumberText(row.last - row.first + 1));
    const auto from = time.secondsAt(row.first - 1);
    const auto to = time.secondsAt(row.last - 1);
    if (from && to)
        where += QStringLiteral("，%1 – %2").arg(timeText(*from, 1 / *time.rateHz), timeText(*to, 1 / *time.rateHz));
    lines << where;
    // Without original numbers the line above already shows the kept ones, so this line would only
    // repeat it.
    if (time.reduced() && first && last)
        lines << QStringLiteral("保留样本 %1 – %2").arg(sampleNumberText(row.first), sampleNumberText(row.last));
    if (counted && row.bits > 0) {
        lines << QStringLiteral("TDI %1").arg(QString::fromStdString(row.tdi));
        lines << QStringLiteral("TDO %1").arg(QString::fromStdString(row.tdo));
    }
    if (row.partial)
        lines << QStringLiteral("开头过远，位不完整");
    // Each device's share, device 0 nearest TDO, as kestrix-analyze prints it.
    for (const DeviceShare &d : row.devices) {
        QString line = QStringLiteral("dev%1 %2").arg(d.device).arg(QString::fromStdString(d.text));
        if (d.idcode)
            line += QStringLiteral("：") + idcodeText(d.idcodeValue);
        lines << line;
    }
    if (row.idcodes && row.bits > 0) {
        // The chain scan: the digits kept hold whole devices from TDO's end.
        const std::vector<std::uint64_t> tdi = wordsOfHex(row.tdi);
        const std::vector<std::uint64_t> tdo = wordsOfHex(row.tdo);
        // Limits the bits to what both word lists hold, because the hex may have been cut short
        // and readChain gets bare pointers without sizes. A row of 200 bits with two words on each
        // side is read as 128. Empty lists give 0 bits.
        const std::int64_t bits = std::min<std::int64_t>(row.bits, static_cast<std::int64_t>(std::min(tdi.size(), tdo.size())) * 64);
        const analyzer::ChainInfo chain = analyzer::readChain(tdi.data(), tdo.data(), bits);
        for (std::size_t i = 0; i < chain.devices.size(); ++i) {
            const analyzer::ChainDevice &d = chain.devices[i];
            // Numbered from 0 nearest TDO, as kestrix-analyze and OpenOCD number them.
            lines << QStringLiteral("dev%1%2：%3")
                         .arg(i)
                         .arg(i == 0 ? QStringLiteral("（最靠近 TDO）") : QString())
                         .arg(d.hasIdcode ? idcodeText(d.idcode.value) : QStringLiteral("BYPASS（1 位）"));
        }
        // Tells the reader that the device list above may be incomplete.
        if (chain.cutShort)
            lines << QStringLiteral("扫描在链中途结束，只列出前面的设备");
    } else if (row.idcodes) {
        // Without bits there is no chain to read, so the list's note stands in for it.
        lines << noteText(row);
    }
    return lines.join(QLatin1Char('\n'));
}

QString deviceShareDetails(const ScanRow &row, int device)
{
    // Takes the first share of this device. The search goes by device number, which need not equal
    // the position in the vector.
    const auto d = std::find_if(row.devices.begin(), row.devices.end(), [device](const DeviceShare &s) { return s.device == device; });
    if (d == row.devices.end())
        return {};
    QStringList lines;
    lines << QStringLiteral("dev%1 %2").arg(d->device).arg(QString::fromStdString(d->text));
    // Bit positions are 0-based and inclusive, so offset 4 with 8 bits reads as bits 4 to 11.
    if (d->bits > 0)
        lines << QStringLiteral("%1 扫描的第 %2–%3 位（共 %4 位，第 0 位最先移入）")
                     .arg(kindText(row))
                     .arg(d->offset)
                     .arg(d->offset + d->bits - 1)
                     .arg(d->bits);
    // A DR share's text holds its values already; an IR share's, only the instruction.
    if (row.kind == ScanRow::Kind::Ir && d->bits > 0 && !d->tdi.empty()) {
        // Shown only for an IR share with stored TDI digits.
        lines << QStringLiteral("TDI %1").arg(QString::fromStdString(d->tdi));
        lines << QStringLiteral("TDO %1").arg(QString::fromStdString(d->tdo));
    }
    if (d->idcode)
        lines << idcodeText(d->idcodeValue);
    return lines.join(QLatin1Char('\n'));
}

} // namespace kx::view
