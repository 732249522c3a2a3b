#include "capture_analysis.h"

#include "origin_listener.h"
#include "scan_lines.h"
#include "tap/tap_table.h"
#include "core/capture_meta.h"
#include "core/sample_bits.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kx::analyzer {

int usableProcessors()
{
    int machine = static_cast<int>(std::thread::hardware_concurrency());
#ifdef __linux__
    // The processors this process may run on (taskset, a container's
    // cpuset), not all the machine has: more threads than those only take
    // turns, and the turns cost.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        machine = CPU_COUNT(&allowed);
#endif
    return std::max(machine, 1);
}

namespace {

constexpr std::size_t kPieceBytes = 1 << 20;
constexpr std::uint8_t kTckLevel = sample::kTck;
// Text lines of a stream held back in memory before they go to a temporary file.
constexpr std::size_t kSpoolMemory = 1 << 20;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool cancelled(const AnalysisOptions &options)
{
    return options.cancel && options.cancel->load(std::memory_order_relaxed);
}

// A descriptor read piece by piece into one reused buffer, up to a limit.
class PieceReader {
public:
    PieceReader(int fd, std::int64_t limit) : m_fd(fd), m_left(limit), m_buffer(kPieceBytes) {}

    // The next piece's length: 0 at the end, -1 when it cannot be read.
    std::int64_t next(QString &error)
    {
        std::size_t want = kPieceBytes;
        if (m_left >= 0)
            want = static_cast<std::size_t>(std::min<std::int64_t>(m_left, kPieceBytes));
        if (want == 0)
            return 0;
        ssize_t got;
        do {
            got = ::read(m_fd, m_buffer.data(), want);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            error = systemReason(errno);
            return -1;
        }
        if (got == 0 && m_left > 0) {
            error = QStringLiteral("the file became shorter while it was read");
            return -1;
        }
        if (m_left > 0)
            m_left -= got;
        return got;
    }
    const std::uint8_t *data() const { return m_buffer.data(); }

private:
    int m_fd;
    std::int64_t m_left; // -1: to the end
    std::vector<std::uint8_t> m_buffer;
};

// Runs use(data, length) over every piece; the outcome of the whole pass.
template <typename Use>
AnalysisOutcome eachPiece(PieceReader &reader, const AnalysisOptions &options, QString &error,
                          Use use)
{
    for (;;) {
        if (cancelled(options))
            return AnalysisOutcome::Cancelled;
        const std::int64_t got = reader.next(error);
        if (got < 0)
            return AnalysisOutcome::Failed;
        if (got == 0)
            return AnalysisOutcome::Complete;
        use(reader.data(), static_cast<std::size_t>(got));
        if (options.progress)
            options.progress->fetch_add(got, std::memory_order_relaxed);
    }
}

class Descriptor {
public:
    Descriptor() = default;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    void reset(int fd) { m_fd = fd; }
    int get() const { return m_fd; }

private:
    int m_fd = -1;
};

enum class InputKind { Regular, Stream };

QString kindReason(mode_t mode)
{
    if (S_ISDIR(mode))
        return systemReason(EISDIR);
    if (!S_ISREG(mode) && !S_ISFIFO(mode))
        return QStringLiteral("not a capture file but a device or socket (to read one, use - and "
                              "redirect standard input)");
    return {};
}

// Opens a regular file or a FIFO. The kind is looked at before the open,
// since opening a device can have effects of its own, and again after it.
bool openInput(const QString &path, Descriptor &fd, InputKind &kind, std::int64_t &size,
               QString &error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        error = systemReason(errno);
        return false;
    }
    if (error = kindReason(st.st_mode); !error.isEmpty())
        return false;
    int opened;
    do {
        opened = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        error = systemReason(errno);
        return false;
    }
    fd.reset(opened);
    if (::fstat(opened, &st) != 0) {
        error = systemReason(errno);
        return false;
    }
    if (error = kindReason(st.st_mode); !error.isEmpty())
        return false;
    kind = S_ISREG(st.st_mode) ? InputKind::Regular : InputKind::Stream;
    size = st.st_size;
    return true;
}


// Every writer of an analysis starts from the same options.
struct WriterFor {
    WriterFor(LineSink &sink, const AnalysisOptions &options)
        : inRange(sink, options.range),
          whole(options.range.isWhole()),
          writer(whole ? sink : static_cast<LineSink &>(inRange), options.format, startsInReset(options))
    {
        if (!options.chain.empty())
            writer.setGivenChain(options.chain);
        writer.setFindings(options.findings);
        inRange.setWriter(writer);
        // A range is in the numbers the lines print: after the original ones are put in.
        DecoderListener &next = whole ? static_cast<DecoderListener &>(writer) : inRange;
        if (options.origins)
            origins = std::make_unique<OriginListener>(next, *options.origins);
        first = origins ? static_cast<DecoderListener *>(origins.get()) : &next;
    }
    // What the decoder reports to.
    DecoderListener &listener() { return *first; }
    RangeFilter inRange;
    bool whole;
    AnalysisWriter writer;
    std::unique_ptr<OriginListener> origins;
    DecoderListener *first = nullptr;
};

// Holds lines back until the first one can be written: in memory first,
// then in an unnamed temporary file, so that memory stays flat. For a
// target that takes blocks it hands out a line buffer of its own, so that
// a long scan's line reaches it in pieces too.
class LineSpool : public LineSink {
public:
    explicit LineSpool(LineSink &target) : m_target(target), m_blocks(target.takesBlocks()) {}
    ~LineSpool() override
    {
        if (m_file)
            std::fclose(m_file);
    }
    LineSpool(const LineSpool &) = delete;
    LineSpool &operator=(const LineSpool &) = delete;

