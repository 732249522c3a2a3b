/*
 * Decodes a capture file down to the ADI layer and writes the records as text, JSON lines or CSV.
 * analyzeDebugCapture() settles the protocol, then builds the writer and the ADI decoder that a
 * DebugRun feeds. Bytes go from CaptureReader to SwitchingDecode, whose SWD decoder reads all of
 * them while a JTAG decoder reads the JTAG stretches too. The packets and scans reach the ADI
 * decoder directly, or through a DebugPipe when the line decode has its own thread. The detection
 * functions decode only the beginning of the file, with decoders of their own, and leave no state
 * behind for the real run.
 */
#include "debug_analysis.h"

#include "debug_pipe.h"
#include "debug_stream.h"
#include "debug_writer.h"
#include "origin_listener.h"
#include "scan_lines.h"
#include "swd_decoder.h"

#include "core/capture_meta.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sched.h>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kx::analyzer {

namespace {

// The most one read asks for, 1 MiB, which also bounds how much is decoded between two looks at
// the cancel flag.
constexpr std::size_t kPieceBytes = 1 << 20;

// The SWD line decoder's sample numbers made the original capture's, for
// a capture reduced to its level changes (its .runs).
class SwdOrigins : public SwdListener {
public:
    SwdOrigins(SwdListener &target, const OriginMap &origins) : m_target(target), m_origins(origins) {}
    void onSwdEvent(const SwdEvent &event) override
    {
        SwdEvent mapped = event;
        // Only the two positions change; the other fields are handed on as copied.
        mapped.first = originalSample(m_origins, event.first);
        mapped.last = originalSample(m_origins, event.last);
        m_target.onSwdEvent(mapped);
    }
    void onSwdPacket(const SwdPacket &packet) override
    {
        SwdPacket mapped = packet;
        mapped.first = originalSample(m_origins, packet.first);
        mapped.last = originalSample(m_origins, packet.last);
        m_target.onSwdPacket(mapped);
    }
    // The answer depends on what the layers above have decoded, so the question is passed on to
    // the target.
    bool overrunDetect() const override { return m_target.overrunDetect(); }

private:
    // Both are borrowed and must outlive this object.
    SwdListener &m_target;
    const OriginMap &m_origins;
};

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The capture's bytes piece by piece, from its start each time asked.
class CaptureReader {
public:
    ~CaptureReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Call it once per reader, as m_fd is overwritten without a close. On false, error holds the
    // reason, and a descriptor already opened is left to the destructor.
    bool open(const QString &path, QString &error)
    {
        const QByteArray name = QFile::encodeName(path);
        // Looked at before the open: opening a device can have effects of its own.
        struct stat before {};
        // A stat() that fails is let through, so that the open() below meets the problem itself
        // and reports its errno.
        if (::stat(name.constData(), &before) == 0 && !S_ISREG(before.st_mode)) {
            error = S_ISDIR(before.st_mode) ? systemReason(EISDIR)
                                            : QStringLiteral("the ARM debug layers are read from a capture file only");
            return false;
        }
        do {
            // O_NONBLOCK keeps the open from waiting for a writer, should the path have become a
            // FIFO since the stat() above.
            m_fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        } while (m_fd < 0 && errno == EINTR);
        struct stat st {};
        // fstat() runs only on a valid descriptor, so errno belongs to whichever of the two calls
        // failed.
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
            error = systemReason(errno);
            return false;
        }
        // Asked again of the descriptor itself, since the path may name something else by now than
        // it did at the stat().
        if (!S_ISREG(st.st_mode)) {
            // Decoding down to the debug layers reads the capture twice.
            error = S_ISDIR(st.st_mode) ? systemReason(EISDIR)
                                        : QStringLiteral("the ARM debug layers are read from a capture file only");
            return false;
        }
        return true;
    }
    // Calls use(data, count) for each piece; false when reading failed or
    // use() said stop.
    template <typename Use> bool forEach(std::size_t limit, const std::atomic<bool> *cancel, QString &error, Use use)
    {
        return forEach(0, limit, cancel, error, use);
    }
    // For the detection passes, which read short pieces from a given offset and take no cancel
    // flag.
    template <typename Use> bool forEach(std::size_t start, std::size_t limit, QString &error, Use use)
    {
        return forEach(start, limit, nullptr, error, use);
    }
    // Reads from byte `start` until `limit` bytes are taken or the file ends. Both count as
    // success, so a caller that must tell them apart adds up the counts, as the detection loops
    // do. What use() returns is not looked at: only a cancel or a read error gives false. pread()
    // carries its own offset, so one descriptor serves several passes without seeking back.
    template <typename Use>
    bool forEach(std::size_t start, std::size_t limit, const std::atomic<bool> *cancel, QString &error, Use use)
    {
        // A 64 KiB probe gets a 64 KiB buffer; a read with no real limit gets the full 1 MiB
        // piece.
        std::vector<std::uint8_t> piece(std::min(kPieceBytes, limit));
        std::size_t done = 0;
        auto at = static_cast<off_t>(start);
        while (done < limit) {
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                error = QStringLiteral("cancelled");
                return false;
            }
            const ssize_t n = ::pread(m_fd, piece.data(), std::min(piece.size(), limit - done), at);
            // Going round again also looks at the cancel flag again before the next try.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = systemReason(errno);
                return false;
            }
            if (n == 0)
                return true;
            // A short read is no error. With a limit of 65536 and 40000 bytes read, the next turn
            // asks for the remaining 25536 from where this one stopped.
            at += n;
            done += static_cast<std::size_t>(n);
            use(piece.data(), static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    int m_fd = -1;
};

// Expects a settled protocol: the text form prints anything but Swd as JTAG, so
// analyzeDebugCapture() returns before this call while it is still Auto.
void writeProtocolLine(LineSink &sink, OutputFormat format, DebugProtocol protocol,
                       DebugAnalysisOptions::ChosenBy chosenBy)
{
    using ChosenBy = DebugAnalysisOptions::ChosenBy;
    if (format == OutputFormat::Csv)
        return;
    std::string line;
    if (format == OutputFormat::Text) {
        line = protocol == DebugProtocol::Swd ? "[Protocol] SWD" : "[Protocol] JTAG";
        line += chosenBy == ChosenBy::Option ? " (as asked)"
              : chosenBy == ChosenBy::Meta   ? " (as the capture's .meta says)"
              : protocol == DebugProtocol::Swd ? " (auto: SWD line resets and framing)"
                                               : " (auto: no SWD framing)";
    } else {
        line = "{\"type\":\"protocol\",\"protocol\":\"";
        line += protocolName(protocol);
        line += chosenBy == ChosenBy::Option ? "\",\"chosen\":\"option\"}"
              : chosenBy == ChosenBy::Meta   ? "\",\"chosen\":\"meta\"}"
                                             : "\",\"chosen\":\"auto\"}";
    }
    sink.line(LineKind::Header, line);
}

// CSV output gets no summary. The text form reads like "[Summary] 3 SWD packets, 2 DP/AP accesses,
// 1 memory transactions, 0 core events in 500 samples": the words stay plural whatever the numbers
// are.
void writeDebugSummary(LineSink &sink, OutputFormat format, std::int64_t samples, std::int64_t packets,
                       const DebugTotals &totals)
{
    std::string line;
    if (format == OutputFormat::Csv)
        return;
    if (format == OutputFormat::Text) {
        line = "[Summary] ";
        appendNumber(line, packets);
        line += " SWD packets, ";
        appendNumber(line, totals.accesses);
        line += " DP/AP accesses, ";
        appendNumber(line, totals.memory);
        line += " memory transactions, ";
        appendNumber(line, totals.core);
        line += " core events in ";
        appendNumber(line, samples);
        line += " samples";
    } else {
        line = "{\"type\":\"summary\",\"protocol\":\"swd\",\"samples\":";
        appendNumber(line, samples);
        line += ",\"packets\":";
        appendNumber(line, packets);
        line += ",\"accesses\":";
        appendNumber(line, totals.accesses);
        line += ",\"memory\":";
        appendNumber(line, totals.memory);
        line += ",\"core\":";
        appendNumber(line, totals.core);
        line += '}';
    }
    sink.line(LineKind::Summary, line);
}

// The affinity mask can be narrower than the machine: pinned to one processor out of eight, this
// gives 1 and the caller stays on one thread. If the mask cannot be read, the hardware count
// stands; that may be 0 for unknown, which the caller also takes as no reason to pipeline.
int processorsAllowed()
{
    int count = static_cast<int>(std::thread::hardware_concurrency());
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        count = CPU_COUNT(&allowed);
    return count;
}

// The line decode's SWD packets and events into the pipe; a question of
// ORUNDETECT waits until the ADI layer has taken every packet before it.
class SwdToPipe : public SwdListener {
public:
    SwdToPipe(DebugPipe &pipe, const AdiDecoder &adi) : m_pipe(pipe), m_adi(adi) {}
    void onSwdEvent(const SwdEvent &event) override { m_pipe.add(DebugItem::Kind::Event).event = event; }
    void onSwdPacket(const SwdPacket &packet) override { m_pipe.add(DebugItem::Kind::Packet).packet = packet; }
    bool overrunDetect() const override
    {
        // The decoder state being asked for is changed on the other thread. Without the drain the
        // answer could lag behind packets still queued, and the line decode would then vary with
        // the threads' timing.
        m_pipe.drain();
        return m_adi.overrunDetect();
    }

private:
    DebugPipe &m_pipe;
    const AdiDecoder &m_adi;
};

// The JTAG-DP's scans into the pipe, after the scan lines made before them.
class ScansToPipe : public JtagDpScans {
public:
    ScansToPipe(DebugPipe &pipe, PipeLines &lines) : m_pipe(pipe), m_lines(lines) {}
    void jtagScan(int device, JtagDpInstruction instruction, std::uint64_t tdi, std::uint64_t tdo, std::int64_t first,
                  std::int64_t last) override
    {
        // Were the gathered lines left for later, records the ADI layer makes from this scan could
        // be printed above scan lines that came before it.
        m_lines.flush();
        DebugItem &item = m_pipe.add(DebugItem::Kind::Scan);
        item.device = device;
        item.instruction = instruction;
        item.tdi = tdi;
        item.tdo = tdo;
        item.first = first;
        item.last = last;
    }

private:
    DebugPipe &m_pipe;
    PipeLines &m_lines;
};

// A JTAG decoder's sample numbers moved on by where its stretch of the
// capture begins.
class OffsetListener : public DecoderListener {
public:
    OffsetListener(DecoderListener &target, std::int64_t offset) : m_target(target), m_offset(offset) {}
    void onStateChange(std::int64_t sample, int state) override { m_target.onStateChange(at(sample), state); }
    void onScan(const ScanView &scan) override { m_target.onScan(moved(scan)); }
    void onReset(std::int64_t sample) override { m_target.onReset(at(sample)); }
    void onUnfinished(const ScanView &scan) override { m_target.onUnfinished(moved(scan)); }
    void onStateKnown(std::int64_t sample, int state) override { m_target.onStateKnown(at(sample), state); }
    void onResetEnd(std::int64_t first, std::int64_t last) override { m_target.onResetEnd(at(first), at(last)); }
    void onGap(std::int64_t sample) override { m_target.onGap(at(sample)); }
    void onStateAssumed(std::int64_t sample, int state) override { m_target.onStateAssumed(at(sample), state); }
    void onTrst(std::int64_t sample) override { m_target.onTrst(at(sample)); }
    void onSrst(std::int64_t sample, bool asserted) override { m_target.onSrst(at(sample), asserted); }

private:
    // Only positive numbers are moved. In a stretch that begins after 1000 samples, sample 1
    // becomes 1001, while 0 and -1 stay as they are.
    std::int64_t at(std::int64_t sample) const { return sample > 0 ? sample + m_offset : sample; }
    ScanView moved(const ScanView &scan) const
    {
        // The five positions are moved one by one; a position added to ScanView needs a line here
        // too.
        ScanView out = scan;
        out.first = at(scan.first);
        out.last = at(scan.last);
        out.firstShift = at(scan.firstShift);
        out.lastShift = at(scan.lastShift);
        out.update = at(scan.update);
        return out;
    }
    DecoderListener &m_target;
    std::int64_t m_offset;
};

// A capture whose wire changes protocol (SWD to JTAG and back, either
// through dormant): the SWD line decoder reads all of it, and each stretch
// it hands to JTAG goes to a JTAG decoder of its own from the sample after
// the switch. The switch that ends a stretch is reported after the
// stretch's own records.
class SwitchingDecode : public SwdListener {
public:
    // The SWD decoder reports to this object and not to the output, so that its events can be held
    // back. With jtagFirst it starts with the wire already in JTAG, so the first bytes go to a
    // JTAG decoder as well.
    SwitchingDecode(SwdListener &swd, DecoderListener &jtag, const AnalysisOptions &scans, bool jtagFirst)
        : m_out(swd), m_jtagOut(jtag), m_scans(scans), m_swd(*this, scans.gapBit)
    {
        if (jtagFirst)
            m_swd.startInJtag();
    }

