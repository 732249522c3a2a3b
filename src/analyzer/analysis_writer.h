#pragma once

#include "chain.h"
#include "capture_checks.h"
#include "chain_model.h"
#include "jtag_decoder.h"
#include "scan_lines.h"

#include <cassert>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kx::analyzer {

enum class LineKind {
    Header, State, Scan, Reset, Unfinished, Summary, Unknown, Gap, Chain, Idcode, Debug,
    Assumed, // the state taken at the start
    Warning, // what the capture cannot show
    Signal,  // TRST and SRST
};

// Where the analysis lines go, in order, each without its line break.
class LineSink {
public:
    virtual ~LineSink() = default;
    // Asked once before each line: false lets the analysis skip making a
    // line nobody keeps.
    virtual bool wants(LineKind) { return true; }
    virtual void line(LineKind kind, std::string_view text) = 0;
    // A sink that gathers its lines in a string, and keeps every kind of
    // line, may hand that string out: the analysis then appends each line
    // and its line break to it, with no copy in between and no wants(), and
    // calls bufferFilled() instead of line() whenever a line leaves the
    // string at least bufferLimit() long.
    virtual std::string *lineBuffer() { return nullptr; }
    virtual std::size_t bufferLimit() const { return 0; }
    virtual void bufferFilled() {}
    // A sink that takes lines in blocks keeps every kind of line, and lets
    // the analysis of a file make them on several threads: block() gets
    // whole lines, each with its line break, in order, from one thread at
    // a time (with line() and lineBuffer() in between only from that one).
    virtual bool takesBlocks() { return false; }
    virtual void block(std::string_view lines) { (void)lines; }
};

// Where the lines of an analysis nobody reads go: for a decode run only for
// what its writer learns on the way (the chain, the counts), none are made.
class DiscardedLines : public LineSink {
public:
    bool wants(LineKind) override { return false; }
    void line(LineKind, std::string_view) override {}
};

enum class OutputFormat { Text, Jsonl, Csv };

// Where a scan index is still to be written: a byte offset in the lines,
// and the index within the piece they came from.
struct ScanIndexMark {
    std::size_t at = 0;
    std::int64_t index = 0;
};

struct AnalysisTotals {
    std::int64_t samples = 0;
    std::int64_t edges = 0;
    std::int64_t irScans = 0;
    std::int64_t drScans = 0;
    std::int64_t resets = 0;
    std::int64_t gaps = 0;
};

// Turns the decoder's events into lines of one format, and reads the chain
// (and its IDCODEs) from the first DR scan after Test-Logic-Reset.
class AnalysisWriter : public DecoderListener {
public:
    AnalysisWriter(LineSink &sink, OutputFormat format, bool startsInReset);

    // IR lengths the user gave, device 0 nearest TDO.
    void setGivenChain(const std::vector<int> &irLengths);
    // What the checks pass found before the decode: writeHeader() says it
    // after the first line, and a chain read is then marked unsure.
    void setFindings(const CaptureFindings &findings) { m_findings = findings; }
    // The warnings of findings known only at the end (a stream read once).
    void writeFindings(const CaptureFindings &findings);
    // Every scan with its per-device slices also goes to listener (the ARM
    // debug layer), after its own lines.
    void setDeviceListener(DeviceScanListener *listener) { m_deviceListener = listener; }
    const ChainModel &chain() const { return m_chain; }

    // What a writer knows of the chain that outlasts a reset: an analysis
    // in parts hands it from one part's writer to the next one's.
    struct ChainCarry {
        std::vector<ChainTap> taps;
        bool given = false;
        int pendingFit = 0; // devices whose IR lengths the next IR scan is fit to
        // The instructions the devices hold, for a part that starts between
        // scans; a part that starts at a reset loads the reset ones.
        std::vector<ChainModel::TapState> instructions;
        bool sameChain(const ChainCarry &o) const
        {
            return taps == o.taps && given == o.given && pendingFit == o.pendingFit;
        }
        bool operator==(const ChainCarry &o) const { return sameChain(o) && instructions == o.instructions; }
        bool operator!=(const ChainCarry &o) const { return !(*this == o); }
    };
    ChainCarry chainCarry() const { return {m_chain.taps(), m_chain.given(), m_chainDevices, m_chain.instructions()}; }
    // betweenScans: the part starts after a scan's Update edge, not at a
    // reset, so the instructions carry on and no scan since a reset is
    // still to read the chain.
    void takeChainCarry(const ChainCarry &carry, bool betweenScans = false);

    // Where the writer stands with the chain at one point of a capture, each
    // device's instruction too: the analyzer window decodes a stretch again
    // from the nearest such point and must split its scans as this did.
    struct ChainPoint {
        ChainModel chain;
        bool afterReset = false;
        int pendingFit = 0;
    };
    ChainPoint chainPoint() const { return {m_chain, m_afterReset, m_chainDevices}; }
    void resumeChain(const ChainPoint &point);
    // Whether the next scan can read, fit or be split by the chain: false
    // while no device is known and no reset came before it, when a reader
    // that wants only the chain may leave the scan out.
    bool followsChain() const { return m_afterReset || m_chainDevices > 0 || !m_chain.taps().empty(); }