    bool wants(LineKind kind) override { return m_target.wants(kind); }
    std::string *lineBuffer() override { return m_blocks ? &m_pending : nullptr; }
    std::size_t bufferLimit() const override { return kSpoolPiece; }
    void bufferFilled() override
    {
        if (m_replayed)
            m_target.block(m_pending);
        else
            hold(kBlockRecord, m_pending);
        m_pending.clear();
    }
    // After the last line: what the line buffer still holds goes on.
    void finish()
    {
        if (!m_pending.empty())
            bufferFilled();
    }
    void line(LineKind kind, std::string_view text) override
    {
        if (m_replayed) {
            m_target.line(kind, text);
            return;
        }
        hold(static_cast<char>(kind), text);
    }

    // Gives the held lines to the target, in order, and later ones straight
    // through; false with the reason when the temporary file failed.
    bool replay(QString &error)
    {
        // Lines still in the line buffer come after those held.
        if (!m_pending.empty()) {
            hold(kBlockRecord, m_pending);
            m_pending.clear();
        }
        return replayHeld(error);
    }

private:
    // A record: its kind (or kBlockRecord for whole lines with their
    // breaks), its length, its text.
    static constexpr char kBlockRecord = char(0xFF);
    static constexpr std::size_t kSpoolPiece = 256 * 1024;

    void give(char kind, std::string_view text)
    {
        if (kind == kBlockRecord)
            m_target.block(text);
        else
            m_target.line(static_cast<LineKind>(kind), text);
    }
    void hold(char kind, std::string_view text)
    {
        const auto length = static_cast<std::uint32_t>(text.size());
        m_memory += kind;
        m_memory.append(reinterpret_cast<const char *>(&length), sizeof length);
        m_memory += text;
        if (m_memory.size() >= kSpoolMemory)
            spill();
    }

    bool replayHeld(QString &error)
    {
        m_replayed = true;
        if (m_file) {
            spill();
            if (!m_error.isEmpty() || std::fflush(m_file) != 0 || std::fseek(m_file, 0, SEEK_SET) != 0) {
                error = m_error.isEmpty() ? systemReason(errno) : m_error;
                return false;
            }
            std::string text;
            for (;;) {
                char head[1 + sizeof(std::uint32_t)];
                if (std::fread(head, 1, sizeof head, m_file) != sizeof head)
                    break;
                std::uint32_t length;
                std::memcpy(&length, head + 1, sizeof length);
                text.resize(length);
                if (std::fread(text.data(), 1, length, m_file) != length)
                    break;
                give(head[0], text);
            }
            if (std::ferror(m_file)) {
                error = systemReason(errno);
                return false;
            }
        }
        replayMemory();
        return true;
    }

    void spill()
    {
        if (!m_error.isEmpty())
            return;
        if (!m_file && !(m_file = std::tmpfile())) {
            m_error = QStringLiteral("cannot hold the lines back in a temporary file: %1").arg(systemReason(errno));
            return;
        }
        if (std::fwrite(m_memory.data(), 1, m_memory.size(), m_file) != m_memory.size())
            m_error = QStringLiteral("cannot hold the lines back in a temporary file: %1").arg(systemReason(errno));
        m_memory.clear();
    }
    void replayMemory()
    {
        std::size_t at = 0;
        while (at < m_memory.size()) {
            std::uint32_t length;
            std::memcpy(&length, m_memory.data() + at + 1, sizeof length);
            give(m_memory[at], std::string_view(m_memory.data() + at + 1 + sizeof length, length));
            at += 1 + sizeof length + length;
        }
        m_memory.clear();
    }

    LineSink &m_target;
    const bool m_blocks;
    std::string m_pending; // the line buffer handed out
    std::string m_memory;
    std::FILE *m_file = nullptr;
    QString m_error;
    bool m_replayed = false;
};

AnalysisResult analyzeOnce(int fd, std::int64_t limit, const QString &title, LineSink &sink,
                           const AnalysisOptions &options)
{
    AnalysisResult result;
    const bool holdBack = options.format == OutputFormat::Text;
    LineSpool spool(sink);
    LineSink &lines = holdBack ? static_cast<LineSink &>(spool) : sink;
    WriterFor made(lines, options);
    AnalysisWriter &writer = made.writer;
    if (!holdBack)
        writer.writeHeader(title.toStdString(), 0, 0);
    JtagDecoder decoder(made.listener(), decoderOptions(options));
    PieceReader reader(fd, limit);
    // Read once: what the checks find is said at the end.
    CaptureChecks checks;
    result.outcome = eachPiece(reader, options, result.error, [&](const std::uint8_t *data, std::size_t n) {
        if (options.checks)
            checks.feed(data, n);
        decoder.feed(data, n);
    });
    result.samples = decoder.samples();
    if (result.outcome != AnalysisOutcome::Complete)
        return result;
    decoder.finish();
    writer.writeFindings(checks.findings());
    if (holdBack) {
        std::string header;
        appendHeaderLine(header, title.toStdString(), decoder.samples(), decoder.risingEdges());
        if (sink.wants(LineKind::Header))
            sink.line(LineKind::Header, header);
        if (!spool.replay(result.error)) {
            result.outcome = AnalysisOutcome::Failed;
            return result;
        }
    }
    writer.writeSummary(totalsOf(decoder));
    if (holdBack)
        spool.finish();
    return result;
}


