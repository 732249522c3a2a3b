#pragma once

#include "sample_reader.h"
#include "summary_index.h"

#include "analyzer/analysis_writer.h"
#include "analyzer/capture_checks.h"
#include "analyzer/jtag_decoder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx::view {

// One device's share of a scan where the chain is known, device 0 nearest
// TDO first: its bits [offset, offset + bits) of the scan, and its part of
// what kestrix-analyze prints after the scan line.
struct DeviceShare {
    int device = 0;
    std::int64_t offset = 0;
    std::int64_t bits = 0;
    bool bypass = false;  // a DR scan through the device's BYPASS bit
    std::string name;     // IR: the instruction loaded, DR: the one in force; its name, else its hex, else empty
    std::string text;     // "DPACC (0xA)", "DPACC 35 bits TDI=0x… TDO=0x…", "BYPASS": the CLI's words
    std::string tdi, tdo; // the share's bits in hex, the last shifted leftmost
    bool idcode = false;  // a DR share that reads the device's IDCODE register
    std::uint32_t idcodeValue = 0;
};

// One line of the scan list: a scan, a reset, or the scan still open at the
// capture's end. Samples are 1-based, as the analyzer prints them.
struct ScanRow {
    enum class Kind { Ir, Dr, Reset, Open };
    Kind kind = Kind::Dr;
    std::int64_t row = -1;   // its place in the list; -1 for an open scan
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t bits = 0;
    std::string tdi;         // hex, the last bit shifted leftmost; long ones cut short
    std::string tdo;
    bool partial = false;    // began before the decoded stretch, so its bits are incomplete
    bool idcodes = false;    // a DR scan since reset with no IR scan: TDO holds IDCODEs
    std::uint64_t tdoLow = 0; // TDO's first 64 bits, for the IDCODE text
    // Per device, only where the chain is known; empty otherwise.
    std::vector<DeviceShare> devices;
    std::string devicesText;  // " dev0 DPACC (0xA), dev1 BYPASS (0x1F)", as kestrix-analyze prints it
};

struct StateSpan {
    std::int64_t first = 0; // 0-based sample where the state begins
    int state = 0;
};

// What a stretch of the capture decodes to.
struct DecodedStretch {
    std::int64_t from = 0, to = 0; // 0-based, half-open
    std::vector<StateSpan> states; // the state in force at `from` first
    std::vector<ScanRow> rows;     // scans and resets overlapping the stretch
};

// Keeps the decoder's position at every chunk of the capture, so any stretch
// can be decoded again from just before it, and counts the scan list's rows.
// Scans are not stored: dense traffic holds more of them than memory allows;
// a stretch is decoded again when it is shown.
class IndexCatchUp;

class DecodeIndex {
public:
    static constexpr int kChunkShift = 16; // 65 536 samples
    static constexpr std::int64_t kChunk = std::int64_t(1) << kChunkShift;
    // A scan open across more than this many chunks is shown from the chunk
    // it is seen in, marked partial, instead of decoding its whole length.
    static constexpr std::int64_t kMaxBacktrackChunks = 64;
    static constexpr std::size_t kHexDigitsKept = 128;

    DecodeIndex();
    ~DecodeIndex();
    DecodeIndex(const DecodeIndex &) = delete;
    DecodeIndex &operator=(const DecodeIndex &) = delete;

