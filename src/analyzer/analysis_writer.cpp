/*
 * Turns JTAG decoder events into text, JSONL or CSV lines and learns the scan chain on the way. A
 * reset arms m_afterReset, so a DR scan that comes next is read as the chain, and the IR scan
 * after that is fitted to its devices to find their IR lengths. Later scans are split per device
 * by m_chain. A scan's own line goes out first, then what was learnt from it, and the device
 * listener gets the split last. A change of the chain's devices raises m_chainVersion, by which
 * the cached texts know they are stale.
 */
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
constexpr int kIdcodeBits = 32;
// When the memo is full, further instructions are split and formatted afresh each time; nothing is
// dropped until the chain changes.
constexpr std::size_t kIrMemoLimit = 256; // instructions remembered per chain
constexpr char kUnsureChain[] = " (unsure: the capture is under-sampled)";

// This must match the start that appendJsonIdcode() writes, byte for byte: its records are
// searched for this text and cut by its length.
constexpr char kJsonIdcodeStart[] = "{\"type\":\"idcode\",\"scan\":";
constexpr char kJsonChainStart[] = "{\"type\":\"chain\",\"scan\":";
constexpr char kJsonIrLengthsStart[] = "{\"type\":\"ir_lengths\",\"scan\":";

// Rounds up to whole words: 0 bits take 0 words, 64 take 1 and 65 take 2.
std::size_t wordsOf(std::int64_t bits) { return static_cast<std::size_t>((bits + 63) / 64); }

bool sameWords(const std::vector<std::uint64_t> &kept, const std::uint64_t *words, std::int64_t bits)
{
    // The size is compared first, so std::equal() reads no more of words than the scan has. Whole
    // words are compared, the unused high bits of the last one too.
    return kept.size() == wordsOf(bits) && std::equal(kept.begin(), kept.end(), words);
}
} // namespace

// The sink's buffer and its limit are asked for once, here, so the sink must keep the same string
// for as long as the writer lives.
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
        // The 24 spare bytes hold the index: a 64-bit decimal takes at most 20 characters, its
        // sign included.
        LineRoom room(t, start.size() + rest.size() + 24);
        room.put(start);
        // With marks, no number is written, only the place where it belongs. The mark must be
        // taken between the two puts, when the room ends right after the start.
        if (m_marks)
            m_marks->push_back({room.offsetIn(t), index});
        else
            room.number(index);
        room.put(rest);
    });
}

// Copies the stretch before each mark, then writes the number. The marks must be in rising order,
// as mark.at - done is unsigned, and lines must not lie in out, which may move when it grows. For
// the 9 characters {"scan":} with a mark at 8, index 2 and offset 40, it writes {"scan":42} and
// returns 11.
std::size_t resolveScanIndices(std::string &out, std::string_view lines,
                               const std::vector<ScanIndexMark> &marks, std::int64_t offset)
{
    // Each number may take 20 characters, and the room is made once.
    const std::size_t most = lines.size() + 20 * marks.size();
    // A reused out keeps its larger size, so the caller must go by the returned length and not by
    // out.size().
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
    // The tail after the last mark; without marks this is the whole of lines.
    std::memcpy(at, lines.data() + done, lines.size() - done);
    return static_cast<std::size_t>(at - start) + (lines.size() - done);
}

void AnalysisWriter::writeHeader(std::string_view title, std::int64_t samples, std::int64_t edges)
{
    if (m_format == OutputFormat::Text)
        put(LineKind::Header, [&](std::string &t) { appendHeaderLine(t, title, samples, edges); });
    else if (m_format == OutputFormat::Csv)
        put(LineKind::Header, [&](std::string &t) { appendCsvHeader(t); });
    // Takes the findings as they stand now, so setFindings() has to come first. In CSV this writes
    // nothing.
    writeFindings(m_findings);
}

