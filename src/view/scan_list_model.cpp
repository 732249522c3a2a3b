/*
 * Serves the scans of a capture to a Qt table, decoding them chunk by chunk as rows are asked for.
 * A row number leads to its chunk through the decode index, and chunkRows decodes that chunk or
 * takes it from a small cache. The row count is a snapshot: rows the follower adds stay unseen
 * until refresh or reset is called. find walks the same chunks but stops after a limited number,
 * so that a long search can go on in steps.
 */
#include "scan_list_model.h"

#include "axis_ticks.h"
#include "idcode_text.h"

#include <algorithm>
#include <limits>

namespace kx::view {

QString kindText(const ScanRow &row)
{
    switch (row.kind) {
    case ScanRow::Kind::Ir:
        return QStringLiteral("IR");
    case ScanRow::Kind::Dr:
        return QStringLiteral("DR");
    case ScanRow::Kind::Reset:
        return QStringLiteral("复位");
    case ScanRow::Kind::Open:
        return QStringLiteral("未完");
    }
    return {};
}

QString deviceNames(const ScanRow &row)
{
    QStringList names;
    for (const DeviceShare &d : row.devices) {
        // An IR scan names every device, bypassed ones included, since the instruction itself is
        // of interest. Other scans leave bypassed devices out.
        if (row.kind == ScanRow::Kind::Ir || !d.bypass)
            names << QString::fromStdString(d.name.empty() ? "?" : d.name);
    }
    return names.join(QStringLiteral(", "));
}

QString noteText(const ScanRow &row)
{
    QStringList notes;
    if (row.partial)
        notes << QStringLiteral("开头过远，位不完整");
    // The cast keeps the low 32 bits, the length of an IDCODE.
    if (row.idcodes)
        notes << idcodeText(static_cast<std::uint32_t>(row.tdoLow));
    if (!row.devicesText.empty())
        notes << QString::fromStdString(row.devicesText).trimmed();
    for (const DeviceShare &d : row.devices) {
        if (d.idcode)
            notes << QStringLiteral("dev%1 %2").arg(d.device).arg(idcodeText(d.idcodeValue));
    }
    return notes.join(QStringLiteral("；"));
}

QString sampleText(std::int64_t sample, const TimeBase &time, bool withTime)
{
    // Rows count samples from 1 and the TimeBase from 0, hence the - 1 here and below.
    QString text = sampleNumberShown(sample - 1, time);
    if (!withTime)
        return text;
    // Adds the kept number only beside an original one; otherwise the text already is the kept
    // number.
    if (time.reduced() && time.numberOf(sample - 1))
        text += QStringLiteral("（保留样本 %1）").arg(sampleNumberText(sample));
    if (const auto seconds = time.secondsAt(sample - 1))
        text += QStringLiteral("，") + timeText(*seconds, 1 / *time.rateHz);
    return text;
}

bool scanMatches(const ScanRow &row, const QString &query)
{
    QString q = query.trimmed();
    if (q.isEmpty())
        return false;
    // Tests run from words to digits. Kind and instruction names must match whole, whatever their
    // case, while hex digits may match anywhere in a value.
    if (q.compare(kindText(row), Qt::CaseInsensitive) == 0)
        return true;
    if (row.kind == ScanRow::Kind::Reset && q.compare(QLatin1String("reset"), Qt::CaseInsensitive) == 0)
        return true;
    // An instruction by its name: "DPACC", "idcode".
    for (const DeviceShare &d : row.devices) {
        if (!d.name.empty() && q.compare(QString::fromStdString(d.name), Qt::CaseInsensitive) == 0)
            return true;
    }
    if (q.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        q = q.mid(2);
    q = q.toUpper();
    // Catches a bare "0x", whose empty remainder would be found in every row.
    if (q.isEmpty())
        return false;
    for (const QChar c : q)
        if (!c.isDigit() && (c < QLatin1Char('A') || c > QLatin1Char('F')))
            return false;
    const QByteArray hex = q.toLatin1();
    // This comparison is case-sensitive, so the query was put in upper case first: "0x4ba" looks
    // for "4BA" in either value.
    return row.tdi.find(hex.constData()) != std::string::npos || row.tdo.find(hex.constData()) != std::string::npos;
}

ScanListModel::ScanListModel(const CaptureFollower &follower, const SampleReader &reader, QObject *parent)
    : QAbstractTableModel(parent), m_follower(follower), m_reader(reader)
{
}

int ScanListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int ScanListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ScanListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *const kTitles[ColumnCount] = {"类型", "位数", "TDI", "TDO", "起始", "结束", "说明"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(kTitles[section]) : QVariant();
}

// Keeps the most recently used chunk at the front. The returned reference points into the cache,
// so a later call may evict what it refers to; copy a row before asking for another chunk.
const std::vector<ScanRow> &ScanListModel::chunkRows(std::int64_t chunk) const
{
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it->first == chunk) {
            // splice relinks the node without copying its rows.
            m_cache.splice(m_cache.begin(), m_cache, it);
            return m_cache.front().second;
        }
    }
    const DecodeIndex &decoded = m_follower.decoded();
    const std::int64_t from = chunk << DecodeIndex::kChunkShift;
    DecodedStretch stretch = decoded.decode(m_reader, from, from + DecodeIndex::kChunk, false, false);
    std::vector<ScanRow> rows;
    // A scan that crosses a chunk border belongs to the chunk holding its last sample, so it is
    // listed once. Rows with a negative number have no place in the list. rowAt depends on this
    // filter, as it finds a row by its distance from the chunk's first.
    for (ScanRow &r : stretch.rows)
        if (r.row >= 0 && ((r.last - 1) >> DecodeIndex::kChunkShift) == chunk)
            rows.push_back(std::move(r));
    m_cache.emplace_front(chunk, std::move(rows));
    // The new entry is already at the front, so the one dropped is the least recently used.
    if (m_cache.size() > kCachedChunks)
        m_cache.pop_back();
    return m_cache.front().second;
}

