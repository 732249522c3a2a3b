/*
 * Turns debug records into boxes with pixel edges and into the texts shown for them. debugRowBoxes
 * picks one of two paths for the whole view: records fetched and run through recordBoxes, or
 * tallies per column through columnBoxes. On either path a box carries the row of its first
 * record, which links it back to its layer's list. The text functions each take one record and
 * keep no state; hexWord and registerText serve the labels, and packetDetails extends packetLabel.
 */
#include "debug_rows.h"

#include "analyzer/debug_lines.h"
#include "analyzer/scan_lines.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kx::view {

namespace {

// Beyond this many records per column the boxes are found column by column.
constexpr double kRecordsPerColumnByRecord = 4;

// Compares each record with the last box kept, so the records must come in order of their first
// sample. With firstRow 40 the third record gets row 42; a merged box keeps the row of the record
// that opened it.
template <typename Record>
std::vector<DebugBox> recordBoxes(const std::vector<Record> &records, std::int64_t firstRow, const Viewport &v,
                                  double minWidth)
{
    std::vector<DebugBox> boxes;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record &r = records[i];
        // Record samples count from 1 and last is inclusive: samples 5 to 8 span the edges 4 to 8,
        // so a record of one sample still has width.
        DebugBox box{v.sampleToX(static_cast<double>(r.first - 1)), v.sampleToX(static_cast<double>(r.last)),
                     toneOf(r), firstRow + static_cast<std::int64_t>(i), false};
        if (!boxes.empty()) {
            DebugBox &before = boxes.back();
            const bool narrow = box.x1 - box.x0 < minWidth || before.x1 - before.x0 < minWidth;
            // Two wide neighbours stay apart even when they touch; one narrow side is enough to
            // join, across a gap of up to minWidth.
            if (narrow && box.x0 <= before.x1 + minWidth) {
                // With minWidth 3, boxes 10-11 and 12-13 become 10-13. That is no longer narrow,
                // so a following box 14-20 starts anew.
                before.x1 = std::max(before.x1, std::max(box.x1, before.x0 + minWidth));
                // Each tone is a bit at its enum value, the form in which toneOfSet also takes the
                // tallies' tones.
                before.tone = toneOfSet(static_cast<std::uint16_t>((1u << static_cast<unsigned>(before.tone))
                                                                   | (1u << static_cast<unsigned>(box.tone))));
                before.merged = true;
                continue;
            }
        }
        boxes.push_back(box);
    }
    return boxes;
}

// Far out: what each column holds, from the tallies of the blocks it covers.
std::vector<DebugBox> columnBoxes(const DebugIndex &index, DebugKind layer, const Viewport &v)
{
    std::vector<DebugBox> boxes;
    if (index.count(layer) == 0)
        return boxes;
    for (int x = 0; x < v.width; ++x) {
        // The max keeps a view that begins left of the capture from asking from a negative sample.
        // The 1 added to the end keeps the range from being empty where a column is narrower than
        // a sample: edges at 10.2 and 10.6 give 10 to 11.
        const auto from = static_cast<std::int64_t>(std::floor(std::max(0.0, v.xToSample(x))));
        const auto to = static_cast<std::int64_t>(std::floor(v.xToSample(x + 1))) + 1;
        // Columns run left to right, so the later ones would start past the end too.
        if (from >= index.length())
            break;
        const DebugTally tally = index.tally(layer, from, to);
        if (tally.count == 0)
            continue;
        const DebugTone tone = toneOfSet(tally.tones);
        // An empty column breaks the run: a box ending at 5 cannot take in column 6. A joined run
        // keeps the first row of its leftmost column.
        if (!boxes.empty() && boxes.back().x1 >= x && boxes.back().tone == tone)
            boxes.back().x1 = x + 1;
        else
            boxes.push_back({static_cast<double>(x), static_cast<double>(x + 1), tone, tally.firstRow, true});
    }
    return boxes;
}

} // namespace

DebugRowBoxes debugRowBoxes(const DebugIndex &index, const Viewport &v, double minWidth)
{
    DebugRowBoxes out;
    const auto from = static_cast<std::int64_t>(std::floor(std::max(0.0, v.left)));
    const auto to = static_cast<std::int64_t>(std::ceil(v.right())) + 1;
    // A view 800 columns wide allows 3200 records in a layer; the max keeps the limit at 4 when
    // the width is zero.
    const double columns = kRecordsPerColumnByRecord * std::max(1, v.width);
    const auto dense = [&](DebugKind layer) {
        return static_cast<double>(index.tally(layer, from, to).count) > columns;
    };
    // One of these three layers over the limit switches all five rows to columns. The span is
    // tested first, which spares the tallies in a long view.
    out.decoded = to - from <= kDecodedViewSamples && !dense(DebugKind::Accesses) && !dense(DebugKind::Packets)
                  && !dense(DebugKind::Memory);
    if (!out.decoded) {
        out.accesses = columnBoxes(index, DebugKind::Accesses, v);
        out.memory = columnBoxes(index, DebugKind::Memory, v);
        out.core = columnBoxes(index, DebugKind::Core, v);
        out.packets = columnBoxes(index, DebugKind::Packets, v);
        out.events = columnBoxes(index, DebugKind::Events, v);
        return out;
    }
    // firstRow holds, per layer, the row of the first record returned; recordBoxes adds the index
    // to it to get rows in the whole list.
    out.records = index.meeting(from, to);
    const auto &r = out.records;
    out.accesses = recordBoxes(r.accesses, r.firstRow[static_cast<std::size_t>(DebugKind::Accesses)], v, minWidth);
    out.memory = recordBoxes(r.memory, r.firstRow[static_cast<std::size_t>(DebugKind::Memory)], v, minWidth);
    out.core = recordBoxes(r.core, r.firstRow[static_cast<std::size_t>(DebugKind::Core)], v, minWidth);
    out.packets = recordBoxes(r.packets, r.firstRow[static_cast<std::size_t>(DebugKind::Packets)], v, minWidth);
    out.events = recordBoxes(r.events, r.firstRow[static_cast<std::size_t>(DebugKind::Events)], v, minWidth);
    return out;
}