// Reads exactly length bytes at offset, or says why not.
bool readAt(int fd, std::int64_t offset, std::uint8_t *data, std::size_t length, QString &error)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, data + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = systemReason(errno);
            return false;
        }
        if (got == 0) {
            error = QStringLiteral("the file became shorter while it was read");
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

constexpr std::size_t kReadBytes = 64 * 1024;
// A part's lines wait in memory up to this much for the parts before them
// to go out; past it the part's thread waits instead.
constexpr std::size_t kHeldLines = 1 << 20;
// Lines the part whose turn it is gathers before they go out.
constexpr std::size_t kOutLines = 256 * 1024;
// Parts decoded on a guessed chain before the guesses' record decides
// whether parts wait for the chain they start with instead.
constexpr std::int64_t kGuessesTried = 8;
// Parts whose start may be looked for beyond the decoding furthest on.
constexpr std::int64_t kSearchAhead = 64;
// After searches found no start, only every 2^n-th part is searched, at
// most every 2^kSkipShift-th.
constexpr int kSkipShift = 4;

// The file in parts, each decoded on whichever thread takes it: a part
// starts at the first edge in it that resets the TAP, else at the first
// that leaves a scan's Update for Run-Test/Idle (see PartStartFinder), and
// runs to where the next part that has one starts. A part with neither
// belongs to the one before it. Each part's start is looked for once, by the
// thread that takes it, which then decodes from there or, finding none,
// takes the next part; the thread decoding before it reads that answer
// when it gets there, or takes the part over itself when nobody has
// answered yet, and never waits for a search or makes one: a capture with
// few resets decodes at one thread's pace, not slower. Lines go out in part
// order, each decoding part's when all before it are out; jsonl's scan
// indices are known only then.
class PartedAnalysis {
public:
    PartedAnalysis(int fd, std::int64_t count, LineSink &sink, const AnalysisOptions &options,
                   int threads)
        : m_fd(fd), m_count(count), m_sink(sink), m_options(options), m_threads(threads),
          m_partBytes(static_cast<std::int64_t>(options.partBytes ? options.partBytes : kPartBytes)),
          m_parts((count + m_partBytes - 1) / m_partBytes)
    {
        DiscardedLines none;
        m_initialCarry = WriterFor(none, options).writer.chainCarry();
        m_countedCarry = m_initialCarry;
    }

    // edges: the file's rising edges where a pass before has counted them, else -1.
    AnalysisResult run(const QString &title, std::int64_t countedEdges = -1)
    {
        std::vector<std::thread> workers;
        try {
            for (int t = 0; t < m_threads; ++t)
                workers.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // Fewer threads than asked for, maybe none: this one works too.
        }
        std::int64_t edges = std::max<std::int64_t>(countedEdges, 0);
        const bool text = m_options.format == OutputFormat::Text;
        if (text && countedEdges < 0)
            countEdges(edges);
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_stop) {
                WriterFor header(m_sink, m_options);
                header.writer.writeHeader(title.toStdString(), m_count, edges);
            }
            m_head = 0;
            m_turnOf.store(0, std::memory_order_relaxed);
        }
        m_turn.notify_all();
        if (workers.empty())
            work();
        for (std::thread &w : workers)
            w.join();
        AnalysisResult result;
        result.samples = m_count;
        result.outcome = m_outcome;
        result.error = m_error;
        if (result.outcome == AnalysisOutcome::Complete && text && edges != m_totals.edges) {
            result.outcome = AnalysisOutcome::Failed;
            result.error = QStringLiteral("the file changed while it was read");
        }
        if (result.outcome == AnalysisOutcome::Complete) {
            m_totals.samples = m_count;
            AnalysisWriter summary(m_sink, m_options.format, startsInReset(m_options));
            summary.writeSummary(m_totals);
        }
        return result;
    }