std::optional<ScanRow> ScanListModel::rowAt(std::int64_t row) const
{
    if (row < 0 || row >= m_rows)
        return std::nullopt;
    const DecodeIndex &decoded = m_follower.decoded();
    const std::int64_t chunk = decoded.chunkOfRow(row);
    const std::vector<ScanRow> &rows = chunkRows(chunk);
    // Position within the chunk: if the chunk's first row is 120, row 123 is at 3.
    const std::int64_t at = row - decoded.firstRowOfChunk(chunk);
    if (at < 0 || at >= static_cast<std::int64_t>(rows.size()))
        return std::nullopt; // the file no longer holds what was indexed
    return rows[static_cast<std::size_t>(at)];
}

QVariant ScanListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    // Each cell looks its row up anew; the cells of one row share a cached chunk, so it is not
    // decoded for each column.
    const std::optional<ScanRow> row = rowAt(index.row());
    // A row that can no longer be decoded shows "?" in the first column and leaves the others
    // empty.
    if (!row)
        return role == Qt::DisplayRole && index.column() == KindColumn ? QStringLiteral("?") : QVariant();
    const bool counted = row->kind == ScanRow::Kind::Ir || row->kind == ScanRow::Kind::Dr;
    switch (index.column()) {
    case KindColumn:
        return kindText(*row);
    case BitsColumn:
        return counted ? QVariant(static_cast<qlonglong>(row->bits)) : QVariant();
    case TdiColumn:
        return QString::fromStdString(row->tdi);
    case TdoColumn:
        return QString::fromStdString(row->tdo);
    case FirstColumn:
        // The cell shows the bare number; the tooltip adds the kept number and the time.
        return sampleText(row->first, m_time, role == Qt::ToolTipRole);
    case LastColumn:
        return sampleText(row->last, m_time, role == Qt::ToolTipRole);
    case NoteColumn:
        return noteText(*row);
    default:
        return {};
    }
}

ScanListModel::Found ScanListModel::find(const QString &query, std::int64_t from) const
{
    Found found;
    const DecodeIndex &decoded = m_follower.decoded();
    from = std::max<std::int64_t>(from, 0);
    if (from >= m_rows)
        return found;
    const std::int64_t firstChunk = decoded.chunkOfRow(from);
    // Rounded up, so that a partly filled last chunk is searched too.
    const std::int64_t chunks = (decoded.length() + DecodeIndex::kChunk - 1) >> DecodeIndex::kChunkShift;
    for (std::int64_t c = firstChunk; c < chunks; ++c) {
        // Gives up after kSearchChunks chunks without a match and returns the row to pass as from
        // in the next call. Running out of chunks sets neither row nor resumeAt.
        if (c - firstChunk >= kSearchChunks) {
            found.resumeAt = decoded.firstRowOfChunk(c);
            return found;
        }
        for (const ScanRow &r : chunkRows(c)) {
            // The first chunk may hold rows before from, and the index may already hold rows the
            // model has not announced; neither may be returned.
            if (r.row >= from && r.row < m_rows && scanMatches(r, query)) {
                found.row = r.row;
                return found;
            }
        }
    }
    return found;
}

void ScanListModel::setTimeBase(const TimeBase &time)
{
    m_time = time;
    // With no rows the lower corner would have row -1, so nothing is emitted. Only the sample
    // columns depend on the time base.
    if (m_rows > 0)
        emit dataChanged(index(0, FirstColumn), index(m_rows - 1, LastColumn));
}

void ScanListModel::refresh()
{
    // Qt numbers rows with int, so the count is capped at its maximum.
    const std::int64_t total = std::min<std::int64_t>(m_follower.decoded().rowCount(), std::numeric_limits<int>::max());
    const int now = static_cast<int>(total);
    // Fewer rows than announced means the capture was replaced or cut, so cached rows and view
    // indexes can't be kept.
    if (now < m_rows) {
        reset();
        return;
    }
    // The last chunk may have grown rows its cached copy lacks.
    const std::int64_t lastChunk = m_follower.decoded().length() >> DecodeIndex::kChunkShift;
    // Also drops the chunk before: at a length of exactly four chunks lastChunk is 4, while the
    // newest samples lie in chunk 3. This runs before the early return, so stale copies go even if
    // the count is unchanged.
    m_cache.remove_if([lastChunk](const auto &entry) { return entry.first >= lastChunk - 1; });
    if (now == m_rows)
        return;
    // The range is inclusive: growing from 10 to 15 rows announces 10 to 14. Qt requires m_rows to
    // change between the begin and end calls.
    beginInsertRows({}, m_rows, now - 1);
    m_rows = now;
    endInsertRows();
}

void ScanListModel::reset()
{
    beginResetModel();
    // Cleared inside the reset, so that views asking again afterwards get freshly decoded rows.
    m_cache.clear();
    m_rows = static_cast<int>(std::min<std::int64_t>(m_follower.decoded().rowCount(), std::numeric_limits<int>::max()));
    endResetModel();
}

} // namespace kx::view