void AnalysisWriter::writeFindings(const CaptureFindings &findings)
{
    const auto warn = [&](std::string_view kind, std::int64_t sample, std::int64_t count) {
        putTextOrJson(
            LineKind::Warning, [&](std::string &t) { appendWarningLine(t, kind, sample, count); },
            [&](std::string &t) { appendJsonWarning(t, kind, sample, count); });
    };
    if (findings.cjtag())
        warn(kWarningCjtag, findings.firstEscape, findings.cjtagEscapes);
    if (findings.undersampled > 0)
        warn(kWarningUndersampled, findings.firstUndersampled, findings.undersampled);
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

void AnalysisWriter::setGivenChain(const std::vector<int> &irLengths)
{
    m_chain.setGivenIrLengths(irLengths);
    // While no scan has followed the reset, the new devices must be put in their reset state too:
    // onReset() could only do that for the devices known then.
    if (m_afterReset)
        m_chain.reset();
    ++m_chainVersion;
}

void AnalysisWriter::takeChainCarry(const ChainCarry &carry, bool betweenScans)
{
    // The fit still owed is carried over in both cases, so an IR scan at the start of this part
    // can settle it.
    m_chainDevices = carry.pendingFit;
    if (betweenScans) {
        m_chain.adopt(carry.taps, carry.given, carry.instructions);
        m_afterReset = false;
        ++m_chainVersion;
        return;
    }
    m_chain.adopt(carry.taps, carry.given);
    if (m_afterReset)
        m_chain.reset();
    ++m_chainVersion;
}

void AnalysisWriter::resumeChain(const ChainPoint &point)
{
    m_chain = point.chain;
    m_afterReset = point.afterReset;
    m_chainDevices = point.pendingFit;
    // The version goes up even though the chain goes back: a point holds no version, and texts
    // cached for the chain just replaced must not be used for this one.
    ++m_chainVersion;
}

// The split must come from m_chain as it stands, since irSlicesMemo() splits the scan again with
// that same chain. A split without slices gives the scan as a whole.
void AnalysisWriter::putScan(const ScanView &scan, const DeviceScan &split)
{
    const LineKind kind = scan.complete ? LineKind::Scan : LineKind::Unfinished;
    switch (m_format) {
    case OutputFormat::Text:
        put(kind, [&](std::string &t) {
            if (!scan.complete) {
                // The return leaves only the lambda: put() still ends the line and hands it on.
                appendUnfinishedLine(t, scan, pieces());
                return;
            }
            appendScanLine(t, scan, pieces());
            if (split.sliceCount == 0)
                return;
            if (const std::string *memo = irSlicesMemo(scan))
                t += *memo;
            else
                appendTapSlices(t, split, m_sliceTdi, m_sliceTdo, pieces());
        });
        break;
    case OutputFormat::Jsonl:
        put(kind, [&](std::string &t) {
            if (split.sliceCount == 0) {
                appendJsonScan(t, scan, pieces());
                return;
            }
            const std::string *memo = irSlicesMemo(scan);
            if (!memo) {
                appendJsonScan(t, split, m_sliceTdi, m_sliceTdo, pieces());
                return;
            }
            appendJsonScan(t, scan, pieces());
            t.pop_back(); // the closing brace: the memo's taps end the record
            t += *memo;
        });
        break;
    case OutputFormat::Csv:
        // CSV rows are made from the scan alone; the split is not used.
        put(kind, [&](std::string &t) { appendCsvScan(t, scan, pieces()); });
        break;
    }
}

// A host loads the same few instructions again and again: each IR scan's
// per-device part is made once for its bits while the chain stays the same.
const std::string *AnalysisWriter::irSlicesMemo(const ScanView &scan)
{
    // Up to 64 bits the whole of TDI fits in one word of the key. Longer scans get null, and the
    // caller formats their slices itself.
    if (scan.kind != ScanKind::IR || scan.bits > 64)
        return nullptr;
    // An empty scan may have no word to read, so tdi[0] is not touched for it.
    const std::uint64_t bits = scan.bits == 0 ? 0 : scan.tdi[0];
    // The kept texts hold for one set of devices only, so a new version empties the memo.
    if (m_irMemoVersion != m_chainVersion) {
        m_irMemo.clear();
        m_irMemoVersion = m_chainVersion;
    }
    // The length is part of the key because equal words can be different scans: 4 bits of 0x2 and
    // 5 bits of 0x2 fall on the devices differently.
    const auto key = std::make_pair(scan.bits, bits);
    if (const auto found = m_irMemo.find(key); found != m_irMemo.end())
        return &found->second;
    if (m_irMemo.size() >= kIrMemoLimit)
        return nullptr;
    const DeviceScan split = m_chain.split(scan); // the same split again: it sets what it set
    std::string text;
    if (m_format == OutputFormat::Text) {
        appendTapSlices(text, split, m_sliceTdi, m_sliceTdo);
    } else {
        std::string record;
        appendJsonScan(record, split, m_sliceTdi, m_sliceTdo);
        // Keeps the end of the record from its taps on, with the closing brace. putScan() takes
        // the brace off the plain record and appends this, so the two join into one object.
        text = record.substr(record.rfind(",\"taps\":["));
    }
    // The pointer stays good while other entries are added, as std::map does not move its nodes;
    // clearing the memo ends it.
    return &m_irMemo.emplace(key, std::move(text)).first->second;
}

void AnalysisWriter::onScan(const ScanView &scan)
{
    // Complete and unfinished scans share this count, so the index is the record's place among
    // both, from 0.
    const std::int64_t index = m_scanRecords++;
    // Read before the flag is cleared below. An IR scan clears it too, so a DR scan after that one
    // is not taken for a chain read.
    const bool chainRead = scan.kind == ScanKind::DR && m_afterReset;
    m_afterReset = false;
    // Split with the chain as known before this scan, so the scan's own line shows nothing that is
    // learnt from it afterwards.
    DeviceScan split = m_chain.split(scan);
    putScan(scan, split);
    if (chainRead) {
        readChainOf(scan, index);
    } else if (scan.kind == ScanKind::IR) {
        // Must be noted before the fit, which may itself make the lengths known; the test further
        // down looks for that change.
        const bool lengthsKnown = m_chain.known();
        // A fit owed to a chain read reports its result in any case. Without one, a scan is only
        // tried quietly while lengths are missing.
        if (m_chainDevices > 0)
            fitIrLengths(scan, index, false);
        else if (!lengthsKnown && !m_chain.taps().empty())
            fitIrLengths(scan, index, true);
        // Lengths learnt from this very scan tell what it loaded.
        if (!lengthsKnown && m_chain.known())
            split = m_chain.split(scan);
    } else {
        putIdcodeReads(split, index);
    }
    if (m_deviceListener)
        m_deviceListener->onDeviceScan(split);
}

// Takes an index but leaves the chain and m_afterReset alone, so an unfinished scan after a reset
// does not use up the chain read. The device listener is not told.
void AnalysisWriter::onUnfinished(const ScanView &scan)
{
    ++m_scanRecords;
    DeviceScan none;
    none.scan = &scan;
    putScan(scan, none);
}

// A DR scan under an instruction that gives a device's IDCODE reads it as
// the chain read after reset does.
void AnalysisWriter::putIdcodeReads(const DeviceScan &split, std::int64_t index)
{
    for (std::size_t i = 0; i < split.sliceCount; ++i) {
        const TapSlice &slice = split.slices[i];
        // A slice of another length does not hold exactly one whole IDCODE, so it is passed over.
        if (!slice.returnsIdcode || slice.bits != kIdcodeBits)
            continue;
        ChainDevice device;
        device.hasIdcode = true;
        device.idcode = decodeIdcode(static_cast<std::uint32_t>(split.tdoBits(slice, 0, kIdcodeBits)));
        if (m_format == OutputFormat::Text)
            put(LineKind::Idcode, [&](std::string &t) { appendIdcodeLine(t, slice.device, device); });
        else if (m_format == OutputFormat::Jsonl)
            put(LineKind::Idcode, [&](std::string &t) {
                if (m_marks) {
                    // The index is written once the parts before are counted.
                    appendJsonIdcode(t, 0, slice.device, device.idcode);
                    // Here t is the sink's buffer and may hold earlier records, so the search runs
                    // from the end to find the one just added.
                    const std::size_t start = t.rfind(kJsonIdcodeStart);
                    t.erase(start + std::string_view(kJsonIdcodeStart).size(), 1);
                    m_marks->push_back({start + std::string_view(kJsonIdcodeStart).size(), index});
                } else {
                    appendJsonIdcode(t, index, slice.device, device.idcode);
                }
            });
    }
}

const std::string &AnalysisWriter::tapsText()
{
    // The kept version starts at -1 and the chain's at 0, so the first call builds the text. The
    // reference returned is good until a call after the next chain change.
    if (m_tapsVersion != m_chainVersion) {
        m_tapsVersion = m_chainVersion;
        m_tapsText.clear();
        appendJsonTaps(m_tapsText, m_chain);
    }
    return m_tapsText;
}

// OpenOCD's declarations of the devices, nearest TDO first, once the chain
// is known: text only (jsonl has them in the chain's taps).
void AnalysisWriter::putOpenOcdLines()
{
    if (m_format != OutputFormat::Text || !m_chain.known())
        return;
    // A host reads the same chain after every reset: the lines are made
    // once for each version of the chain.
    if (m_openOcdVersion != m_chainVersion) {
        m_openOcdVersion = m_chainVersion;
        const std::vector<ChainTap> &taps = m_chain.taps();
        m_openOcdLines.assign(taps.size(), std::string());
        for (std::size_t d = 0; d < taps.size(); ++d)
            appendOpenOcdLine(m_openOcdLines[d], static_cast<int>(d), taps[d]);
    }
    // The lines are cached, but they are written again at each call.
    for (const std::string &line : m_openOcdLines)
        put(LineKind::Chain, [&](std::string &t) { t += line; });
}

namespace {
// A memo's words: the scan's, or none (bits -1, so no later scan matches)
// for a scan too long to keep.
void forgetWordsUnless(bool keep, std::int64_t &bits, std::vector<std::uint64_t> &tdi,
                       std::vector<std::uint64_t> &tdo, const ScanView &scan)
{
    if (!keep) {
        bits = -1;
        // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
        std::vector<std::uint64_t>().swap(tdi);
        std::vector<std::uint64_t>().swap(tdo);
        return;
    }
    bits = scan.bits;
    tdi.assign(scan.tdi, scan.tdi + wordsOf(scan.bits));
    tdo.assign(scan.tdo, scan.tdo + wordsOf(scan.bits));
}
} // namespace

void AnalysisWriter::readChainOf(const ScanView &scan, std::int64_t index)
{
    ChainMemo &memo = m_chainMemo;
    // A spilled scan is read once and kept by no memo: a copy of its words
    // would be the memory its spill file saves.
    const bool spilled = scan.spill != nullptr;
    // The tests run from cheap to dear: a spilled scan or another length settles it before words
    // are compared. The initial length of -1 matches no scan.
    if (spilled || memo.bits != scan.bits || !sameWords(memo.tdo, scan.tdo, scan.bits) ||
        !sameWords(memo.tdi, scan.tdi, scan.bits)) {
        // For a spilled scan the reading below still lands in the memo and is used for this call,
        // but the length of -1 makes the next scan be read anew.
        forgetWordsUnless(!spilled, memo.bits, memo.tdi, memo.tdo, scan);
        memo.chain = readChain(scan.tdi, scan.tdo, scan.bits, scan.spill);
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
                // The extra 1 is the single digit of the index 0 passed above. What remains starts
                // right after the number, as putIndexed() wants its rest.
                line.erase(0, std::string_view(kJsonIdcodeStart).size() + 1);
            }
            // In JSONL a device without an IDCODE adds an empty string, which keeps the positions
            // here equal to the device numbers.
            memo.idcodeLines.push_back(std::move(line));
        }
    }
    const ChainInfo &chain = memo.chain;
    // A scan after reset that ends inside an IDCODE, or before any device,
    // was written for something else than reading the chain.
    if (chain.cutShort || chain.devices.empty())
        return;
    // Leaves a fit owed, which the next IR scan settles in fitIrLengths(), even when the chain is
    // the same as before.
    m_chainDevices = static_cast<int>(chain.devices.size());
    // Only a read that the model takes as a change raises the version, so the same chain read
    // again keeps its cached texts. The reset state is right for the new devices because no scan
    // came between the reset and this one.
    if (m_chain.takeChainRead(chain)) {
        m_chain.reset();
        ++m_chainVersion;
    }
    // CSV has no chain lines, but the model above still had to learn the devices.
    if (m_format == OutputFormat::Csv)
        return;
    // The mark is added while writing and kept out of the memo, whose lines depend on the scan's
    // bits alone.
    const bool unsure = m_findings.undersampled > 0;
    if (m_format == OutputFormat::Text) {
        put(LineKind::Chain, [&](std::string &t) {
            t += memo.chainLine;
            if (unsure)
                t += kUnsureChain;
        });
        for (const std::string &line : memo.idcodeLines)
            put(LineKind::Idcode, [&](std::string &t) { t += line; });
        putOpenOcdLines();
        return;
    }
    // Must come after the model took the read, so that the record shows the chain as it now
    // stands.
    const std::string &taps = tapsText();
    put(LineKind::Chain, [&](std::string &t) {
        LineRoom room(t, std::string_view(kJsonChainStart).size() + memo.chainLine.size() + taps.size() + 24);
        room.put(kJsonChainStart);
        if (m_marks)
            m_marks->push_back({room.offsetIn(t), index});
        else
            room.number(index);
        // Leaves off the closing brace of the kept text, so that the taps and the unsure mark go
        // inside the same object.
        room.put(std::string_view(memo.chainLine).substr(0, memo.chainLine.size() - 1));
        room.put(',');
        room.put(taps);
        if (unsure)
            room.put(",\"unsure\":true");
        room.put('}');
    });
    for (std::size_t d = 0; d < chain.devices.size(); ++d)
        if (chain.devices[d].hasIdcode)
            putIndexed(LineKind::Idcode, kJsonIdcodeStart, index, memo.idcodeLines[d]);
}

