#pragma once

#include "readout.h"

#include "analyzer/debug_analysis.h"
#include "analyzer/jtag_decoder.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kx {
class OriginMap;
}

namespace kx::view {

// What the window knows from beside the capture (capture_meta.h,
// origin_map.h): the sample rate and original sample numbers for times, and
// whether bit 4 marks gaps.
// How the user named and coloured a trace, kept beside the capture as
// "trace_tck=#F2C14E name" (the name percent-encoded); empty for the default.
struct TraceLook {
    QString name;
    std::uint32_t colour = 0; // 0xRRGGBB; 0 for the default
};
constexpr int kTraceCount = 4; // in kTraceRows' order: TCK, TMS, TDI, TDO

struct SideData {
    TimeBase time;
    bool gapBit = false;
    int gapWindow = 64; // the sniffer's W: gap_window in the .meta
    // The decode kestrix-analyze runs on this capture (its .meta over the defaults).
    analyzer::DecoderOptions decoder;
    std::vector<int> chain; // the IR lengths chain= gives, device 0 nearest TDO; empty: none
    std::array<TraceLook, kTraceCount> looks;
    QString problem; // a damaged side file: shown, never fatal
    std::shared_ptr<const OriginMap> origin;
};

SideData loadSideData(const QString &capturePath, qint64 length);
// Remembers the gap-bit choice beside the capture, keeping the rest.
// The looks for the traces, keeping the rest of the .meta.
bool saveTraceLooks(const QString &capturePath, const std::array<TraceLook, kTraceCount> &looks, QString *error);
bool saveGapBit(const QString &capturePath, bool on, QString *error);
// The same for the window W (gap_window).
bool saveGapWindow(const QString &capturePath, int window, QString *error);
// The protocol the user chose for the capture, "protocol=jtag|swd";
// protocol Auto removes the key. The rest of the .meta stays.
bool saveProtocol(const QString &capturePath, analyzer::DebugProtocol protocol, QString *error);
// The chain's IR lengths the user set (chain=, device 0 nearest TDO; empty
// takes the key away), keeping the rest.
bool saveChain(const QString &capturePath, const std::vector<int> &irLengths, QString *error);

} // namespace kx::view