private:
    // A part's lines, gathered for their turn; one for each thread, reused
    // so that their memory is taken once.
    class PartLines : public LineSink {
    public:
        explicit PartLines(PartedAnalysis &run) : m_run(run)
        {
            buffer.reserve(kHeldLines + kOutLines);
            if (run.m_options.format == OutputFormat::Jsonl)
                resolved.reserve(kHeldLines + kOutLines + kOutLines / 4);
        }
        void startPart(std::int64_t part)
        {
            m_part = part;
            buffer.clear();
            marks.clear();
            writer = nullptr;
        }
        void line(LineKind, std::string_view text) override
        {
            buffer += text;
            buffer += '\n';
            if (buffer.size() >= kOutLines)
                bufferFilled();
        }
        std::string *lineBuffer() override { return &buffer; }
        std::size_t bufferLimit() const override { return kOutLines; }
        void bufferFilled() override
        {
            // The turn is looked at without the lock; handOn() looks again.
            if (buffer.size() >= kHeldLines || m_run.m_turnOf.load(std::memory_order_relaxed) == m_part)
                m_run.handOn(m_part, *this, false);
        }
        std::string buffer;
        std::vector<ScanIndexMark> marks; // jsonl's scan indices still to be written in buffer
        std::string resolved;       // jsonl: the buffer with its indices, in its first resolvedLength
        std::size_t resolvedLength = 0;
        std::int64_t nextPart = 0;  // the decoding part after this one, once it is decoded
        AnalysisWriter *writer = nullptr;
        AnalysisWriter::ChainCarry assumed; // the chain the part's writer started with
        bool betweenScans = false;          // the part starts after an Update edge, not at a reset
        bool verified = false;              // ... is the one the part starts with
        bool redo = false;                  // ... is not: the part is made again
        // Where the part's decoding met the starts of the parts after it,
        // for a decoding made again (arriveAt() answers once).
        std::vector<std::pair<std::int64_t, std::int64_t>> arrivals;

    private:
        PartedAnalysis &m_run;
        std::int64_t m_part = 0;
    };

    bool stopping()
    {
        if (cancelled(m_options))
            fail(AnalysisOutcome::Cancelled, {});
        return m_stopFlag.load(std::memory_order_relaxed);
    }
    void fail(AnalysisOutcome outcome, const QString &error)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_stop) {
                m_stop = true;
                m_outcome = outcome;
                m_error = error;
            }
            m_stopFlag.store(true, std::memory_order_relaxed);
        }
        m_turn.notify_all();
    }
    void progress(std::int64_t bytes)
    {
        if (m_options.progress)
            m_options.progress->fetch_add(bytes, std::memory_order_relaxed);
    }

    // The edges the text's first line gives, counted in a stretch of the
    // file for each thread: no line can go out before them.
    void countEdges(std::int64_t &edges)
    {
        const std::int64_t stretch = (m_count + m_threads - 1) / m_threads;
        std::vector<std::int64_t> counts(static_cast<std::size_t>(m_threads), 0);
        std::vector<std::thread> counters;
        for (int t = 0; t < m_threads; ++t) {
            const auto count = [this, t, stretch, &counts] {
                const std::int64_t begin = t * stretch;
                const std::int64_t end = std::min(m_count, begin + stretch);
                if (begin < end)
                    counts[static_cast<std::size_t>(t)] = countEdgesIn(begin, end);
            };
            try {
                counters.emplace_back(count);
            } catch (const std::system_error &) {
                count();
            }
        }
        for (std::thread &c : counters)
            c.join();
        for (const std::int64_t n : counts)
            edges += n;
    }
    std::int64_t countEdgesIn(std::int64_t begin, std::int64_t end)
    {
        std::vector<std::uint8_t> buffer(kReadBytes);
        QString error;
        std::uint8_t before = kTckLevel; // sample 1 is never an edge
        if (begin > 0 && !readAt(m_fd, begin - 1, &before, 1, error)) {
            fail(AnalysisOutcome::Failed, error);
            return 0;
        }
        bool tckBefore = (before & kTckLevel) != 0;
        std::int64_t edges = 0;
        for (std::int64_t at = begin; at < end && !stopping(); at += kReadBytes) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kReadBytes, end - at));
            if (!readAt(m_fd, at, buffer.data(), n, error)) {
                fail(AnalysisOutcome::Failed, error);
                return 0;
            }
            edges += countRisingEdges(buffer.data(), n, tckBefore);
            progress(static_cast<std::int64_t>(n));
        }
        return edges;
    }

    // Where part k's decoding starts (a byte index), -1 when it has no
    // edge to start at; also the state before that edge, and whether it is
    // a reset (else an Update edge, between scans).
    std::int64_t startOf(std::int64_t part, std::vector<std::uint8_t> &buffer, int &stateBefore, bool &atReset)
    {
        const std::int64_t begin = part * m_partBytes;
        const std::int64_t end = std::min(m_count, begin + m_partBytes);
        std::uint8_t before = 0;
        QString error;
        if (!readAt(m_fd, begin - 1, &before, 1, error)) {
            fail(AnalysisOutcome::Failed, error);
            return -1;
        }
        PartStartFinder finder((before & kTckLevel) != 0);
        for (std::int64_t at = begin; at < end && !stopping(); at += kReadBytes) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kReadBytes, end - at));
            if (!readAt(m_fd, at, buffer.data(), n, error)) {
                fail(AnalysisOutcome::Failed, error);
                return -1;
            }
            if (const std::int64_t found = finder.find(buffer.data(), n); found >= 0) {
                stateBefore = finder.stateBefore();
                atReset = true;
                return at + found;
            }
        }
        // A reset hands on less than the instructions, so the chain guessed
        // for the part fails less often: an Update edge only where no reset is.
        if (finder.idleEdge() >= 0 && !stopping()) {
            stateBefore = finder.idleStateBefore();
            atReset = false;
            return begin + finder.idleEdge();
        }
        return -1;
    }

    void work()
    {
        std::vector<std::uint8_t> buffer(kReadBytes);
        PartLines lines(*this);
        for (;;) {
            std::int64_t part;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // Searches run at most kSearchAhead parts beyond the decoding
                // furthest on, so that their answers stay few.
                m_turn.wait(lock,
                            [&] { return m_stop || m_next >= m_parts || m_next < m_reached + kSearchAhead; });
                if (m_stop || m_next >= m_parts)
                    return;
                part = m_next;
                // Where searches keep finding no start (one scan over many
                // parts), they thin out: a search that finds none is work
                // the decoding thread does again, and on a busy machine
                // this process's threads share their turns. The parts
                // skipped are decoded by the thread that comes to them.
                m_next += std::int64_t(1) << std::min(m_searchesMissed, kSkipShift);
                if (part > 0)
                    m_starts[part] = PartStart{};
            }
            std::int64_t begin = 0;
            int stateBefore = 0;
            bool atReset = true;
            if (part > 0) {
                begin = startOf(part, buffer, stateBefore, atReset);
                if (stopping())
                    return;
                std::lock_guard<std::mutex> lock(m_mutex);
                const auto it = m_starts.find(part);
                if (it->second.search == Search::TakenOver) {
                    m_starts.erase(it);
                    continue;
                }
                it->second = PartStart{begin < 0 ? Search::None : Search::Found, begin, stateBefore};
                m_searchesMissed = begin < 0 ? m_searchesMissed + 1 : 0;
                if (begin < 0)
                    continue;
                // Decided with the answer, so that the decoding before it
                // finds the part either decoding or waiting.
                it->second.waiting = guessesFail();
            }
            if (part > 0 && !claimDecoding(part))
                continue;
            lines.startPart(part);
            lines.betweenScans = part > 0 && !atReset;
            decodePart(part, begin, stateBefore, buffer, lines);
            if (m_stopFlag.load(std::memory_order_relaxed))
                return;
        }
    }

    // What the decoding that has come to the start of part `next` does
    // there: ends at the byte where that part's own decoding starts, or
    // (-1) goes on through the part.
    std::int64_t arriveAt(std::int64_t next)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (next > m_reached) {
            m_reached = next;
            m_turn.notify_all();
        }
        const auto it = m_starts.find(next);
        if (it == m_starts.end()) {
            // Not taken yet (parts are taken in order): this decoding takes it.
            m_next = std::max(m_next, next + 1);
            return -1;
        }
        if (it->second.search == Search::Searching || (it->second.search == Search::Found && it->second.waiting)) {
            it->second.search = Search::TakenOver; // its searcher drops it
            m_turn.notify_all();
            return -1;
        }
        const std::int64_t start = it->second.search == Search::Found ? it->second.at : -1;
        m_starts.erase(it);
        return start;
    }

    // Where the chain keeps changing, the guesses of the chain a part starts
    // with keep failing and parts would be made twice. Under the lock.
    bool guessesFail() const { return m_partsMade >= kGuessesTried && m_partsRedone * 4 > m_partsMade; }

    // Whether the part whose start was found is decoded from there. While
    // guesses fail it waits instead, and the decoding before it goes on
    // through it when it gets there, as one thread would: no faster, but
    // never slower.
    bool claimDecoding(std::int64_t part)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A waiting part's answer stays until its thread looks at it again;
        // a decoding one's goes when the decoding before it reads it.
        auto it = m_starts.find(part);
        if (it == m_starts.end() || !it->second.waiting)
            return !m_stop;
        m_turn.wait(lock, [&] { return m_stop || it->second.search == Search::TakenOver || m_countedUpTo >= part; });
        if (it->second.search == Search::TakenOver) {
            m_starts.erase(it);
            return false;
        }
        it->second.waiting = false;
        return !m_stop;
    }

    // The chain a part's writer starts with: what the decoding part before
    // it ended with once that is counted, else the latest one counted, a
    // guess that handOn() checks before any of the part's lines go out.
    // Under the lock.
    AnalysisWriter::ChainCarry carryBefore() const { return m_countedCarry; }

    void decodePart(std::int64_t part, std::int64_t begin, int stateBefore, std::vector<std::uint8_t> &buffer,
                    PartLines &lines)
    {
        lines.arrivals.clear();
        for (bool again = false;; again = true) {
            bool informed = false; // guessed from a part already counted, not blind
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                lines.assumed = carryBefore();
                informed = m_countedUpTo > 0;
            }
            lines.verified = part == 0;
            lines.redo = false;
            decodePartOnce(part, begin, stateBefore, buffer, lines, again);
            if (part > 0 && informed) {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_partsMade;
                if (lines.redo)
                    ++m_partsRedone;
            }
            if (!lines.redo)
                return;
            // The chain guessed for the part was not the one it starts
            // with: its lines are made again, none having gone out.
            lines.startPart(part);
        }
    }

    void decodePartOnce(std::int64_t part, std::int64_t begin, int stateBefore, std::vector<std::uint8_t> &buffer,
                        PartLines &lines, bool again)
    {
        WriterFor made(lines, m_options);
        AnalysisWriter &writer = made.writer;
        if (part > 0)
            writer.takeChainCarry(lines.assumed, lines.betweenScans);
        if (m_options.format == OutputFormat::Jsonl)
            writer.markScanIndices(lines.marks);
        lines.writer = &writer;
        JtagDecoder decoder(made.listener(), decoderOptions(m_options));
        if (part > 0)
            decoder.resumeAt(begin, stateBefore);
        // This part's own bytes, then those of the following parts that
        // belong to it, up to the next start.
        std::int64_t at = begin;
        std::int64_t next = part + 1;
        std::int64_t end = std::min(m_count, next * m_partBytes);
        bool endIsStart = false; // end is where part `next` starts decoding
        std::size_t arrival = 0;
        QString error;
        while (!stopping() && !lines.redo) {
            if (at == end) {
                if (endIsStart || next >= m_parts)
                    break;
                std::int64_t start;
                if (again && arrival < lines.arrivals.size()) {
                    start = lines.arrivals[arrival++].second;
                } else {
                    start = arriveAt(next);
                    lines.arrivals.emplace_back(next, start);
                    ++arrival;
                }
                if (start >= 0) {
                    end = start;
                    endIsStart = true;
                } else {
                    ++next;
                    end = std::min(m_count, next * m_partBytes);
                }
                continue;
            }
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kReadBytes, end - at));
            if (!readAt(m_fd, at, buffer.data(), n, error)) {
                fail(AnalysisOutcome::Failed, error);
                return;
            }
            decoder.feed(buffer.data(), n);
            at += static_cast<std::int64_t>(n);
        }
        if (stopping() || lines.redo)
            return;
        if (at == m_count)
            decoder.finish();
        lines.nextPart = endIsStart ? next : m_parts;
        handOn(part, lines, true);
        if (lines.redo)
            return;
        progress(at - begin);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_totals.edges += decoder.risingEdges();
        m_totals.irScans += decoder.irScans();
        m_totals.drScans += decoder.drScans();
        m_totals.resets += decoder.resets();
    }

    // Whether the part was decoded from the chain it starts with; when not,
    // it is to be made again and its lines are dropped. With the parts
    // before it counted, under the lock.
    bool verify(PartLines &lines)
    {
        if (lines.verified)
            return true;
        lines.verified = true;
        // At a reset every device loads its reset instruction: those
        // before it do not matter.
        const AnalysisWriter::ChainCarry before = carryBefore();
        if (lines.betweenScans ? before == lines.assumed : before.sameChain(lines.assumed))
            return true;
        lines.redo = true;
        lines.buffer.clear();
        lines.marks.clear();
        return false;
    }

    // Sends the part's lines out when it is its turn, waiting for it when
    // the part is done or holds too many; the last hand-on passes the turn.
    // A done part's scan indices are filled in before its turn, as soon as
    // the parts before it are done, so that the turns stay short.
    void handOn(std::int64_t part, PartLines &lines, bool last)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool jsonl = m_options.format == OutputFormat::Jsonl;
        bool resolved = false;
        if (lines.redo) {
            lines.buffer.clear();
            lines.marks.clear();
            return;
        }
        if (last) {
            m_turn.wait(lock, [&] { return m_stop || m_countedUpTo == part; });
            if (m_stop || !verify(lines))
                return;
            const std::int64_t scansBefore = partDone(part, lines.writer ? lines.writer->scanRecords() : 0,
                                                      lines.nextPart, lines.writer->chainCarry(), lock);
            if (m_stop)
                return;
            if (jsonl && m_head != part && !lines.buffer.empty()) {
                lock.unlock();
                lines.resolvedLength = resolveScanIndices(lines.resolved, lines.buffer, lines.marks, scansBefore);
                resolved = true;
                lock.lock();
            }
        }
        if (m_head != part) {
            if (!last && lines.buffer.size() < kHeldLines)
                return;
            m_turn.wait(lock, [&] { return m_stop || m_head == part; });
        }
        if (m_stop || !verify(lines))
            return;
        // Only the part whose turn it is writes, so the sink needs no lock.
        lock.unlock();
        if (!lines.buffer.empty()) {
            if (jsonl) {
                if (!resolved)
                    lines.resolvedLength =
                        resolveScanIndices(lines.resolved, lines.buffer, lines.marks, m_scansBefore);
                m_sink.block(std::string_view(lines.resolved.data(), lines.resolvedLength));
            } else {
                m_sink.block(lines.buffer);
            }
            lines.buffer.clear();
            lines.marks.clear();
        }
        if (!last)
            return;
        lock.lock();
        if (lines.writer)
            m_scansBefore += lines.writer->scanRecords();
        m_head = lines.nextPart;
        m_turnOf.store(m_head, std::memory_order_relaxed);
        lock.unlock();
        m_turn.notify_all();
    }

    // Records that the part is decoded with its scan records and the
    // decoding part after it, and gives the scan records of all parts
    // before it once they are known.
    std::int64_t partDone(std::int64_t part, std::int64_t scans, std::int64_t next,
                          const AnalysisWriter::ChainCarry &after, std::unique_lock<std::mutex> &lock)
    {
        m_done[part] = DonePart{scans, next, -1, after};
        bool moved = false;
        for (auto it = m_done.find(m_countedUpTo); it != m_done.end() && it->second.before < 0;
             it = m_done.find(m_countedUpTo)) {
            it->second.before = m_countedScans;
            m_countedScans += it->second.scans;
            m_countedCarry = it->second.after;
            m_countedUpTo = it->second.next;
            moved = true;
        }
        if (moved)
            m_turn.notify_all();
        m_turn.wait(lock, [&] { return m_stop || m_done[part].before >= 0; });
        const std::int64_t before = m_done[part].before;
        m_done.erase(part);
        return before;
    }

    int m_fd;
    std::int64_t m_count;
    LineSink &m_sink;
    const AnalysisOptions &m_options;
    int m_threads;
    std::int64_t m_partBytes;
    std::int64_t m_parts;
    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::int64_t m_head = -1;      // the part whose lines go out next; -1: the header's turn
    std::atomic<std::int64_t> m_turnOf{-1}; // m_head, for a look without the lock
    struct DonePart {
        std::int64_t scans = 0;
        std::int64_t next = 0;    // the decoding part after it
        std::int64_t before = -1; // scan records of the parts before it; -1 until known
        AnalysisWriter::ChainCarry after; // what its writer knew of the chain at its end
    };
    std::map<std::int64_t, DonePart> m_done; // the decoding parts decoded, by part number
    std::int64_t m_countedUpTo = 0; // the decoding parts before it are all decoded
    // A part's search for its start: under way, its answer, or dropped
    // because the decoding before it came there first and took the part.
    enum class Search { Searching, Found, None, TakenOver };
    struct PartStart {
        Search search = Search::Searching;
        std::int64_t at = -1;
        int stateBefore = 0;
        bool waiting = false; // its thread waits to see whether it is taken over
    };
    std::map<std::int64_t, PartStart> m_starts; // parts taken, until the decoding before them reads them
    std::int64_t m_reached = 0; // the furthest part a decoding has come to
    std::int64_t m_countedScans = 0;
    std::int64_t m_next = 0;       // the next part to take
    int m_searchesMissed = 0;      // searches since the last that found a start
    std::int64_t m_scansBefore = 0; // scan records of the parts before the head
    bool m_stop = false;
    std::atomic<bool> m_stopFlag{false};
    AnalysisOutcome m_outcome = AnalysisOutcome::Complete;
    QString m_error;
    AnalysisTotals m_totals;
    std::int64_t m_partsMade = 0;   // decodings of parts on an informed guess, those made again included
    std::int64_t m_partsRedone = 0; // ... that were for the wrong chain
    AnalysisWriter::ChainCarry m_initialCarry;
    AnalysisWriter::ChainCarry m_countedCarry; // the chain at the end of the parts counted
};