// An IR scan after a chain read: its TDO shows each IR's captured ...01.
// Quiet: a later IR scan, tried while the lengths are not known, which
// speaks only when it fits one set of lengths.
void AnalysisWriter::fitIrLengths(const ScanView &scan, std::int64_t index, bool quiet)
{
    FitMemo &memo = m_fitMemo;
    const int devices = static_cast<int>(m_chain.taps().size());
    // The devices of the last chain read can differ in number from those in the model; a quiet try
    // goes by the model.
    const int fitDevices = quiet ? devices : m_chainDevices;
    // The lengths the known parts have hold the fit.
    std::vector<int> fixed(static_cast<std::size_t>(std::max(fitDevices, 0)), 0);
    // Known lengths are matched by position, which makes sense only when both counts agree.
    // Otherwise the zeros stay and hold no device to a length.
    if (fitDevices == devices)
        for (int d = 0; d < devices; ++d)
            fixed[static_cast<std::size_t>(d)] = m_chain.taps()[static_cast<std::size_t>(d)].irLength;
    const bool spilled = scan.spill != nullptr;
    // The same bits can fit differently for another number of devices or other fixed lengths, so
    // these belong to the memo's key as well.
    if (spilled || memo.bits != scan.bits || memo.devices != fitDevices || memo.fixed != fixed ||
        !sameWords(memo.tdo, scan.tdo, scan.bits) || !sameWords(memo.tdi, scan.tdi, scan.bits)) {
        memo.devices = fitDevices;
        memo.fixed = fixed;
        forgetWordsUnless(!spilled, memo.bits, memo.tdi, memo.tdo, scan);
        memo.fits = irLengthsOfCheck(scan.tdi, scan.tdo, scan.bits, fixed, kMaxIrFits, &memo.more);
        memo.line.clear();
        if (m_format == OutputFormat::Text)
            appendIrLengthsLine(memo.line, memo.fits, memo.more);
        else if (m_format == OutputFormat::Jsonl)
            appendJsonIrLengthsRest(memo.line, memo.fits, memo.more);
    }
    // The owed fit is done with, whether it succeeded or not. If lengths are still missing, later
    // IR scans are tried quietly.
    m_chainDevices = 0;
    // If both 4,5 and 5,4 fit, the scan does not tell which is right: the fits may be reported,
    // but none is learnt.
    const bool unique = memo.fits.size() == 1 && !memo.more;
    // The lengths must also be new, and for as many devices as the model holds, since they are
    // handed over by position.
    const bool learnt = unique && !m_chain.known() && fitDevices == devices;
    if (quiet && !learnt)
        return;
    if (learnt) {
        m_chain.takeIrLengths(memo.fits.front());
        // Gives the devices a defined state under their new lengths. onScan() then splits this
        // same scan again, which sets the instructions it loaded.
        m_chain.reset();
        ++m_chainVersion;
    }
    if (m_format == OutputFormat::Text) {
        put(LineKind::Chain, [&](std::string &t) { t += memo.line; });
        if (learnt)
            putOpenOcdLines();
    } else if (m_format == OutputFormat::Jsonl) {
        if (!learnt || !m_chain.known()) {
            putIndexed(LineKind::Chain, kJsonIrLengthsStart, index, memo.line);
            return;
        }
        // The closing brace is dropped and put back after the taps. The memo's line stays as it
        // was, since it may serve a later scan.
        std::string rest = memo.line.substr(0, memo.line.size() - 1);
        rest += ',';
        rest += tapsText();
        rest += '}';
        putIndexed(LineKind::Chain, kJsonIrLengthsStart, index, rest);
    }
}