    void onSwdEvent(const SwdEvent &event) override
    {
        // Set while JTAG bytes are being read: the event that ends the stretch comes out of the
        // SWD decoder before the JTAG decoder has even seen those bytes.
        if (m_holding)
            m_held.push_back(event);
        else
            m_out.onSwdEvent(event);
    }
    void onSwdPacket(const SwdPacket &packet) override { m_out.onSwdPacket(packet); }
    bool overrunDetect() const override { return m_out.overrunDetect(); }

    // Each turn covers bytes of one protocol. If the first piece has 1000 bytes and the wire turns
    // to JTAG after 400, the first turn takes 400 and sets m_jtagFrom to 400; the second gives the
    // other 600 to both decoders. The loop relies on feedUntilHandover() taking at least one byte
    // each turn.
    void feed(const std::uint8_t *data, std::size_t count)
    {
        std::size_t at = 0;
        while (at < count) {
            // Asked before the feed, which may change it: the bytes taken belong to the protocol
            // in force before the switch.
            const bool jtag = m_swd.wireIsJtag();
            m_holding = jtag;
            const std::size_t taken = m_swd.feedUntilHandover(data + at, count - at);
            if (jtag)
                jtagDecoder().feed(data + at, taken);
            at += taken;
            // The JTAG decoder is finished before release(), so its last records come out ahead of
            // the held switch event.
            if (jtag && !m_swd.wireIsJtag())
                endJtag();
            else if (!jtag && m_swd.wireIsJtag())
                m_jtagFrom = m_swd.samples();
            release();
        }
    }
    // Keeps the order of feed(): events from the SWD decoder's end are held if the capture ends in
    // JTAG, the open stretch is closed, and then they are let out.
    void finish()
    {
        m_holding = m_swd.wireIsJtag();
        m_swd.finish();
        endJtag();
        release();
    }