int threadsFor(const AnalysisOptions &options)
{
    if (options.threads > 0)
        return options.threads;
    return std::min(usableProcessors(), kMaxThreads);
}

// A capture of 2-wire cJTAG: what it is, in place of a decode that would be
// confidently wrong.
AnalysisResult refuseCjtag(std::int64_t count, std::int64_t edges, const QString &title, LineSink &sink,
                           const AnalysisOptions &options)
{
    WriterFor made(sink, options);
    made.writer.writeHeader(title.toStdString(), count, edges);
    AnalysisTotals totals;
    totals.samples = count;
    totals.edges = edges;
    made.writer.writeSummary(totals);
    AnalysisResult result;
    result.outcome = AnalysisOutcome::Complete;
    result.samples = count;
    return result;
}

// The checks and the rising edges of the whole file, a stretch of it on
// each thread: each stretch after the first starts at a sample with TCK
// low, where no TCK-high period (in which the checks count TMS edges) goes
// on from the stretch before, so their findings add up to those of one pass.
AnalysisOutcome checkInStretches(int fd, std::int64_t count, int threads, const AnalysisOptions &options,
                                 bool countProgress, CaptureChecks &checks, std::int64_t &edges, QString &error)
{
    constexpr std::size_t kLookBytes = 4096;
    const std::int64_t stretch = (count + threads - 1) / threads;
    std::vector<std::int64_t> begins{0};
    std::vector<std::uint8_t> look(kLookBytes);
    for (int t = 1; t < threads; ++t) {
        std::int64_t at = std::max(t * stretch, begins.back());
        bool found = false;
        while (!found && at < count) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kLookBytes, count - at));
            if (!readAt(fd, at, look.data(), n, error))
                return AnalysisOutcome::Failed;
            const auto *low = std::find_if(look.data(), look.data() + n,
                                           [](std::uint8_t s) { return (s & kTckLevel) == 0; });
            found = low != look.data() + n;
            at += found ? low - look.data() : static_cast<std::int64_t>(n);
        }
        begins.push_back(std::min(at, count));
    }
    begins.push_back(count);
    struct Stretch {
        CaptureChecks checks;
        std::int64_t edges = 0;
        AnalysisOutcome outcome = AnalysisOutcome::Complete;
        QString error;
    };
    std::vector<Stretch> stretches(static_cast<std::size_t>(threads));
    const auto check = [&](std::size_t t) {
        Stretch &s = stretches[t];
        const std::int64_t begin = begins[t], end = begins[t + 1];
        std::uint8_t before = kTckLevel; // sample 1 is never an edge
        if (begin > 0 && begin < end) {
            if (!readAt(fd, begin - 1, &before, 1, s.error)) {
                s.outcome = AnalysisOutcome::Failed;
                return;
            }
            s.checks.resumeAfter(begin, before);
        }
        bool tckBefore = (before & kTckLevel) != 0;
        std::vector<std::uint8_t> buffer(kReadBytes);
        for (std::int64_t at = begin; at < end; at += kReadBytes) {
            if (cancelled(options)) {
                s.outcome = AnalysisOutcome::Cancelled;
                return;
            }
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kReadBytes, end - at));
            if (!readAt(fd, at, buffer.data(), n, s.error)) {
                s.outcome = AnalysisOutcome::Failed;
                return;
            }
            // The checks count the edges as they go; without them the edges
            // are counted alone.
            if (options.checks)
                s.checks.feed(buffer.data(), n);
            else
                s.edges += countRisingEdges(buffer.data(), n, tckBefore);
            if (countProgress && options.progress)
                options.progress->fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
        }
        if (options.checks)
            s.edges = s.checks.risingEdges();
    };
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < stretches.size(); ++t) {
        try {
            workers.emplace_back(check, t);
        } catch (const std::system_error &) {
            check(t); // no thread to be had: this one checks it
        }
    }
    check(0);
    for (std::thread &w : workers)
        w.join();
    for (std::size_t t = 0; t < stretches.size(); ++t) {
        if (stretches[t].outcome != AnalysisOutcome::Complete) {
            error = stretches[t].error;
            return stretches[t].outcome;
        }
        if (t == 0)
            checks = stretches[0].checks;
        else
            checks.addLater(stretches[t].checks.findings());
        edges += stretches[t].edges;
    }
    return AnalysisOutcome::Complete;
}