void AnalysisWriter::onReset(std::int64_t sample)
{
    // m_chainDevices is left alone, so a fit still owed outlasts the reset. The listener hears of
    // the reset before the text line is written.
    m_afterReset = true;
    m_chain.reset();
    if (m_deviceListener)
        m_deviceListener->onDeviceReset(sample);
    if (m_format == OutputFormat::Text)
        put(LineKind::Reset, [&](std::string &t) { appendResetLine(t, sample); });
}

// jsonl's reset record spans the stay, so it is written when the stay ends.
void AnalysisWriter::onResetEnd(std::int64_t first, std::int64_t last)
{
    if (m_format == OutputFormat::Jsonl)
        put(LineKind::Reset, [&](std::string &t) { appendJsonReset(t, first, last); });
}

void AnalysisWriter::onStateAssumed(std::int64_t sample, int state)
{
    putTextOrJson(
        LineKind::Assumed, [&](std::string &t) { appendAssumedLine(t, sample, state); },
        [&](std::string &t) { appendJsonAssumed(t, sample, state); });
}

void AnalysisWriter::onTrst(std::int64_t sample)
{
    // Only reports the signal; the chain's reset state is set in onReset().
    putTextOrJson(
        LineKind::Signal, [&](std::string &t) { appendTrstLine(t, sample); },
        [&](std::string &t) { appendJsonTrst(t, sample); });
}

