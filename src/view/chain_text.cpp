/*
 * Turns a scan chain into the strings the chain editor shows, and typed IR lengths back into
 * numbers. chainDeviceTexts makes a row for each TAP in the model's order, with a placeholder for
 * what is not known. The length functions work both ways: irLengthsText joins lengths with commas,
 * and parseIrLengths takes such text under the .meta reader's own limits. Nothing here keeps state
 * between calls.
 */
#include "chain_text.h"

#include "analyzer/scan_lines.h"
#include "core/capture_meta.h"

#include <QStringList>

#include <algorithm>

namespace kx::view {

namespace {

// resetIdcode is tested first, so a TAP just out of reset shows as IDCODE whether or not known is
// set.
QString instructionText(const analyzer::ChainTap &tap, const analyzer::ChainModel::TapState &state)
{
    if (state.resetIdcode)
        return QStringLiteral("IDCODE（复位后）");
    if (!state.known)
        return QStringLiteral("?");
    // Four bits to a hex digit, rounded up: an irLength of 5 gives (5 + 3) / 4 = 2 digits, so 0xA
    // is shown as 0x0A. max keeps one digit when the length is 0.
    const int digits = std::max(1, (tap.irLength + 3) / 4);
    const QString hex = QStringLiteral("0x%1").arg(QString::number(state.instruction, 16).toUpper().rightJustified(digits, QLatin1Char('0')));
    const std::string_view name = analyzer::instructionName(tap, state.instruction);
    return name.empty() ? hex : QStringLiteral("%1 (%2)").arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), hex);
}

} // namespace

std::vector<ChainDeviceText> chainDeviceTexts(const analyzer::ChainModel &chain)
{
    std::vector<ChainDeviceText> rows;
    const std::vector<analyzer::ChainTap> &taps = chain.taps();
    for (std::size_t d = 0; d < taps.size(); ++d) {
        const analyzer::ChainTap &tap = taps[d];
        ChainDeviceText row;
        row.device = d == 0 ? QStringLiteral("dev0（最靠近 TDO）") : QStringLiteral("dev%1").arg(d);
        row.idcode = tap.hasIdcode
                         ? QStringLiteral("0x%1").arg(QString::number(tap.idcode.value, 16).toUpper().rightJustified(8, QLatin1Char('0')))
                         : QStringLiteral("无");
        const std::string_view name = analyzer::tapName(tap);
        row.name = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        row.irLength = tap.irLength > 0 ? QString::number(tap.irLength) : QStringLiteral("?");
        // instructions() is not taken to be as long as taps(): a device past its end gets a
        // default TapState instead of a read out of bounds.
        row.instruction = instructionText(tap, d < chain.instructions().size() ? chain.instructions()[d]
                                                                               : analyzer::ChainModel::TapState{});
        rows.push_back(row);
    }
    return rows;
}

QString irLengthsText(const std::vector<int> &lengths)
{
    QStringList parts;
    for (const int length : lengths)
        parts << QString::number(length);
    return parts.join(QLatin1Char(','));
}

QString irLengthsText(const analyzer::ChainModel &chain)
{
    if (!chain.known())
        return {};
    std::vector<int> lengths;
    for (const analyzer::ChainTap &tap : chain.taps())
        lengths.push_back(tap.irLength);
    return irLengthsText(lengths);
}

std::optional<std::vector<int>> parseIrLengths(const QString &text, QString *error)
{
    // A comma typed with a Chinese input method counts as one.
    const QString trimmed = QString(text).replace(QChar(0xFF0C), QLatin1Char(',')).trimmed();
    // Blank input succeeds with an empty list; nullopt is kept for text that is refused.
    if (trimmed.isEmpty())
        return std::vector<int>{};
    // The same rule as the .meta's reader, so what is saved is read back.
    QList<int> read;
    if (!CaptureMeta::parseChain(trimmed.toLatin1(), &read)) {
        if (error)
            *error = QStringLiteral("IR 长度应为 1 到 %1 之间的整数，以逗号分隔（如 4,5），最多 %2 个设备")
                         .arg(CaptureMeta::kMaxIrLength)
                         .arg(CaptureMeta::kMaxChainDevices);
        return std::nullopt;
    }
    return std::vector<int>(read.begin(), read.end());
}

} // namespace kx::view