AnalysisResult analyzeFile(int fd, std::int64_t count, const QString &title, LineSink &sink,
                           const AnalysisOptions &given)
{
    AnalysisOptions options = given;
    const std::size_t part = options.partBytes ? options.partBytes : kPartBytes;
    const int threads = threadsFor(options);
    const bool resetPins = options.trstBit >= 0 || options.srstBit >= 0;
    const bool parted = sink.takesBlocks() && !options.gapBit && !resetPins && options.range.isWhole() && threads > 1
                        && count > static_cast<std::int64_t>(part);
    AnalysisResult result;
    result.samples = count;
    // The checks go first, so that the lines can say what the capture
    // cannot show before they show it; text counts its edges on the way.
    std::int64_t edges = 0;
    const bool text = options.format == OutputFormat::Text;
    {
        CaptureChecks checks;
        bool tckBefore = true;
        AnalysisOptions firstPass = options;
        if (!text)
            firstPass.progress = nullptr; // analysisWork() counts two passes for text only
        PieceReader reading(fd, count);
        // The edges are for text's first line, or a cJTAG summary. A file
        // decoded in parts is checked in stretches side by side too, so
        // that a capture whose parts decode at one thread's pace (an
        // endless scan) is still not slower on more processors.
        result.outcome = parted ? checkInStretches(fd, count, threads, options, text, checks, edges, result.error)
                                : eachPiece(reading, firstPass, result.error, [&](const std::uint8_t *data, std::size_t n) {
                                      if (options.checks)
                                          checks.feed(data, n);
                                      else
                                          edges += countRisingEdges(data, n, tckBefore);
                                  });
        if (result.outcome != AnalysisOutcome::Complete)
            return result;
        if (!parted && options.checks)
            edges = checks.risingEdges();
        if (count > 0 && ::lseek(fd, 0, SEEK_SET) != 0) {
            result.outcome = AnalysisOutcome::Failed;
            result.error = systemReason(errno);
            return result;
        }
        options.findings = checks.findings();
        if (options.origins) {
            options.findings.firstEscape = originalSample(*options.origins, options.findings.firstEscape);
            options.findings.firstUndersampled = originalSample(*options.origins, options.findings.firstUndersampled);
        }
    }
    if (options.findings.cjtag())
        return refuseCjtag(count, edges, title, sink, options);
    if (parted) {
        PartedAnalysis partedAnalysis(fd, count, sink, options, threads);
        return partedAnalysis.run(title, edges);
    }
    const bool countFirst = text;
    WriterFor made(sink, options);
    AnalysisWriter &writer = made.writer;
    writer.writeHeader(title.toStdString(), count, edges);
    JtagDecoder decoder(made.listener(), decoderOptions(options));
    PieceReader reader(fd, count);
    result.outcome = eachPiece(reader, options, result.error,
                               [&](const std::uint8_t *data, std::size_t n) { decoder.feed(data, n); });
    if (result.outcome != AnalysisOutcome::Complete)
        return result;
    if (countFirst && decoder.risingEdges() != edges) {
        result.outcome = AnalysisOutcome::Failed;
        result.error = QStringLiteral("the file changed while it was read");
        return result;
    }
    decoder.finish();
    writer.writeSummary(totalsOf(decoder));
    return result;
}

} // namespace