    std::int64_t samples() const { return m_swd.samples(); }
    std::int64_t packets() const { return m_swd.packets(); }
    // The JTAG stretches' counts, over the whole capture's samples.
    AnalysisTotals jtagTotals() const
    {
        // endJtag() does not add up samples, so the count is filled in here from the SWD decoder,
        // which reads every byte.
        AnalysisTotals totals = m_totals;
        totals.samples = m_swd.samples();
        return totals;
    }

private:
    JtagDecoder &jtagDecoder()
    {
        // Made when a stretch's first bytes arrive and kept across pieces until endJtag(). An
        // m_jtagFrom of 0 means the capture began in JTAG, so the caller's start options hold; a
        // later stretch starts with the state unknown.
        if (!m_jtag) {
            DecoderOptions options = decoderOptions(m_scans);
            if (m_jtagFrom > 0) {
                // After a switch the TAP's state is not known until TMS fixes it.
                options.startState = -1;
                options.idleAtRest = false;
            }
            // A capture that begins in JTAG needs no numbers moved.
            if (m_jtagFrom > 0)
                m_offset.emplace(m_jtagOut, m_jtagFrom);
            // The listener for moved numbers must exist before the decoder that refers to it. The
            // cast gives both arms of the choice one type.
            m_jtag.emplace(m_offset ? static_cast<DecoderListener &>(*m_offset) : m_jtagOut, options);
        }
        return *m_jtag;
    }
    void endJtag()
    {
        // Nothing is open when the capture had no JTAG or its last stretch is already closed, as
        // finish() may find.
        if (!m_jtag)
            return;
        // Finished before the counts are taken, so that whatever the end of the stretch still adds
        // is in them.
        m_jtag->finish();
        const AnalysisTotals stretch = totalsOf(*m_jtag);
        m_totals.edges += stretch.edges;
        m_totals.irScans += stretch.irScans;
        m_totals.drScans += stretch.drScans;
        m_totals.resets += stretch.resets;
        m_totals.gaps += stretch.gaps;
        // The decoder goes first, as it may refer to m_offset. Emptying both makes the next
        // stretch build a new pair with its own offset.
        m_jtag.reset();
        m_offset.reset();
    }
    void release()
    {
        m_holding = false;
        for (const SwdEvent &event : m_held)
            m_out.onSwdEvent(event);
        m_held.clear();
    }

