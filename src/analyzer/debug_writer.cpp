/*
 * Counts the debug records, drops those outside the layer or the sample range, and writes the rest
 * as lines in the chosen format. SWD packets and line resets go on to the attached ADI decoder,
 * whatever is being written. A csv output holds one kind of record, so that its rows fit a single
 * header.
 */
#include "debug_writer.h"

#include "debug_lines.h"
#include "debug_stream.h"

namespace kx::analyzer {

void DebugWriter::writeCsvHeader()
{
    if (m_format != OutputFormat::Csv)
        return;
    if (m_layer == DebugLayer::Mem)
        put([](std::string &out) { appendCsvMemoryHeader(out); });
    else if (m_layer == DebugLayer::Core)
        put([](std::string &out) { appendCsvCoreHeader(out); });
    else
        put([](std::string &out) { appendCsvAccessHeader(out); });
}

void DebugWriter::onAccess(const DebugAccess &access)
{
    // Counted before any filter, so the totals cover records that are not written. With a range of
    // 100-200, an access at 190-210 is counted but gets no line.
    ++m_totals.accesses;
    if (!keeps(DebugLayer::Dap) || (m_format == OutputFormat::Csv && m_layer == DebugLayer::All)
        || !inRange(access.first, access.last))
        return;
    if (m_format == OutputFormat::Text)
        put([&](std::string &out) { appendAccessLine(out, access); });
    else if (m_format == OutputFormat::Jsonl)
        put([&](std::string &out) { appendJsonAccess(out, access); });
    else
        put([&](std::string &out) { appendCsvAccess(out, access); });
}

void DebugWriter::onMemory(const MemTransaction &memory)
{
    ++m_totals.memory;
    // In csv, memory rows are written only when that layer was asked for by name, not under All.
    if (!keeps(DebugLayer::Mem) || (m_format == OutputFormat::Csv && m_layer != DebugLayer::Mem)
        || !inRange(memory.first, memory.last))
        return;
    if (m_format == OutputFormat::Text)
        put([&](std::string &out) { appendMemoryLine(out, memory); });
    else if (m_format == OutputFormat::Jsonl)
        put([&](std::string &out) { appendJsonMemory(out, memory); });
    else
        put([&](std::string &out) { appendCsvMemory(out, memory); });
}

void DebugWriter::onCore(const CoreEvent &event)
{
    ++m_totals.core;
    if (!keeps(DebugLayer::Core) || (m_format == OutputFormat::Csv && m_layer != DebugLayer::Core)
        || !inRange(event.first, event.last))
        return;
    if (m_format == OutputFormat::Text)
        put([&](std::string &out) { appendCoreLine(out, event); });
    else if (m_format == OutputFormat::Jsonl)
        put([&](std::string &out) { appendJsonCore(out, event); });
    else
        put([&](std::string &out) { appendCsvCore(out, event); });
}

void DebugWriter::onSwdEvent(const SwdEvent &event)
{
    ++m_totals.swdEvents;
    // Done before the filters, since the decoder's state must follow the line even when, say, only
    // the memory layer is written.
    if (m_adi && resetsSwdLine(event.kind))
        m_adi->swdLineReset();
    if (!keeps(DebugLayer::Scans) || m_format == OutputFormat::Csv || !inRange(event.first, event.last))
        return;
    if (m_format == OutputFormat::Text)
        put([&](std::string &out) { appendSwdEventLine(out, event); });
    else
        put([&](std::string &out) { appendJsonSwdEvent(out, event); });
}

void DebugWriter::onSwdPacket(const SwdPacket &packet)
{
    // A packet gets no line of its own and is not counted here; without an attached decoder it is
    // dropped.
    if (m_adi)
        m_adi->swdPacket(packet);
}

} // namespace kx::analyzer