AnalysisTotals totalsOf(const JtagDecoder &decoder)
{
    AnalysisTotals t;
    t.samples = decoder.samples();
    t.edges = decoder.risingEdges();
    t.irScans = decoder.irScans();
    t.drScans = decoder.drScans();
    t.resets = decoder.resets();
    t.gaps = decoder.gaps();
    return t;
}

DecoderOptions decoderOptions(const AnalysisOptions &options)
{
    DecoderOptions d;
    d.reportStates = options.states;
    d.gapBit = options.gapBit;
    d.gapWindow = options.gapWindow;
    d.startsInReset = options.startsInReset;
    d.startState = options.startState;
    d.idleAtRest = options.idleAtRest;
    d.trstBit = options.trstBit;
    d.srstBit = options.srstBit;
    return d;
}

void applyCaptureMeta(const CaptureMeta &meta, AnalysisOptions &options)
{
    options.gapBit = meta.gapBit;
    options.gapWindow = meta.gapWindow.value_or(kDefaultGapWindow);
    options.chain.assign(meta.chain.begin(), meta.chain.end());
    options.trstBit = meta.trstBit.value_or(-1);
    options.srstBit = meta.srstBit.value_or(-1);
}

bool startsInReset(const AnalysisOptions &options)
{
    return options.startsInReset || options.startState == tap::TestLogicReset;
}