    SwdListener &m_out;
    DecoderListener &m_jtagOut;
    const AnalysisOptions &m_scans;
    SwdDecoder m_swd;
    // Declared before m_jtag so that it is destroyed after it; the decoder may hold a reference to
    // it.
    std::optional<OffsetListener> m_offset;
    std::optional<JtagDecoder> m_jtag;
    // Samples read before the current JTAG stretch, and so the distance its numbers are moved.
    std::int64_t m_jtagFrom = 0;
    bool m_holding = false;
    std::vector<SwdEvent> m_held;
    AnalysisTotals m_totals;
};

// One decode of a capture down to the ARM debug layers, on this thread or,
// pipelined, with the line decode on a thread of its own.
struct DebugRun {
    // analyzeDebugCapture() fills the members by position, so their order, with m_counts and
    // m_read at the end, must match its braces.
    CaptureReader &reader;
    LineSink &sink;
    const DebugAnalysisOptions &options;
    DebugWriter &writer;
    AdiDecoder &adi;
    const QString &path;
    AnalysisResult &result;
    // The largest size_t, used as a limit that the end of the file comes before.
    static constexpr std::size_t kAll = static_cast<std::size_t>(-1);

    // Both protocols' decode: the records of SWD into `swd`, the JTAG
    // scans' lines into `lines` and the JTAG-DP's scans into `scans`;
    // `finished` where the ADI layer finishes, `decoded` at the very end.
    // The capture begins as `first` says.
    template <typename Finished, typename Decoded>
    void decode(DebugProtocol first, SwdListener &swd, LineSink &lines, JtagDpScans &scans, Finished finished,
                Decoded decoded)
    {
        const bool jtagFirst = first == DebugProtocol::Jtag;
        const bool scanLayer = options.layer == DebugLayer::All || options.layer == DebugLayer::Scans;
        // The scans' writer is the one of the plain JTAG analysis, so the scan
        // lines read the same. It reads the chain for the DP too, so it takes
        // every scan, printed or not.
        const bool scanLines = scanLayer && options.format != OutputFormat::Csv;
        // Takes the scan lines when they are not wanted. For CSV the writer is set to Jsonl only
        // to have a form to write in; its lines all end here, and just its reading of the chain is
        // used.
        DiscardedLines silent;
        const OutputFormat scanFormat = options.format == OutputFormat::Csv ? OutputFormat::Jsonl : options.format;
        AnalysisWriter scanWriter(scanLines ? lines : silent, scanFormat, startsInReset(options.scans));
        if (!options.scans.chain.empty())
            scanWriter.setGivenChain(options.scans.chain);
        JtagDpFrontEnd dp(scans, options.jtagDp);
        // The front end looks at the chain held by the writer, so the writer is declared first and
        // outlives it.
        dp.followChain(&scanWriter.chain());
        JtagTee tee(&scanWriter, dp);
        std::optional<OriginListener> origins;
        std::optional<SwdOrigins> swdOrigins;
        // The wrappers go around the outputs, so everything behind them, the ADI layer included,
        // sees the original capture's sample numbers.
        if (options.scans.origins) {
            origins.emplace(tee, *options.scans.origins);
            swdOrigins.emplace(swd, *options.scans.origins);
        }
        DecoderListener &jtagOut = origins ? static_cast<DecoderListener &>(*origins) : tee;
        SwdListener &swdOut = swdOrigins ? static_cast<SwdListener &>(*swdOrigins) : swd;
        const bool headerPass = jtagFirst && scanLayer && options.format == OutputFormat::Text;
        // analysisWork() counts two reads of every sample, as the header's
        // pass and the decode make them; a decode read once counts twice.
        const auto readSoFar = [this, weight = headerPass ? 1 : 2](std::size_t n) {
            if (options.scans.progress)
                options.scans.progress->fetch_add(weight * static_cast<std::int64_t>(n), std::memory_order_relaxed);
        };
        // The text header states the sample and edge counts and stands above the first scan line,
        // so the capture is read through once just to count. tckBefore lives outside the lambda
        // because a rising edge can fall between two pieces.
        if (headerPass) {
            std::int64_t edges = 0;
            std::int64_t samples = 0;
            bool tckBefore = true;
            if (!reader.forEach(kAll, options.cancel, result.error, [&](const std::uint8_t *data, std::size_t n) {
                    edges += countRisingEdges(data, n, tckBefore);
                    samples += static_cast<std::int64_t>(n);
                    readSoFar(n);
                })) {
                // Needed on this early way out too: in the pipelined run it closes the pipe, and
                // the thread taking items would otherwise be left waiting for more.
                decoded();
                return;
            }
            scanWriter.writeHeader(
                (options.scans.title.isEmpty() ? QFileInfo(path).fileName() : options.scans.title).toStdString(), samples, edges);
        }
        SwitchingDecode both(swdOut, jtagOut, options.scans, jtagFirst);
        const bool read = reader.forEach(kAll, options.cancel, result.error, [&](const std::uint8_t *data, std::size_t n) {
            both.feed(data, n);
            readSoFar(n);
        });
        m_read = read;
        // After a failed or cancelled read the decoders are not finished, so a cut-off capture is
        // not closed as if it had ended there, and no summary is written.
        if (read) {
            both.finish();
            m_counts = {both.samples(), both.packets()};
            // The ADI layer's end comes before the JTAG summary, so that any records it still
            // gives are placed above it.
            finished();
            if (jtagFirst && scanLines)
                scanWriter.writeSummary(both.jtagTotals());
            result.samples = both.samples();
        }
        decoded();
        // The outcome of an SWD capture is set in swdEnd() instead, once the ADI layer has taken
        // everything.
        if (read && jtagFirst && !cancelledNow())
            result.outcome = AnalysisOutcome::Complete;
    }

