#include "scan_search.h"

#include "scan_list_model.h"

#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kx::view {

namespace {

constexpr int kMaxThreads = 8;
constexpr int kPartsPerThread = 4; // small parts, so an early find stops the rest soon

struct RowRange {
    std::int64_t first = 0; // rows [first, end)
    std::int64_t end = 0;
};

// The first (or, backward, the last) row of range that matches, over
// chunks [firstChunk, endChunk) of the index, split into parts that the
// threads take in the order the answer is looked for. Each part is decoded
// in one run, its rows looked at as they come; a part whose answer cannot
// win any more stops between pieces.
std::optional<std::int64_t> searchRange(const DecodeIndex &index, const SearchRequest &request, RowRange rows,
                                        const std::function<bool(const ScanRow &)> &matches,
                                        const DecodeIndex::RowSketch &mayMatch, SearchProgress &progress,
                                        QString &error)
{
    if (rows.first >= rows.end)
        return std::nullopt;
    const std::int64_t firstChunk = index.chunkOfRow(rows.first);
    const std::int64_t endChunk = index.chunkOfRow(rows.end - 1) + 1;
    const int threads = request.threads > 0
                            ? request.threads
                            : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads);
    const std::int64_t chunks = endChunk - firstChunk;
    const std::int64_t partCount = std::clamp<std::int64_t>(chunks, 1, threads * kPartsPerThread);
    const std::int64_t partChunks = (chunks + partCount - 1) / partCount;
    // found[p]: the answer within part p, or -1 (none) / -2 (not looked at all yet).
    std::vector<std::atomic<std::int64_t>> found(static_cast<std::size_t>(partCount));
    for (auto &f : found)
        f = -2;
    std::atomic<std::int64_t> nextPart{0};
    std::mutex errorLock;
    const std::int64_t length = index.length();
    // Whether a part searched before this one (in the search's direction)
    // already holds an answer.
    auto beaten = [&](std::int64_t part) {
        const std::int64_t from = request.backward ? part + 1 : 0;
        const std::int64_t to = request.backward ? partCount : part;
        for (std::int64_t q = from; q < to; ++q)
            if (found[static_cast<std::size_t>(q)] >= 0)
                return true;
        return false;
    };
    auto worker = [&] {
        FileSampleReader reader(request.path);
        if (!reader.isOpen()) {
            const std::lock_guard<std::mutex> hold(errorLock);
            error = QStringLiteral("无法打开捕获文件查找。");
            progress.cancel = true;
            return;
        }
        for (std::int64_t order; (order = nextPart++) < partCount;) {
            const std::int64_t part = request.backward ? partCount - 1 - order : order;
            const std::int64_t c0 = std::min(endChunk, firstChunk + part * partChunks);
            const std::int64_t c1 = std::min(endChunk, c0 + partChunks);
            const std::int64_t partSamples = std::min(length, c1 << DecodeIndex::kChunkShift)
                                             - std::min(length, c0 << DecodeIndex::kChunkShift);
            // Every row belongs to the chunk it ends in: only the chunks
            // where the rows looked for end are decoded.
            const std::int64_t firstRow = std::max(rows.first, index.firstRowOfChunk(c0));
            const std::int64_t endRow = std::min(rows.end, index.firstRowOfChunk(c1));
            std::int64_t answer = -1;
            if (firstRow < endRow && !progress.cancel && !beaten(part)) {
                const std::int64_t from = index.chunkOfRow(firstRow) << DecodeIndex::kChunkShift;
                const std::int64_t to = std::min(length, (index.chunkOfRow(endRow - 1) + 1) << DecodeIndex::kChunkShift);
                std::int64_t decoded = 0;
                index.eachRow(
                    reader, from, to,
                    [&](const ScanRow &r) {
                        if (r.row < firstRow || r.row >= endRow || !matches(r))
                            return true;
                        answer = r.row;
                        return request.backward; // forward, the first one answers
                    },
                    [&](std::int64_t samples) {
                        // What is decoded again before the part is not counted twice.
                        const std::int64_t counted = std::min(samples, std::max<std::int64_t>(0, partSamples - decoded));
                        decoded += counted;
                        progress.samplesDone += counted;
                        return !progress.cancel && !beaten(part);
                    },
                    mayMatch);
                progress.samplesDone += std::max<std::int64_t>(0, partSamples - decoded);
            } else {
                progress.samplesDone += partSamples;
            }
            found[static_cast<std::size_t>(part)] = answer;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread &t : pool)
        t.join();
    if (!request.backward) {
        for (const auto &f : found)
            if (f >= 0)
                return f.load();
    } else {
        for (auto it = found.rbegin(); it != found.rend(); ++it)
            if (*it >= 0)
                return it->load();
    }
    return std::nullopt;
}

} // namespace

