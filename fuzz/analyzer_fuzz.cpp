// The JTAG analyzer on arbitrary bytes: never a crash, the same events for
// any way the capture is cut into pieces, counts that agree with the events,
// and a whole-file analysis whose lines agree with them too.
//
// Input: the first byte picks the piece size (and, by its top bit, whether
// bit 4 marks gaps), the rest is the capture. Every output format runs too.

#include "fuzz_check.h"

#include "analyzer/capture_analysis.h"
#include "analyzer/jtag_decoder.h"

#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kx::analyzer;

constexpr std::uint8_t kTck = 0x08;

struct Recorder : DecoderListener {
    void onStateChange(std::int64_t sample, int state) override
    {
        KX_FUZZ_CHECK(state >= 0 && state < 16);
        events.push_back("S" + std::to_string(sample) + ':' + std::to_string(state));
    }
    void onScan(const ScanView &scan) override
    {
        checkScan(scan);
        ++(scan.kind == ScanKind::IR ? ir : dr);
        events.push_back("C" + describe(scan));
    }
    void onReset(std::int64_t sample) override
    {
        ++resets;
        events.push_back("R" + std::to_string(sample));
    }
    void onUnfinished(const ScanView &scan) override
    {
        checkScan(scan);
        ++unfinished;
        events.push_back("U" + describe(scan));
    }

    void checkScan(const ScanView &scan) const
    {
        KX_FUZZ_CHECK(scan.bits >= 0);
        KX_FUZZ_CHECK(scan.first >= 1 && scan.first <= scan.last);
        KX_FUZZ_CHECK(scan.last <= total);
        const std::int64_t words = (scan.bits + 63) / 64;
        if (scan.bits % 64 != 0) {
            const std::uint64_t spare = ~std::uint64_t(0) << (scan.bits % 64);
            KX_FUZZ_CHECK((scan.tdi[words - 1] & spare) == 0);
            KX_FUZZ_CHECK((scan.tdo[words - 1] & spare) == 0);
        }
    }
    static std::string describe(const ScanView &scan)
    {
        std::string s = std::to_string(int(scan.kind)) + ',' + std::to_string(scan.bits) + ',' +
                        std::to_string(scan.first) + ',' + std::to_string(scan.last);
        for (std::int64_t w = 0; w < (scan.bits + 63) / 64; ++w)
            s += ',' + std::to_string(scan.tdi[w]) + '/' + std::to_string(scan.tdo[w]);
        return s;
    }

    std::int64_t total = 0;
    std::vector<std::string> events;
    std::int64_t ir = 0, dr = 0, resets = 0, unfinished = 0;
};

Recorder decode(const std::uint8_t *data, std::size_t size, std::size_t piece, bool states,
                bool gapBit = false)
{
    Recorder r;
    r.total = std::int64_t(size);
    DecoderOptions options;
    options.reportStates = states;
    options.gapBit = gapBit;
    JtagDecoder d(r, options);
    for (std::size_t i = 0; i < size; i += piece)
        d.feed(data + i, std::min(piece, size - i));
    d.finish();
    d.finish(); // a second end reports nothing more
    KX_FUZZ_CHECK(d.samples() == std::int64_t(size));
    KX_FUZZ_CHECK(d.irScans() == r.ir && d.drScans() == r.dr && d.resets() == r.resets);
    KX_FUZZ_CHECK(r.unfinished <= 1);
    std::int64_t edges = 0;
    for (std::size_t i = 1; i < size; ++i)
        edges += (data[i] & kTck) && !(data[i - 1] & kTck);
    KX_FUZZ_CHECK(d.risingEdges() == edges);
    bool before = true;
    KX_FUZZ_CHECK(countRisingEdges(data, size, before) == edges);
    return r;
}

struct Lines : LineSink {
    void line(LineKind kind, std::string_view) override
    {
        KX_FUZZ_CHECK(std::size_t(kind) < std::size(count));
        ++count[std::size_t(kind)];
    }
    // Room for kinds yet to come: a new kind must not write past the end.
    std::int64_t count[32] = {};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = std::size_t(data[0] & 0x7F) + 1;
    const bool gapBit = (data[0] & 0x80) != 0;
    ++data;
    --size;

    const Recorder whole = decode(data, size, size + 1, true);
    const Recorder cut = decode(data, size, piece, true);
    KX_FUZZ_CHECK(whole.events == cut.events);
    const Recorder gapsWhole = decode(data, size, size + 1, true, gapBit);
    const Recorder gapsCut = decode(data, size, piece, true, gapBit);
    KX_FUZZ_CHECK(gapsWhole.events == gapsCut.events);
    const Recorder quiet = decode(data, size, piece, false);
    KX_FUZZ_CHECK(quiet.ir == whole.ir && quiet.dr == whole.dr && quiet.resets == whole.resets);

    const QString path = QDir::tempPath() + QStringLiteral("/kx-fuzz-analyzer-%1.jtg").arg(::getpid());
    {
        QFile f(path);
        KX_FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    // Noise often reads as cJTAG, which the checks refuse to decode: the
    // counts are compared with the checks off, and the checks only have to
    // end cleanly.
    Lines checked;
    KX_FUZZ_CHECK(analyzeCapture(path, -1, checked).outcome == AnalysisOutcome::Complete);
    KX_FUZZ_CHECK(checked.count[int(LineKind::Header)] == 1);
    AnalysisOptions unchecked;
    unchecked.checks = false;
    Lines lines;
    const AnalysisResult r = analyzeCapture(path, -1, lines, unchecked);
    KX_FUZZ_CHECK(r.outcome == AnalysisOutcome::Complete);
    KX_FUZZ_CHECK(r.samples == std::int64_t(size));
    KX_FUZZ_CHECK(lines.count[int(LineKind::Header)] == 1);
    KX_FUZZ_CHECK(lines.count[int(LineKind::Summary)] == 1);
    KX_FUZZ_CHECK(lines.count[int(LineKind::Scan)] == whole.ir + whole.dr);
    KX_FUZZ_CHECK(lines.count[int(LineKind::Reset)] == whole.resets);
    KX_FUZZ_CHECK(lines.count[int(LineKind::Unfinished)] == whole.unfinished);
    KX_FUZZ_CHECK(lines.count[int(LineKind::State)] == 0);

    for (const OutputFormat format : {OutputFormat::Jsonl, OutputFormat::Csv}) {
        AnalysisOptions options;
        options.format = format;
        options.gapBit = gapBit;
        options.states = true;
        Lines records;
        KX_FUZZ_CHECK(analyzeCapture(path, -1, records, options).outcome == AnalysisOutcome::Complete);
    }
    QFile::remove(path);
    return 0;
}