    // On this thread.
    void run(DebugProtocol first)
    {
        // With no pipe between, the writer and the ADI decoder are called straight from the line
        // decode, and there is nothing to close at the end.
        decode(first, writer, sink, adi, [this] { adi.finish(); }, [] {});
        swdEnd(first);
    }

    // The line decode on a thread of its own.
    bool pipelined(DebugProtocol first)
    {
        // The line decode's thread uses these locals by reference. That holds because
        // besideLineDecode() joins the thread before it returns.
        DebugPipe pipe;
        PipeLines lines(pipe);
        ScansToPipe toPipe(pipe, lines);
        SwdToPipe swdToPipe(pipe, adi);
        if (!besideLineDecode(pipe, [&] {
                decode(
                    first, swdToPipe, lines, toPipe,
                    [&] {
                        // The last scan lines must be in the pipe before the Finish item, or what
                        // the ADI layer writes at its end would overtake them.
                        lines.flush();
                        pipe.add(DebugItem::Kind::Finish);
                    },
                    [&] {
                        // Flushed once more, because the JTAG summary is written after the Finish
                        // item was added.
                        lines.flush();
                        pipe.close();
                    });
            }))
            return false;
        swdEnd(first);
        return true;
    }

    // An SWD capture's summary, after the ADI layer has taken everything.
    void swdEnd(DebugProtocol first)
    {
        // cancelledNow() comes last on purpose: it also records the cancel in the result, which is
        // wanted only for an SWD capture that was read to its end.
        if (first != DebugProtocol::Swd || !m_read || cancelledNow())
            return;
        // m_counts covers the whole capture, so a run limited to a range gets no summary.
        if (options.scans.range.isWhole())
            writeDebugSummary(sink, options.format, m_counts.samples, m_counts.packets, writer.totals());
        result.samples = m_counts.samples;
        result.outcome = AnalysisOutcome::Complete;
    }

