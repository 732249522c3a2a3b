#pragma once

#include "decode_index.h"
#include "readout.h"

#include <QString>

#include <cstdint>
#include <vector>

// Everything a scan-list row holds, written out whole for the details pane
// beside the list: the values the list's columns can only show in part.
namespace kx::view {

// The bits a hex value stands for, bit 0 of word 0 from its last digit;
// digits it cannot read (the "…" of a value cut short) end it.
std::vector<std::uint64_t> wordsOfHex(const std::string &hex);

// Several lines: kind and length, where it lies (samples and times), TDI and
// TDO whole, and for the chain scan after a reset every device's IDCODE.
QString scanDetails(const ScanRow &row, const TimeBase &time);

// One device's share of the scan, for a click on its row: where its bits
// lie in the scan and what they hold; empty when the scan has no share of it.
QString deviceShareDetails(const ScanRow &row, int device);

} // namespace kx::view