    // The first line: text has the header, csv the column names, jsonl none.
    void writeHeader(std::string_view title, std::int64_t samples, std::int64_t edges);
    // The last line: the text summary, a jsonl summary record; csv none.
    void writeSummary(const AnalysisTotals &totals);

    // Scan records so far, complete or not: what the next one's index is.
    std::int64_t scanRecords() const { return m_scanRecords; }
    // For an analysis in pieces, where a piece's writer cannot know how
    // many scan records came before it: jsonl's scan indices are then left
    // out of the lines, and where each belongs in the sink's line buffer is
    // added to marks, for resolveScanIndices() to write once the count is
    // known. Only for a sink that hands out its line buffer.
    void markScanIndices(std::vector<ScanIndexMark> &marks)
    {
        assert(m_direct && "scan indices are marked in the sink's line buffer");
        m_marks = &marks;
    }

    void onStateChange(std::int64_t sample, int state) override;
    void onScan(const ScanView &scan) override;
    void onReset(std::int64_t sample) override;
    void onUnfinished(const ScanView &scan) override;
    void onStateKnown(std::int64_t sample, int state) override;
    void onResetEnd(std::int64_t first, std::int64_t last) override;
    void onGap(std::int64_t sample) override;
    void onStateAssumed(std::int64_t sample, int state) override;
    void onTrst(std::int64_t sample) override;
    void onSrst(std::int64_t sample, bool asserted) override;

private:
    // The one way a line is made: only when the sink keeps it, into one
    // reused string.
    template <typename Make> void put(LineKind kind, Make make)
    {
        if (m_direct) {
            make(*m_direct);
            *m_direct += '\n';
            if (m_direct->size() >= m_directLimit)
                m_sink.bufferFilled();
            return;
        }
        if (!m_sink.wants(kind))
            return;
        m_text.clear();
        make(m_text);
        m_sink.line(kind, m_text);
    }
    // A line that text and jsonl have and csv has not.
    template <typename Text, typename Json> void putTextOrJson(LineKind kind, Text text, Json json)
    {
        if (m_format == OutputFormat::Text)
            put(kind, text);
        else if (m_format == OutputFormat::Jsonl)
            put(kind, json);
    }
    void putScan(const ScanView &scan, const DeviceScan &split);
    const std::string &tapsText();
    const std::string *irSlicesMemo(const ScanView &scan);
    // A sink that hands out its line buffer takes a long scan's line in
    // pieces; others get it whole.
    class BufferPieces : public LinePieces {
    public:
        explicit BufferPieces(LineSink &sink) : m_sink(sink) {}
        void pass(std::string &) override { m_sink.bufferFilled(); }

    private:
        LineSink &m_sink;
    };
    LinePieces *pieces() { return m_direct ? &m_pieces : nullptr; }
    void putIndexed(LineKind kind, std::string_view start, std::int64_t index, std::string_view rest);
    void readChainOf(const ScanView &scan, std::int64_t index);
    void fitIrLengths(const ScanView &scan, std::int64_t index, bool quiet);
    void putOpenOcdLines();
    void putIdcodeReads(const DeviceScan &split, std::int64_t index);

    LineSink &m_sink;
    std::string *m_direct;
    BufferPieces m_pieces{m_sink};
    std::size_t m_directLimit;
    OutputFormat m_format;
    std::string m_text;
    std::int64_t m_scanRecords = 0;
    bool m_afterReset;          // no scan since Test-Logic-Reset
    int m_chainDevices = 0;     // devices of the last chain, whose IR lengths are not fitted yet
    std::vector<ScanIndexMark> *m_marks = nullptr;
    ChainModel m_chain;
    CaptureFindings m_findings;
    DeviceScanListener *m_deviceListener = nullptr;
    std::vector<std::uint64_t> m_sliceTdi, m_sliceTdo; // one slice's bits, from bit 0
    std::int64_t m_chainVersion = 0; // counts the changes of m_chain's devices
    std::int64_t m_tapsVersion = -1;
    std::string m_tapsText;          // jsonl's "taps" of m_chain at m_tapsVersion
    std::int64_t m_openOcdVersion = -1;
    std::vector<std::string> m_openOcdLines; // text's OpenOCD lines of m_chain at m_openOcdVersion
    std::map<std::pair<std::int64_t, std::uint64_t>, std::string> m_irMemo; // by bits and TDI
    std::int64_t m_irMemoVersion = -1;

    // A host reads the same chain session after session: the last reading
    // of each kind is kept with the bits it came from.
    struct ChainMemo {
        std::vector<std::uint64_t> tdi, tdo;
        std::int64_t bits = -1;
        ChainInfo chain;
        std::string chainLine;                // text: the line; jsonl: what follows the index
        std::vector<std::string> idcodeLines; // likewise
    } m_chainMemo;
    struct FitMemo {
        std::vector<std::uint64_t> tdo, tdi;
        std::vector<int> fixed;
        std::int64_t bits = -1;
        int devices = 0;
        std::vector<std::vector<int>> fits;
        bool more = false;
        std::string line; // text: the line; jsonl: what follows the index
    } m_fitMemo;
};

// Writes lines with each mark's scan index, raised by offset, at its place,
// over out from its start (out grows when it must, and is never cut):
// returns the length written.
std::size_t resolveScanIndices(std::string &out, std::string_view lines,
                               const std::vector<ScanIndexMark> &marks, std::int64_t offset);

} // namespace kx::analyzer