    void clear();
    // The decoder's configuration, as kestrix-analyze builds it from the
    // capture's .meta (analyzer::applyCaptureMeta, decoderOptions); clears
    // the index when it differs. The start policy is the decoder's default.
    void setOptions(const analyzer::DecoderOptions &options);
    const analyzer::DecoderOptions &options() const { return m_options; }
    // IR lengths the user gave (the .meta's chain=, device 0 nearest TDO),
    // which win over what the capture shows, as kestrix-analyze's --chain;
    // clears the index when they differ.
    void setGivenChain(const std::vector<int> &irLengths);
    const std::vector<int> &givenChain() const { return m_givenChain; }
    // The chain as far as the index has read the capture: from its chain
    // reads and IR length checks, the known parts, or the lengths given.
    const analyzer::ChainModel &chain() const;
    // The chain in force at 0-based sample `at` (after its events): what
    // was known then and each device's instruction; a chain can change
    // after a reset and another chain read.
    analyzer::ChainModel chainAt(const SampleReader &reader, std::int64_t at) const;
    // What the checks pass found so far; a cJTAG capture is not decoded as
    // 4-wire JTAG, as kestrix-analyze does not (its rows are withheld).
    analyzer::CaptureFindings findings() const;
    bool withheld() const { return m_withheld; }
    // Off only where noise is decoded on purpose, which reads as cJTAG
    // (as AnalysisOptions::checks); clears the index.
    void setChecks(bool on);
    // Withholds every row, those counted already too, and their marks: the
    // checks pass found cJTAG after they were shown.
    void dropRows(SummaryIndex &summary);
    // Feeds the checks pass the samples from 0-based `at` (ahead of the
    // decode, as the CLI runs it over the whole capture first; what it saw
    // already is skipped); true when it now finds cJTAG.
    bool check(std::int64_t at, const std::uint8_t *samples, std::size_t count);
    // The next samples of the capture; marks scans and resets in summary.
    void append(const std::uint8_t *samples, std::size_t count, SummaryIndex &summary);

    std::int64_t length() const { return m_length; }
    std::int64_t rowCount() const { return m_rows; }
    // The chunk holding row r, and the first row of a chunk.
    std::int64_t chunkOfRow(std::int64_t row) const;
    std::int64_t firstRowOfChunk(std::int64_t chunk) const;

    // Decodes [from, to) again from the nearest point before it. openAtEnd
    // also reports a scan still open at `to`.
    DecodedStretch decode(const SampleReader &reader, std::int64_t from, std::int64_t to,
                          bool withStates, bool openAtEnd) const;

    // Hands each row of [from, to) that decode() would give to row, in
    // order, as the decode goes, without holding them all; afterPiece hears
    // of every stretch of samples decoded. Either stops it by returning
    // false; true when it ran to the end.
    // mayMatch, where given, is asked first of each row's kind, bits and
    // IDCODE flag: a row it turns down is not made (its hex, its devices'
    // shares), only counted.
    using RowSketch = std::function<bool(ScanRow::Kind kind, std::int64_t bits, bool idcodes)>;
    bool eachRow(const SampleReader &reader, std::int64_t from, std::int64_t to,
                 const std::function<bool(const ScanRow &)> &row,
                 const std::function<bool(std::int64_t samples)> &afterPiece, const RowSketch &mayMatch = {}) const;

    std::size_t memoryBytes() const;
    // Changes whenever what the index holds is no longer what it held
    // (cleared, options changed, rows withheld).
    std::uint64_t generation() const { return m_generation; }

    struct Checkpoint {
        std::int64_t rowsBefore = 0; // rows whose event lies before the chunk
        std::int64_t safeChunk = 0;  // decoding from here gives whole scans
        std::uint8_t state = 0;      // TAP state before the chunk's first sample
        bool known = true;           // ... is known (the start policy may leave it unknown)
        bool tckHigh = true;         // TCK of the sample before
        bool idcodeMode = true;      // no IR scan since the last reset
        std::uint8_t pins = 0;       // TRST and SRST levels of the sample before
        // The chain and each device's instruction before the chunk; shared
        // between the chunks while nothing of the chain is known.
        std::shared_ptr<const analyzer::AnalysisWriter::ChainPoint> chain;
    };
    // The decoder's position at the start of each chunk (see Checkpoint).
    const std::vector<Checkpoint> &checkpoints() const { return m_checkpoints; }