    // Set by decode(), perhaps on the other thread, and read in swdEnd() only after the join; the
    // same goes for m_read.
    struct Counts {
        std::int64_t samples = 0;
        std::int64_t packets = 0;
    } m_counts;
    bool m_read = false;

    // The line decode on a thread of its own while this one does the ADI
    // layers; false, with nothing done, where no thread is to be had.
    template <typename LineDecode> bool besideLineDecode(DebugPipe &pipe, LineDecode lineDecode)
    {
        std::thread decoding;
        try {
            // Throws system_error when no thread can be started. Nothing has been read or written
            // by then, so the caller can still use run() on the same objects.
            decoding = std::thread(lineDecode);
        } catch (const std::system_error &) {
            return false;
        }
        // Must run before the join: the line decode can wait on this side, as overrunDetect() does
        // when it drains the pipe.
        runDebugItems(pipe, adi, writer, sink, options.cancel);
        decoding.join();
        return true;
    }

    // More than a question: when the flag is set it also writes the error and the outcome. It can
    // be const because result is a reference.
    bool cancelledNow() const
    {
        if (!options.cancel || !options.cancel->load(std::memory_order_relaxed))
            return false;
        result.error = QStringLiteral("cancelled");
        result.outcome = AnalysisOutcome::Cancelled;
        return true;
    }
};

} // namespace