AnalysisResult analyzeCapture(const QString &path, std::int64_t sampleCount, LineSink &sink,
                              const AnalysisOptions &given)
{
    const QString title = given.title.isEmpty() ? QFileInfo(path).fileName() : given.title;
    AnalysisOptions options = given;
    OriginMap origins;
    if (!options.origins && sampleCount != 0 && QFileInfo::exists(CaptureMeta::runsPathFor(path))) {
        QString error;
        if (!origins.load(path, QFileInfo(path).size(), &error)) {
            AnalysisResult failed;
            failed.error = QStringLiteral("%1: %2").arg(CaptureMeta::runsPathFor(path), error);
            return failed;
        }
        if (!origins.isEmpty())
            options.origins = &origins;
    }
    if (sampleCount == 0) {
        // Nothing to read: the file need not exist, so no descriptor at all.
        return analyzeFile(-1, 0, title, sink, options);
    }
    AnalysisResult result;
    Descriptor fd;
    InputKind kind = InputKind::Regular;
    std::int64_t size = 0;
    if (!openInput(path, fd, kind, size, result.error))
        return result;
    if (kind == InputKind::Stream)
        return analyzeOnce(fd.get(), sampleCount, title, sink, options);
    return analyzeFile(fd.get(), sampleCount < 0 ? size : sampleCount, title, sink, options);
}

AnalysisResult analyzeStream(int fd, const QString &title, LineSink &sink,
                             const AnalysisOptions &options)
{
    return analyzeOnce(fd, -1, title, sink, options);
}

} // namespace kx::analyzer