void AnalysisWriter::onSrst(std::int64_t sample, bool asserted)
{
    putTextOrJson(
        LineKind::Signal, [&](std::string &t) { appendSrstLine(t, sample, asserted); },
        [&](std::string &t) { appendJsonSrst(t, sample, asserted); });
}

void AnalysisWriter::onStateKnown(std::int64_t sample, int state)
{
    // Sets the flag anew instead of adding to it: a state other than Test-Logic-Reset, or one
    // known at sample 0, cancels a chain read that was awaited.
    m_afterReset = sample != 0 && state == tap::TestLogicReset;
    if (m_afterReset)
        m_chain.reset();
    if (m_format == OutputFormat::Text)
        put(LineKind::Unknown, [&](std::string &t) { appendUnknownLine(t, sample); });
    else if (m_format == OutputFormat::Jsonl)
        put(LineKind::Unknown, [&](std::string &t) { appendJsonUnknown(t, sample); });
}

void AnalysisWriter::onGap(std::int64_t sample)
{
    // Scans may have gone by unseen in the gap, so the next DR scan cannot count as the first
    // after a reset, nor the next IR scan as the one after a chain read.
    m_afterReset = false;
    m_chainDevices = 0;
    // The version is not raised here, so the texts cached for the devices stay in use.
    m_chain.forgetState();
    if (m_format == OutputFormat::Text)
        put(LineKind::Gap, [&](std::string &t) { appendGapLine(t, sample); });
    else if (m_format == OutputFormat::Jsonl)
        put(LineKind::Gap, [&](std::string &t) { appendJsonGap(t, sample); });
}

} // namespace kx::analyzer