// The last line with a known value wins, and an unknown value changes nothing: swd followed by xyz
// stays Swd, swd followed by jtag gives Jtag.
DebugProtocol protocolFromMeta(const CaptureMeta &meta)
{
    DebugProtocol protocol = DebugProtocol::Auto;
    for (const QByteArray &line : meta.otherLines) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("protocol="))
            continue;
        // 9 is the length of "protocol=".
        const QByteArray value = trimmed.mid(9);
        protocol = value == "swd" ? DebugProtocol::Swd : value == "jtag" ? DebugProtocol::Jtag : protocol;
    }
    return protocol;
}

const char *protocolName(DebugProtocol protocol)
{
    switch (protocol) {
    case DebugProtocol::Jtag: return "jtag";
    case DebugProtocol::Swd: return "swd";
    case DebugProtocol::Auto: break;
    }
    return "auto";
}

DebugProtocol detectProtocol(const std::uint8_t *data, std::size_t count)
{
    SwdFramingProbe counter;
    SwdDecoder swd(counter);
    swd.feed(data, count);
    return counter.protocol();
}

// Auto with an error set means the file could not be opened or read. The search for a possible SWD
// start comes first, and the fuller SWD decode runs only if one is found.
DebugProtocol detectCaptureProtocol(const QString &path, bool gapBit, QString &error)
{
    // Only a file can be read twice; what is not one is decoded as JTAG,
    // which reads it once (and refuses what it cannot read), as always.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return DebugProtocol::Jtag;
    CaptureReader reader;
    if (!reader.open(path, error))
        return DebugProtocol::Auto;
    constexpr std::size_t kProbeBytes = 64 * 1024;
    // Most JTAG captures show at a glance that no SWD begins in them, which
    // spares the SWD walk over their TMS.
    SwdStartFinder starts;
    // One finder is fed all the pieces in order, so a start that lies across two of them is not
    // cut. The loop ends at the first find, at the size limit or at the end of the file.
    for (std::size_t at = 0; at < kProtocolDetectBytes && !starts.found(); at += kProbeBytes) {
        std::size_t got = 0;
        if (!reader.forEach(at, kProbeBytes, error, [&](const std::uint8_t *data, std::size_t n) {
                starts.feed(data, n);
                got += n;
            }))
            return DebugProtocol::Auto;
        // A piece that is not full means the file has ended: 100000 bytes give 65536 and then
        // 34464.
        if (got < kProbeBytes)
            break;
    }
    if (!starts.found())
        return DebugProtocol::Jtag;
    SwdFramingProbe counter;
    SwdDecoder probe(counter, gapBit);
    // Begins again at byte 0, since the finder says only that a start exists. It stops as soon as
    // the framing proves SWD; otherwise it reads on to the limit or the file's end.
    for (std::size_t at = 0; at < kProtocolDetectBytes && counter.protocol() != DebugProtocol::Swd; at += kProbeBytes) {
        std::size_t got = 0;
        if (!reader.forEach(at, kProbeBytes, error, [&](const std::uint8_t *data, std::size_t n) {
                probe.feed(data, n);
                got += n;
            }))
            return DebugProtocol::Auto;
        if (got < kProbeBytes)
            break;
    }
    return counter.protocol();
}