    // Whether a catch-up (IndexCatchUp) may decode the index from here on
    // in parts: nothing decoded yet, and no option that a part cannot start
    // afresh under (the gap bit holds events back, TRST and SRST hold the
    // TAP).
    bool canCatchUp() const;
    // Takes what a catch-up made from this index as it is now, as if
    // append() had been given its samples; its marks go into summary, which
    // holds those samples by now. False, the index unchanged, where it was
    // made from another state of the index.
    bool adopt(IndexCatchUp &done, SummaryIndex &summary);

private:
    friend class FollowingDecoder;
    friend class IndexCatchUp;
    class Live;
    void setSafeChunk(std::size_t index);
    // Where a decode of a stretch beginning at `from` starts.
    struct Origin {
        std::int64_t chunk = 0;    // the chunk holding from: rows are numbered from it
        std::int64_t start = 0;    // the chunk the decoder starts at
        bool partialFirst = false; // the scan open at start began too far back
    };
    Origin originOf(std::int64_t from) const;
    analyzer::DecoderOptions optionsFrom(std::int64_t start, bool withStates) const;
    std::vector<std::uint8_t> prefixAt(std::int64_t start) const;
    void decodeInto(const SampleReader &reader, std::int64_t from, std::int64_t to, bool withStates,
                    bool openAtEnd, DecodedStretch &out, std::int64_t piece,
                    const std::function<bool(std::int64_t)> &afterPiece,
                    analyzer::ChainModel *chainAtEnd = nullptr, const RowSketch *mayMatch = nullptr) const;

    analyzer::DecoderOptions m_options;
    std::vector<int> m_givenChain;
    analyzer::CaptureChecks m_checks;
    analyzer::CaptureFindings m_findingsBefore; // of stretches checked apart, before m_checks'
    std::int64_t m_checked = 0;
    bool m_withheld = false;
    bool m_checksOn = true;
    std::unique_ptr<Live> m_live;
    std::vector<Checkpoint> m_checkpoints;
    std::int64_t m_length = 0;
    std::int64_t m_rows = 0;
    std::uint64_t m_generation = 0;
};

// Decodes the stretch that ends at the decoded end of a growing capture, as
// DecodeIndex::decode(reader, from, to, true, true) does, and keeps its
// decoder between calls: a view that follows the newest samples at the line
// rate then decodes only what came since its last paint, not its whole
// chunk again. Used on one thread; any other request goes to decode().
class FollowingDecoder {
public:
    FollowingDecoder();
    ~FollowingDecoder();
    FollowingDecoder(const FollowingDecoder &) = delete;
    FollowingDecoder &operator=(const FollowingDecoder &) = delete;

    DecodedStretch decode(const DecodeIndex &index, const SampleReader &reader, std::int64_t from, std::int64_t to);
    void clear();
    // For the tests' account: the samples its kept decoder took, and the
    // calls that decode() answered instead because the stretch needed more.
    std::int64_t samplesFed() const { return m_fed; }
    std::int64_t decodedWhole() const { return m_whole; }
    // ... and those walked for the scan open at the end.
    std::int64_t openScanSamplesFed() const { return m_openFed; }

private:
    struct Run;
    class OpenScan;
    std::optional<ScanRow> openScan(const DecodeIndex &index, const SampleReader &reader, std::int64_t to);
    std::unique_ptr<Run> m_run;
    std::int64_t m_fed = 0;
    std::int64_t m_whole = 0;
    std::int64_t m_openFed = 0;
};

// Samples that walk a decoder from Test-Logic-Reset into state with TCK at
// the given level, so it can go on as if it had seen the capture so far.
// pins holds the TRST and SRST levels every sample of it carries.
std::vector<std::uint8_t> prefixFor(int state, bool tckHigh, std::uint8_t pins = 0);
bool sameOptions(const analyzer::DecoderOptions &a, const analyzer::DecoderOptions &b);

} // namespace kx::view
