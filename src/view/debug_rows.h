#pragma once

#include "debug_index.h"
#include "zoom_geometry.h"

#include <QString>

#include <cstdint>
#include <vector>

// The debug rows' boxes and texts: plain logic for the painter, the list
// and the tooltips.
namespace kx::view {

// How a box is coloured: an access or packet by its ACK, a memory
// transaction by its direction; Mixed stands for several that differ.
enum class DebugTone : std::uint8_t { Ok, Wait, Fault, NoReply, Error, Read, Write, Event, Mixed };

DebugTone toneOfAck(analyzer::DebugAck ack);
DebugTone toneOfPacket(const analyzer::SwdPacket &packet);

struct DebugBox {
    double x0 = 0;
    double x1 = 0;
    DebugTone tone = DebugTone::Ok;
    std::size_t record = 0; // the first record it stands for
    bool merged = false;    // stands for several too narrow to tell apart
};

// One box per record of [span) in the view; records narrower than minWidth
// pixels run together. Zoomed far out, one box per run of columns that
// hold records, looked up column by column.
std::vector<DebugBox> accessBoxes(const DebugIndex &index, const Viewport &v, double minWidth);
std::vector<DebugBox> memoryBoxes(const DebugIndex &index, const Viewport &v, double minWidth);
// SWD packets and line events, in the state row's place.
std::vector<DebugBox> packetBoxes(const DebugIndex &index, const Viewport &v, double minWidth);
std::vector<DebugBox> eventBoxes(const DebugIndex &index, const Viewport &v, double minWidth);

// A box's text: "R CTRL/STAT = 0xF0000040", "AP0 W TAR = 0x20000000";
// "R 0x20000000 = 0x02255100" (R8/R16 for bytes and halfwords); an SWD
// packet as "AP R 0x0C OK".
QString accessLabel(const analyzer::DebugAccess &access);
QString memoryLabel(const analyzer::MemTransaction &memory);
QString packetLabel(const analyzer::SwdPacket &packet);
// The whole record, as kestrix-analyze's text line, with its samples.
QString accessDetails(const analyzer::DebugAccess &access);
QString memoryDetails(const analyzer::MemTransaction &memory);
QString packetDetails(const analyzer::SwdPacket &packet);
QString eventDetails(const analyzer::SwdEvent &event);

// The register's name, or its address as "0x04" where it has none.
QString registerText(const analyzer::DebugAccess &access);
QString hexWord(std::uint32_t value); // "0x02255100"

} // namespace kx::view