// Runs the same JTAG layers as decode(), with all output discarded, until the front end reports
// traffic. False also stands for a read error, which error then describes. Traffic that begins
// beyond the size limit is not seen.
bool hasJtagDpTraffic(const QString &path, const DebugAnalysisOptions &options, QString &error)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    CaptureReader reader;
    if (!reader.open(path, error))
        return false;
    DiscardedLines silent;
    DebugWriter writer(silent, OutputFormat::Jsonl, DebugLayer::Dap);
    AdiDecoder adi(writer, options.adi);
    // The writer and the decoder refer to each other, so the writer is made first and given the
    // decoder before any scan is fed.
    writer.attach(adi);
    AnalysisWriter scanWriter(silent, OutputFormat::Jsonl, startsInReset(options.scans));
    if (!options.scans.chain.empty())
        scanWriter.setGivenChain(options.scans.chain);
    JtagDpFrontEnd dp(adi, options.jtagDp);
    dp.followChain(&scanWriter.chain());
    JtagTee tee(&scanWriter, dp);
    JtagDecoder jtag(tee, decoderOptions(options.scans));
    constexpr std::size_t kProbeBytes = 64 * 1024;
    for (std::size_t at = 0; at < kProtocolDetectBytes && !dp.trafficShown(); at += kProbeBytes) {
        std::size_t got = 0;
        if (!reader.forEach(at, kProbeBytes, error, [&](const std::uint8_t *data, std::size_t n) {
                jtag.feed(data, n);
                got += n;
            }))
            return false;
        if (got < kProbeBytes)
            break;
    }
    return dp.trafficShown();
}

AnalysisResult analyzeDebugCapture(const QString &path, LineSink &sink, const DebugAnalysisOptions &options)
{
    AnalysisResult result;
    CaptureReader reader;
    if (!reader.open(path, result.error))
        return result;
    DebugProtocol protocol = options.protocol;
    // Detection runs only when the caller left the choice open. If it still gives Auto the result
    // goes back as it is, with any reason in its error, before a line is written.
    if (protocol == DebugProtocol::Auto && (protocol = detectCaptureProtocol(path, options.scans.gapBit, result.error)) == DebugProtocol::Auto)
        return result;
    writeProtocolLine(sink, options.format, protocol, options.chosenBy);
    DebugWriter writer(sink, options.format, options.layer);
    writer.setRange(options.scans.range);
    AdiDecoder adi(writer, options.adi);
    writer.attach(adi);
    writer.writeCsvHeader();
    DebugRun run{reader, sink, options, writer, adi, path, result, {}, false};
    // A second thread is used only if the sink takes blocks, the caller did not ask for one
    // thread, and more than one processor is allowed.
    const bool pipelined = sink.takesBlocks() && options.scans.threads != 1 && processorsAllowed() > 1;
    // pipelined() gives false only where its thread could not be started, so run() then decodes
    // from the beginning without repeating any output.
    if (!pipelined || !run.pipelined(protocol))
        run.run(protocol);
    return result;
}

} // namespace kx::analyzer