FileSampleReader::FileSampleReader(const QString &path)
{
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

FileSampleReader::~FileSampleReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray FileSampleReader::read(qint64 offset, qint64 count) const
{
    if (m_fd < 0 || offset < 0 || count <= 0)
        return {};
    QByteArray out(static_cast<qsizetype>(count), Qt::Uninitialized);
    qint64 got = 0;
    while (got < count) {
        const ssize_t n = ::pread(m_fd, out.data() + got, static_cast<std::size_t>(count - got), offset + got);
        if (n <= 0)
            break;
        got += n;
    }
    out.truncate(static_cast<qsizetype>(got));
    return out;
}

bool rowAnswers(const ScanRow &row, const QString &query)
{
    const QString q = query.trimmed();
    if (q.isEmpty())
        return false;
    return scanMatches(row, q) || (row.idcodes && noteText(row).contains(q, Qt::CaseInsensitive));
}

RowQuery::RowQuery(const QString &query) : m_text(query.trimmed())
{
    if (m_text.isEmpty())
        return;
    for (const ScanRow::Kind kind : {ScanRow::Kind::Ir, ScanRow::Kind::Dr, ScanRow::Kind::Reset, ScanRow::Kind::Open}) {
        ScanRow row;
        row.kind = kind;
        m_kinds[static_cast<std::size_t>(kind)] = scanMatches(row, m_text);
    }
    QString hex = m_text;
    if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        hex = hex.mid(2);
    hex = hex.toUpper();
    const bool digits = !hex.isEmpty() && std::all_of(hex.begin(), hex.end(), [](QChar c) {
        return c.isDigit() || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    });
    if (digits)
        m_hex = hex.toLatin1().toStdString(); // as scanMatches() compares
}

bool RowQuery::matches(const ScanRow &row) const
{
    if (m_text.isEmpty())
        return false;
    if (m_kinds[static_cast<std::size_t>(row.kind)])
        return true;
    if (!m_hex.empty() && (row.tdi.find(m_hex) != std::string::npos || row.tdo.find(m_hex) != std::string::npos))
        return true;
    return row.idcodes && noteText(row).contains(m_text, Qt::CaseInsensitive);
}

bool RowQuery::mayMatch(ScanRow::Kind kind, std::int64_t bits, bool idcodes) const
{
    if (m_text.isEmpty())
        return false;
    if (m_kinds[static_cast<std::size_t>(kind)] || idcodes)
        return true; // by kind, or by the IDCODEs' note
    // The hex kept of a long scan is its first kHexDigitsKept digits.
    const std::int64_t digits = std::min<std::int64_t>((bits + 3) / 4, static_cast<std::int64_t>(DecodeIndex::kHexDigitsKept));
    return !m_hex.empty() && digits >= static_cast<std::int64_t>(m_hex.size());
}

SearchOutcome searchRows(const DecodeIndex &index, const SearchRequest &request,
                         const std::function<bool(const ScanRow &)> &matches, SearchProgress &progress,
                         const DecodeIndex::RowSketch &mayMatch)
{
    SearchOutcome out;
    const std::int64_t rows = std::min(request.rowCount, index.rowCount());
    const std::int64_t from = std::clamp<std::int64_t>(request.fromRow, 0, rows);
    progress.samplesDone = 0;
    progress.samplesToDo = index.length();
    // The side the search goes first, then round from the other end.
    const RowRange ahead = request.backward ? RowRange{0, from} : RowRange{from, rows};
    const RowRange behind = request.backward ? RowRange{from, rows} : RowRange{0, from};
    out.row = searchRange(index, request, ahead, matches, mayMatch, progress, out.error);
    if (!out.row && !progress.cancel) {
        out.row = searchRange(index, request, behind, matches, mayMatch, progress, out.error);
        out.wrapped = out.row.has_value();
    }
    out.cancelled = progress.cancel && out.error.isEmpty();
    if (out.cancelled)
        out.row.reset();
    return out;
}

} // namespace kx::view