QString hexWord(std::uint32_t value)
{
    std::string out;
    analyzer::appendFixedHex(out, value, 8);
    return QString::fromStdString(out);
}

QString registerText(const analyzer::DebugAccess &access)
{
    if (access.reg)
        return QString::fromLatin1(access.reg);
    std::string out;
    analyzer::appendFixedHex(out, static_cast<unsigned>(access.address), 2);
    return QString::fromStdString(out);
}

QString accessLabel(const analyzer::DebugAccess &access)
{
    QString port = QStringLiteral("DP");
    // A negative apIndex shows as "AP?", so that it is not mistaken for AP0.
    if (access.ap)
        port = access.apIndex >= 0 ? QStringLiteral("AP%1").arg(access.apIndex) : QStringLiteral("AP?");
    const QString value = access.valueKnown ? hexWord(access.value) : QStringLiteral("?");
    // Filling all four places in one arg call keeps a percent sign in one value from being taken
    // as a place for the next.
    QString text = QStringLiteral("%1 %2 %3 = %4").arg(port, access.read ? QStringLiteral("R") : QStringLiteral("W"),
                                                      registerText(access), value);
    if (access.ack != analyzer::DebugAck::Ok)
        text += QLatin1Char(' ') + QString::fromLatin1(analyzer::ackName(access.ack));
    return text;
}

QString memoryLabel(const analyzer::MemTransaction &memory)
{
    QString op = memory.read ? QStringLiteral("R") : QStringLiteral("W");
    // A 32-bit access carries no size; a 16-bit write whose value is not known reads like "W16
    // 0x20000002 = ?".
    if (memory.size != 32)
        op += QString::number(memory.size);
    return QStringLiteral("%1 %2 = %3")
        .arg(op, hexWord(memory.address), memory.valueKnown ? hexWord(memory.value) : QStringLiteral("?"));
}

QString coreLabel(const analyzer::CoreEvent &event)
{
    QString text;
    switch (event.kind) {
    case analyzer::CoreEventKind::ReadRegister:
    case analyzer::CoreEventKind::WriteRegister:
        text = QStringLiteral("%1 %2 = %3")
                   .arg(event.kind == analyzer::CoreEventKind::ReadRegister ? QStringLiteral("R") : QStringLiteral("W"),
                        event.reg ? QString::fromLatin1(event.reg) : QStringLiteral("?"),
                        event.valueKnown ? hexWord(event.value) : QStringLiteral("?"));
        break;
    case analyzer::CoreEventKind::ResetRequest:
        text = QStringLiteral("reset (%1)").arg(QString::fromLatin1(event.reg ? event.reg : "?"));
        break;
    default: text = QString::fromLatin1(analyzer::coreEventName(event.kind)); break;
    }
    return event.ignored ? text + QStringLiteral(" (ignored)") : text;
}

QString packetLabel(const analyzer::SwdPacket &packet)
{
    std::string address;
    analyzer::appendFixedHex(address, static_cast<unsigned>(packet.address), 2);
    QString ack;
    switch (toneOfPacket(packet)) {
    case DebugTone::Ok: ack = QStringLiteral("OK"); break;
    case DebugTone::Wait: ack = QStringLiteral("WAIT"); break;
    case DebugTone::Fault: ack = QStringLiteral("FAULT"); break;
    case DebugTone::NoReply: ack = QStringLiteral("NONE"); break;
    // Tones other than the four above land here; parity gets the blame when the packet carried
    // data and its check failed.
    default: ack = packet.hasData && !packet.parityOk ? QStringLiteral("PARITY") : QStringLiteral("ERROR"); break;
    }
    return QStringLiteral("%1 %2 %3 %4")
        .arg(packet.ap ? QStringLiteral("AP") : QStringLiteral("DP"), packet.read ? QStringLiteral("R") : QStringLiteral("W"),
             QString::fromStdString(address), ack);
}

QString accessDetails(const analyzer::DebugAccess &access)
{
    std::string out;
    analyzer::appendAccessLine(out, access);
    return QString::fromStdString(out);
}

QString memoryDetails(const analyzer::MemTransaction &memory)
{
    std::string out;
    analyzer::appendMemoryLine(out, memory);
    return QString::fromStdString(out);
}

QString coreDetails(const analyzer::CoreEvent &event)
{
    std::string out;
    analyzer::appendCoreLine(out, event);
    return QString::fromStdString(out);
}

QString packetDetails(const analyzer::SwdPacket &packet)
{
    QString text = QStringLiteral("[SWD] %1").arg(packetLabel(packet));
    // The label leaves out the data word, so it is added here; a word with bad parity is still
    // shown, but marked.
    if (packet.hasData)
        text += QStringLiteral(" data %1%2").arg(hexWord(packet.data), packet.parityOk ? QString() : QStringLiteral(" (bad parity)"));
    return text + QStringLiteral(" samples %1-%2").arg(packet.first).arg(packet.last);
}

QString eventDetails(const analyzer::SwdEvent &event)
{
    std::string out;
    analyzer::appendSwdEventLine(out, event);
    return QString::fromStdString(out);
}

} // namespace kx::view
