#pragma once

#include "debug_index.h"
#include "zoom_geometry.h"

#include <QString>

#include <cstdint>
#include <vector>

// The debug rows' boxes and texts: plain logic for the painter, the list
// and the tooltips.
namespace kx::view {

struct DebugBox {
    double x0 = 0;
    double x1 = 0;
    DebugTone tone = DebugTone::Ok;
    std::int64_t record = 0; // the row of the first record it stands for in its layer's whole list
    bool merged = false;     // stands for several too narrow to tell apart
};

// The debug rows of a view. Close up, one box per record that meets the
// view, the records beside them; records narrower than minWidth pixels run
// together. Farther out, one box per run of columns that hold records,
// coloured by the tallies alone, without decoding.
struct DebugRowBoxes {
    bool decoded = false; // records holds the records that meet the view
    DebugRecords records;
    std::vector<DebugBox> accesses, memory, core;
    std::vector<DebugBox> packets, events; // SWD, in the state row's place
};
DebugRowBoxes debugRowBoxes(const DebugIndex &index, const Viewport &v, double minWidth);
// Beyond this many samples in view the rows are drawn from the tallies.
constexpr std::int64_t kDecodedViewSamples = 2 * DebugIndex::kChunk;

// A box's text: "R CTRL/STAT = 0xF0000040", "AP0 W TAR = 0x20000000";
// "R 0x20000000 = 0x02255100" (R8/R16 for bytes and halfwords); "R r0 =
// 0x40011000", "halt"; an SWD packet as "AP R 0x0C OK".
QString accessLabel(const analyzer::DebugAccess &access);
QString memoryLabel(const analyzer::MemTransaction &memory);
QString coreLabel(const analyzer::CoreEvent &event);
QString packetLabel(const analyzer::SwdPacket &packet);
// The whole record, as kestrix-analyze's text line, with its samples.
QString accessDetails(const analyzer::DebugAccess &access);
QString memoryDetails(const analyzer::MemTransaction &memory);
QString coreDetails(const analyzer::CoreEvent &event);
QString packetDetails(const analyzer::SwdPacket &packet);
QString eventDetails(const analyzer::SwdEvent &event);

// The register's name, or its address as "0x04" where it has none.
QString registerText(const analyzer::DebugAccess &access);
QString hexWord(std::uint32_t value); // "0x02255100"

} // namespace kx::view
