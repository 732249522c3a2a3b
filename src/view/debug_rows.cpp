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
// A column's tone looks at this many of its records at most.
constexpr std::size_t kTonesPerColumn = 16;

DebugTone worse(DebugTone a, DebugTone b)
{
    if (a == b)
        return a;
    // A fault or an error in a run must show; otherwise the run is mixed.
    for (const DebugTone t : {DebugTone::Error, DebugTone::Fault, DebugTone::NoReply, DebugTone::Wait})
        if (a == t || b == t)
            return t;
    return DebugTone::Mixed;
}

template <typename Record, typename ToneOf>
std::vector<DebugBox> boxesOf(const std::vector<Record> &records, DebugIndex::Span span, const Viewport &v,
                              double minWidth, ToneOf toneOf)
{
    std::vector<DebugBox> boxes;
    const std::size_t count = span.second - span.first;
    if (count == 0)
        return boxes;
    if (static_cast<double>(count) <= kRecordsPerColumnByRecord * std::max(1, v.width)) {
        for (std::size_t i = span.first; i < span.second; ++i) {
            const Record &r = records[i];
            DebugBox box{v.sampleToX(static_cast<double>(r.first - 1)), v.sampleToX(static_cast<double>(r.last)),
                         toneOf(r), i, false};
            if (!boxes.empty()) {
                DebugBox &before = boxes.back();
                const bool narrow = box.x1 - box.x0 < minWidth || before.x1 - before.x0 < minWidth;
                if (narrow && box.x0 <= before.x1 + minWidth) {
                    before.x1 = std::max(before.x1, std::max(box.x1, before.x0 + minWidth));
                    before.tone = worse(before.tone, box.tone);
                    before.merged = true;
                    continue;
                }
            }
            boxes.push_back(box);
        }
        return boxes;
    }
    // Far out: what each column holds, found by its first sample.
    const auto byFirst = [](const Record &r, std::int64_t sample) { return r.first < sample; };
    auto it = records.begin() + static_cast<std::ptrdiff_t>(span.first);
    const auto end = records.begin() + static_cast<std::ptrdiff_t>(span.second);
    for (int x = 0; x < v.width && it != end; ++x) {
        const auto columnEnd = static_cast<std::int64_t>(std::floor(v.xToSample(x + 1)));
        const auto next = std::lower_bound(it, end, columnEnd + 1, byFirst);
        if (next == it)
            continue;
        DebugTone tone = toneOf(*it);
        std::size_t looked = 1;
        for (auto r = it + 1; r != next && looked < kTonesPerColumn; ++r, ++looked)
            tone = worse(tone, toneOf(*r));
        const auto index = static_cast<std::size_t>(it - records.begin());
        if (!boxes.empty() && boxes.back().x1 >= x && boxes.back().tone == tone)
            boxes.back().x1 = x + 1;
        else
            boxes.push_back({static_cast<double>(x), static_cast<double>(x + 1), tone, index, true});
        it = next;
    }
    return boxes;
}

} // namespace

DebugTone toneOfAck(analyzer::DebugAck ack)
{
    switch (ack) {
    case analyzer::DebugAck::Ok: return DebugTone::Ok;
    case analyzer::DebugAck::Wait: return DebugTone::Wait;
    case analyzer::DebugAck::Fault: return DebugTone::Fault;
    case analyzer::DebugAck::None: return DebugTone::NoReply;
    case analyzer::DebugAck::ProtocolError: break;
    }
    return DebugTone::Error;
}

DebugTone toneOfPacket(const analyzer::SwdPacket &packet)
{
    if (packet.hasData && !packet.parityOk)
        return DebugTone::Error;
    switch (packet.ackBits) {
    case 0b001: return DebugTone::Ok;
    case 0b010: return DebugTone::Wait;
    case 0b100: return DebugTone::Fault;
    case 0b111: return DebugTone::NoReply;
    default: break;
    }
    return DebugTone::Error;
}

std::vector<DebugBox> accessBoxes(const DebugIndex &index, const Viewport &v, double minWidth)
{
    const auto from = static_cast<std::int64_t>(std::floor(std::max(0.0, v.left)));
    const auto to = static_cast<std::int64_t>(std::ceil(v.right())) + 1;
    return boxesOf(index.accesses(), index.accessesMeeting(from, to), v, minWidth,
                   [](const analyzer::DebugAccess &a) { return a.parityError ? DebugTone::Error : toneOfAck(a.ack); });
}

std::vector<DebugBox> memoryBoxes(const DebugIndex &index, const Viewport &v, double minWidth)
{
    const auto from = static_cast<std::int64_t>(std::floor(std::max(0.0, v.left)));
    const auto to = static_cast<std::int64_t>(std::ceil(v.right())) + 1;
    return boxesOf(index.memory(), index.memoryMeeting(from, to), v, minWidth,
                   [](const analyzer::MemTransaction &m) { return m.read ? DebugTone::Read : DebugTone::Write; });
}

std::vector<DebugBox> packetBoxes(const DebugIndex &index, const Viewport &v, double minWidth)
{
    const auto from = static_cast<std::int64_t>(std::floor(std::max(0.0, v.left)));
    const auto to = static_cast<std::int64_t>(std::ceil(v.right())) + 1;
    return boxesOf(index.packets(), index.packetsMeeting(from, to), v, minWidth, toneOfPacket);
}

std::vector<DebugBox> eventBoxes(const DebugIndex &index, const Viewport &v, double minWidth)
{
    const auto from = static_cast<std::int64_t>(std::floor(std::max(0.0, v.left)));
    const auto to = static_cast<std::int64_t>(std::ceil(v.right())) + 1;
    return boxesOf(index.events(), index.eventsMeeting(from, to), v, minWidth, [](const analyzer::SwdEvent &e) {
        return e.kind == analyzer::SwdEventKind::ParityError || e.kind == analyzer::SwdEventKind::ProtocolError
                   ? DebugTone::Error
                   : DebugTone::Event;
    });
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
    if (access.ap)
        port = access.apIndex >= 0 ? QStringLiteral("AP%1").arg(access.apIndex) : QStringLiteral("AP?");
    const QString value = access.valueKnown ? hexWord(access.value) : QStringLiteral("?");
    QString text = QStringLiteral("%1 %2 %3 = %4").arg(port, access.read ? QStringLiteral("R") : QStringLiteral("W"),
                                                      registerText(access), value);
    if (access.ack != analyzer::DebugAck::Ok)
        text += QLatin1Char(' ') + QString::fromLatin1(analyzer::ackName(access.ack));
    return text;
}

QString memoryLabel(const analyzer::MemTransaction &memory)
{
    QString op = memory.read ? QStringLiteral("R") : QStringLiteral("W");
    if (memory.size != 32)
        op += QString::number(memory.size);
    return QStringLiteral("%1 %2 = %3")
        .arg(op, hexWord(memory.address), memory.valueKnown ? hexWord(memory.value) : QStringLiteral("?"));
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

QString packetDetails(const analyzer::SwdPacket &packet)
{
    QString text = QStringLiteral("[SWD] %1").arg(packetLabel(packet));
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
