#pragma once

#include "analyzer/chain_model.h"

#include <QString>

#include <optional>
#include <vector>

// The chain as the window's chain editor shows and takes it: plain logic.
namespace kx::view {

// One device of the chain as the editor lists it, device 0 nearest TDO.
struct ChainDeviceText {
    QString device;   // "dev0（最靠近 TDO）", "dev1"
    QString idcode;   // "0x4BA00477", or "无" for a device without one
    QString name;     // the part's name (known parts table), else its maker; empty when neither
    QString irLength; // "4", or "?" where not known
    QString instruction; // the one it holds: "DPACC (0xA)", "IDCODE（复位后）", or "?" where not known
};
std::vector<ChainDeviceText> chainDeviceTexts(const analyzer::ChainModel &chain);

// "4,5,5": the chain's IR lengths as chain= writes them; empty when one is
// not known.
QString irLengthsText(const analyzer::ChainModel &chain);
QString irLengthsText(const std::vector<int> &lengths);

// "4, 5,5" as IR lengths, device 0 nearest TDO: what chain= can hold;
// nullopt and a reason for other text. Empty text is no chain.
std::optional<std::vector<int>> parseIrLengths(const QString &text, QString *error = nullptr);

} // namespace kx::view
