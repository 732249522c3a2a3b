#include "analysis_writer.h"

#include "record_lines.h"
#include "scan_lines.h"
#include "tap/tap_table.h"

#include <algorithm>
#include <cstring>

namespace kx::analyzer {

namespace {
// A chain read gives at most this many IR length fits; more are only said to exist.
constexpr std::size_t kMaxIrFits = 4;

constexpr char kJsonIdcodeStart[] = "{\"type\":\"idcode\",\"scan\":";
constexpr char kJsonChainStart[] = "{\"type\":\"chain\",\"scan\":";
constexpr char kJsonIrLengthsStart[] = "{\"type\":\"ir_lengths\",\"scan\":";

std::size_t wordsOf(std::int64_t bits) { return static_cast<std::size_t>((bits + 63) / 64); }

bool sameWords(const std::vector<std::uint64_t> &kept, const std::uint64_t *words, std::int64_t bits)
{
    return kept.size() == wordsOf(bits) && std::equal(kept.begin(), kept.end(), words);
}
} // namespace

AnalysisWriter::AnalysisWriter(LineSink &sink, OutputFormat format, bool startsInReset)
    : m_sink(sink), m_direct(sink.lineBuffer()), m_directLimit(sink.bufferLimit()), m_format(format),
      m_afterReset(startsInReset)
{
}

// A record that names its scan: a fixed start, the index, the memo's rest.
void AnalysisWriter::putIndexed(LineKind kind, std::string_view start, std::int64_t index,
                                std::string_view rest)
{
    put(kind, [&](std::string &t) {
        LineRoom room(t, start.size() + rest.size() + 24);
        room.put(start);
        if (m_marks)
            m_marks->push_back({room.offsetIn(t), index});
        else
            room.number(index);
        room.put(rest);
    });
}

std::size_t resolveScanIndices(std::string &out, std::string_view lines,
                               const std::vector<ScanIndexMark> &marks, std::int64_t offset)
{
    // Each number may take 20 characters, and the room is made once.
    const std::size_t most = lines.size() + 20 * marks.size();
    if (out.size() < most)
        out.resize(most);
    char *const start = out.data();
    char *at = start;
    std::size_t done = 0;
    for (const ScanIndexMark &mark : marks) {
        std::memcpy(at, lines.data() + done, mark.at - done);
        at = writeDecimal(at + (mark.at - done), mark.index + offset);
        done = mark.at;
    }
    std::memcpy(at, lines.data() + done, lines.size() - done);
    return static_cast<std::size_t>(at - start) + (lines.size() - done);
}

void AnalysisWriter::writeHeader(std::string_view title, std::int64_t samples, std::int64_t edges)
{
    if (m_format == OutputFormat::Text)
        put(LineKind::Header, [&](std::string &t) { appendHeaderLine(t, title, samples, edges); });
    else if (m_format == OutputFormat::Csv)
        put(LineKind::Header, [&](std::string &t) { appendCsvHeader(t); });
}

void AnalysisWriter::writeSummary(const AnalysisTotals &totals)
{
    if (m_format == OutputFormat::Text)
        put(LineKind::Summary, [&](std::string &t) {
            appendSummaryLine(t, {totals.irScans, totals.drScans, totals.resets});
        });
    else if (m_format == OutputFormat::Jsonl)
        put(LineKind::Summary, [&](std::string &t) { appendJsonSummary(t, totals); });
}

void AnalysisWriter::onStateChange(std::int64_t sample, int state)
{
    if (m_format == OutputFormat::Text)
        put(LineKind::State, [&](std::string &t) { appendStateLine(t, sample, state); });
    else if (m_format == OutputFormat::Jsonl)
        put(LineKind::State, [&](std::string &t) { appendJsonState(t, sample, state); });
}

void AnalysisWriter::putScan(const ScanView &scan)
{
    const LineKind kind = scan.complete ? LineKind::Scan : LineKind::Unfinished;
    switch (m_format) {
    case OutputFormat::Text:
        put(kind, [&](std::string &t) {
            if (scan.complete)
                appendScanLine(t, scan, pieces());
            else
                appendUnfinishedLine(t, scan, pieces());
        });
        break;
    case OutputFormat::Jsonl:
        put(kind, [&](std::string &t) { appendJsonScan(t, scan, pieces()); });
        break;
    case OutputFormat::Csv:
        put(kind, [&](std::string &t) { appendCsvScan(t, scan); });
        break;
    }
}

void AnalysisWriter::onScan(const ScanView &scan)
{
    const std::int64_t index = m_scanRecords++;
    putScan(scan);
    if (scan.kind == ScanKind::DR && m_afterReset)
        readChainOf(scan, index);
    else if (scan.kind == ScanKind::IR && m_chainDevices > 0)
        fitIrLengths(scan, index);
    m_afterReset = false;
}

void AnalysisWriter::onUnfinished(const ScanView &scan)
{
    ++m_scanRecords;
    putScan(scan);
}

void AnalysisWriter::readChainOf(const ScanView &scan, std::int64_t index)
{
    ChainMemo &memo = m_chainMemo;
    if (memo.bits != scan.bits || !sameWords(memo.tdo, scan.tdo, scan.bits) ||
        !sameWords(memo.tdi, scan.tdi, scan.bits)) {
        memo.bits = scan.bits;
        memo.tdi.assign(scan.tdi, scan.tdi + wordsOf(scan.bits));
        memo.tdo.assign(scan.tdo, scan.tdo + wordsOf(scan.bits));
        memo.chain = readChain(scan.tdi, scan.tdo, scan.bits);
        memo.chainLine.clear();
        if (m_format == OutputFormat::Text)
            appendChainLine(memo.chainLine, memo.chain);
        else if (m_format == OutputFormat::Jsonl)
            appendJsonChainRest(memo.chainLine, memo.chain);
        memo.idcodeLines.clear();
        for (std::size_t d = 0; d < memo.chain.devices.size(); ++d) {
            const ChainDevice &device = memo.chain.devices[d];
            std::string line;
            if (m_format == OutputFormat::Text) {
                appendIdcodeLine(line, static_cast<int>(d), device);
            } else if (device.hasIdcode) {
                // The record less its scan number, which comes first.
                appendJsonIdcode(line, 0, static_cast<int>(d), device.idcode);
                line.erase(0, std::string_view(kJsonIdcodeStart).size() + 1);
            }
            memo.idcodeLines.push_back(std::move(line));
        }
    }
    const ChainInfo &chain = memo.chain;
    // A scan after reset that ends inside an IDCODE, or before any device,
    // was written for something else than reading the chain.
    if (chain.cutShort || chain.devices.empty())
        return;
    m_chainDevices = static_cast<int>(chain.devices.size());
    if (m_format == OutputFormat::Csv)
        return;
    if (m_format == OutputFormat::Text) {
        put(LineKind::Chain, [&](std::string &t) { t += memo.chainLine; });
        for (const std::string &line : memo.idcodeLines)
            put(LineKind::Idcode, [&](std::string &t) { t += line; });
        return;
    }
    putIndexed(LineKind::Chain, kJsonChainStart, index, memo.chainLine);
    for (std::size_t d = 0; d < chain.devices.size(); ++d)
        if (chain.devices[d].hasIdcode)
            putIndexed(LineKind::Idcode, kJsonIdcodeStart, index, memo.idcodeLines[d]);
}

// The IR scan after a chain read: its TDO shows each IR's captured ...01.
void AnalysisWriter::fitIrLengths(const ScanView &scan, std::int64_t index)
{
    FitMemo &memo = m_fitMemo;
    if (memo.bits != scan.bits || memo.devices != m_chainDevices || !sameWords(memo.tdo, scan.tdo, scan.bits)) {
        memo.bits = scan.bits;
        memo.devices = m_chainDevices;
        memo.tdo.assign(scan.tdo, scan.tdo + wordsOf(scan.bits));
        memo.fits = irLengthsThatFit(scan.tdo, scan.bits, m_chainDevices, kMaxIrFits, &memo.more);
        memo.line.clear();
        if (m_format == OutputFormat::Text)
            appendIrLengthsLine(memo.line, memo.fits, memo.more);
        else if (m_format == OutputFormat::Jsonl)
            appendJsonIrLengthsRest(memo.line, memo.fits, memo.more);
    }
    m_chainDevices = 0;
    if (m_format == OutputFormat::Text)
        put(LineKind::Chain, [&](std::string &t) { t += memo.line; });
    else if (m_format == OutputFormat::Jsonl)
        putIndexed(LineKind::Chain, kJsonIrLengthsStart, index, memo.line);
}

void AnalysisWriter::onReset(std::int64_t sample)
{
    m_afterReset = true;
    m_chainDevices = 0;
    if (m_format == OutputFormat::Text)
        put(LineKind::Reset, [&](std::string &t) { appendResetLine(t, sample); });
}

// jsonl's reset record spans the stay, so it is written when the stay ends.
void AnalysisWriter::onResetEnd(std::int64_t first, std::int64_t last)
{
    if (m_format == OutputFormat::Jsonl)
        put(LineKind::Reset, [&](std::string &t) { appendJsonReset(t, first, last); });
}

void AnalysisWriter::onStateKnown(std::int64_t sample, int state)
{
    m_afterReset = sample != 0 && state == tap::TestLogicReset;
    if (m_format == OutputFormat::Text)
        put(LineKind::Unknown, [&](std::string &t) { appendUnknownLine(t, sample); });
    else if (m_format == OutputFormat::Jsonl)
        put(LineKind::Unknown, [&](std::string &t) { appendJsonUnknown(t, sample); });
}

void AnalysisWriter::onGap(std::int64_t sample)
{
    m_afterReset = false;
    m_chainDevices = 0;
    if (m_format == OutputFormat::Text)
        put(LineKind::Gap, [&](std::string &t) { appendGapLine(t, sample); });
    else if (m_format == OutputFormat::Jsonl)
        put(LineKind::Gap, [&](std::string &t) { appendJsonGap(t, sample); });
}

} // namespace kx::analyzer
