/*
 * Turns the debug records of a follower's index into a Qt table and searches them. The model
 * stores no records, just the list mode and the row count last announced to the view, so a cell, a
 * tooltip or a search asks the index for its record again. The index can grow or start afresh
 * between two announcements, which is why lookups check the live count as well as the announced
 * one; refresh() or reset() brings the two back together. Searching goes through the same per-kind
 * match functions whether it starts from the model or runs over a separate index.
 */
#include "debug_list_model.h"

#include "debug_rows.h"

#include "analyzer/debug_lines.h"
#include "analyzer/scan_lines.h"

#include <algorithm>
#include <limits>

namespace kx::view {

namespace {

// The hex digits of a query ("0x" dropped, upper case), or empty when it
// is not hex.
QString hexQuery(const QString &query)
{
    QString q = query.trimmed();
    if (q.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        q = q.mid(2);
    q = q.toUpper();
    for (const QChar c : q)
        if (!c.isDigit() && (c < QLatin1Char('A') || c > QLatin1Char('F')))
            return {};
    // More than eight digits cannot occur in a 32-bit word, so such a query counts as not hex. A
    // bare "0x" also ends up empty here and matches nothing.
    return q.size() <= 8 ? q : QString();
}

// Finds the digits anywhere in the word's text after its first two characters, so "20" can match
// at either end of a value. The empty check is needed because every string contains the empty one.
bool hexHolds(std::uint32_t value, const QString &digits)
{
    return !digits.isEmpty() && hexWord(value).mid(2).contains(digits);
}

} // namespace

bool accessMatches(const analyzer::DebugAccess &access, const QString &query)
{
    const QString q = query.trimmed();
    if (q.isEmpty())
        return false;
    // Names must match whole, apart from case; a part of a register's name finds nothing.
    if (access.reg && q.compare(QLatin1String(access.reg), Qt::CaseInsensitive) == 0)
        return true;
    if (q.compare(QLatin1String(analyzer::ackName(access.ack)), Qt::CaseInsensitive) == 0)
        return true;
    const QString digits = hexQuery(q);
    // A value that never became known is shown as "?" and must not match by whatever its field
    // holds. An access without a register name is compared by the text its cell shows instead.
    return (access.valueKnown && hexHolds(access.value, digits))
           || (!access.reg && q.compare(registerText(access), Qt::CaseInsensitive) == 0);
}

// An empty or non-hex query gives no digits and so matches nothing, which is why there is no
// separate check. Address and value are cut to 32 bits, as in the cells.
bool memoryMatches(const analyzer::MemTransaction &memory, const QString &query)
{
    const QString digits = hexQuery(query);
    return hexHolds(static_cast<std::uint32_t>(memory.address), digits)
           || (memory.valueKnown && hexHolds(static_cast<std::uint32_t>(memory.value), digits));
}

bool coreMatches(const analyzer::CoreEvent &event, const QString &query)
{
    const QString q = query.trimmed();
    // Must come before the prefix test below: every event name starts with an empty string.
    if (q.isEmpty())
        return false;
    if (event.reg && q.compare(QLatin1String(event.reg), Qt::CaseInsensitive) == 0)
        return true;
    const bool registers = event.kind == analyzer::CoreEventKind::ReadRegister
                           || event.kind == analyzer::CoreEventKind::WriteRegister;
    // The beginning of an event's name is enough, so "ha" finds "halt". Register reads and writes
    // are left out, since their cells show R or W and not the event's name.
    if (!registers && QString::fromLatin1(analyzer::coreEventName(event.kind)).startsWith(q, Qt::CaseInsensitive))
        return true;
    return registers && event.valueKnown && hexHolds(event.value, hexQuery(q));
}

// Scans has no debug kind of its own and falls to Accesses, like Accesses itself.
DebugKind kindOfList(ListMode mode)
{
    switch (mode) {
    case ListMode::Memory: return DebugKind::Memory;
    case ListMode::Core: return DebugKind::Core;
    default: break;
    }
    return DebugKind::Accesses;
}

// Packets and Events have no list mode, so they give Accesses; for these two kindOfList() does not
// lead back to the kind given.
ListMode listOfKind(DebugKind kind)
{
    switch (kind) {
    case DebugKind::Memory: return ListMode::Memory;
    case DebugKind::Core: return ListMode::Core;
    default: break;
    }
    return ListMode::Accesses;
}

// Only a reference to the follower is kept, so it must outlive the model. The table has no rows
// until the first refresh() or a reset.
DebugListModel::DebugListModel(const CaptureFollower &follower, QObject *parent)
    : QAbstractTableModel(parent), m_follower(follower)
{
}

void DebugListModel::setMode(ListMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    reset();
}

std::int64_t DebugListModel::recordCount() const
{
    return m_follower.debug().count(kind());
}

// The table is flat: a valid parent is a cell, and cells have no children.
int DebugListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int DebugListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DebugListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    // The three title rows follow the order of Column, as do the cell functions below; a column
    // added or moved has to change in all of them.
    static const char *const kAccessTitles[ColumnCount] = {"端口", "读写", "寄存器", "值", "ACK", "起始", "结束"};
    static const char *const kMemoryTitles[ColumnCount] = {"AP", "读写", "地址", "值", "说明", "起始", "结束"};
    static const char *const kCoreTitles[ColumnCount] = {"设备", "操作", "寄存器", "值", "说明", "起始", "结束"};
    const char *const *titles = m_mode == ListMode::Memory ? kMemoryTitles : m_mode == ListMode::Core ? kCoreTitles : kAccessTitles;
    return QString::fromUtf8(titles[section]);
}

namespace {

QVariant memoryCell(const analyzer::MemTransaction &m, int column)
{
    switch (column) {
    case DebugListModel::PortColumn: return QString::number(m.apIndex);
    case DebugListModel::OperationColumn:
        // The direction and the size run together: a read of size 32 shows as "R32".
        return QStringLiteral("%1%2").arg(m.read ? QStringLiteral("R") : QStringLiteral("W")).arg(m.size);
    case DebugListModel::WhatColumn: return hexWord(static_cast<std::uint32_t>(m.address));
    case DebugListModel::ValueColumn: return m.valueKnown ? hexWord(static_cast<std::uint32_t>(m.value)) : QStringLiteral("?");
    case DebugListModel::AckColumn: return m.crossedWrap ? QStringLiteral("越过自增边界") : QString();
    case DebugListModel::FirstColumn: return QString::number(m.first);
    case DebugListModel::LastColumn: return QString::number(m.last);
    default: return {};
    }
}

QVariant accessCell(const analyzer::DebugAccess &a, int column)
{
    switch (column) {
    case DebugListModel::PortColumn:
        // A negative apIndex means the AP is not known, shown as "AP ?".
        return a.ap ? (a.apIndex >= 0 ? QStringLiteral("AP %1").arg(a.apIndex) : QStringLiteral("AP ?")) : QStringLiteral("DP");
    case DebugListModel::OperationColumn: return a.read ? QStringLiteral("R") : QStringLiteral("W");
    case DebugListModel::WhatColumn: return registerText(a);
    case DebugListModel::ValueColumn: return a.valueKnown ? hexWord(a.value) : QStringLiteral("?");
    case DebugListModel::AckColumn: return QString::fromLatin1(analyzer::ackName(a.ack));
    case DebugListModel::FirstColumn: return QString::number(a.first);
    case DebugListModel::LastColumn: return QString::number(a.last);
    default: return {};
    }
}

QVariant coreCell(const analyzer::CoreEvent &e, int column)
{
    const bool registers = e.kind == analyzer::CoreEventKind::ReadRegister || e.kind == analyzer::CoreEventKind::WriteRegister;
    switch (column) {
    case DebugListModel::PortColumn: return QString::number(e.device);
    case DebugListModel::OperationColumn:
        return e.kind == analyzer::CoreEventKind::ReadRegister    ? QStringLiteral("R")
               : e.kind == analyzer::CoreEventKind::WriteRegister ? QStringLiteral("W")
                                                                  : QString::fromLatin1(analyzer::coreEventName(e.kind));
    case DebugListModel::WhatColumn: return e.reg ? QString::fromLatin1(e.reg) : QString();
    case DebugListModel::ValueColumn:
        // Events other than register transfers leave the cell empty, while a transfer whose value
        // was not seen shows "?".
        return !registers ? QString() : e.valueKnown ? hexWord(e.value) : QStringLiteral("?");
    case DebugListModel::AckColumn: return e.ignored ? QStringLiteral("内核未理会（缺钥匙）") : QString();
    case DebugListModel::FirstColumn: return QString::number(e.first);
    case DebugListModel::LastColumn: return QString::number(e.last);
    default: return {};
    }
}

} // namespace

QVariant DebugListModel::data(const QModelIndex &index, int role) const
{
    // The index may hold fewer records than the view was told of, until the next refresh(), so
    // both limits are checked.
    if (!index.isValid() || index.row() >= m_rows || index.row() >= recordCount())
        return {};
    if (role == Qt::ToolTipRole)
        return details(index.row());
    if (role != Qt::DisplayRole)
        return {};
    const DebugIndex &debug = m_follower.debug();
    switch (m_mode) {
    case ListMode::Memory:
        if (const auto m = debug.memory(index.row()))
            return memoryCell(*m, index.column());
        break;
    case ListMode::Core:
        if (const auto e = debug.core(index.row()))
            return coreCell(*e, index.column());
        break;
    default:
        if (const auto a = debug.access(index.row()))
            return accessCell(*a, index.column());
        break;
    }
    return {};
}

std::optional<std::pair<std::int64_t, std::int64_t>> DebugListModel::samplesOf(int row) const
{
    const DebugIndex &debug = m_follower.debug();
    // Generic because the three layers return optionals of different record types that share first
    // and last. A record that cannot be had gives no span.
    const auto span = [](const auto &record) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
        if (!record)
            return std::nullopt;
        return std::make_pair(record->first, record->last);
    };
    switch (m_mode) {
    case ListMode::Memory: return span(debug.memory(row));
    case ListMode::Core: return span(debug.core(row));
    default: break;
    }
    return span(debug.access(row));
}

QString DebugListModel::details(int row) const
{
    const DebugIndex &debug = m_follower.debug();
    switch (m_mode) {
    case ListMode::Memory:
        if (const auto m = debug.memory(row))
            return memoryDetails(*m);
        break;
    case ListMode::Core:
        if (const auto e = debug.core(row))
            return coreDetails(*e);
        break;
    default:
        if (const auto a = debug.access(row))
            return accessDetails(*a);
        break;
    }
    return {};
}

std::optional<int> DebugListModel::rowStarting(std::int64_t first) const
{
    const std::int64_t row = m_follower.debug().rowAtOrAfter(kind(), first);
    // The tallies find the block; the records in it say which one begins there.
    for (std::int64_t r = row; r < std::min<std::int64_t>(m_rows, recordCount()); ++r) {
        const auto samples = samplesOf(static_cast<int>(r));
        // Records are ordered by first sample, so once one begins later none further on can begin
        // at first.
        if (!samples || samples->first > first)
            break;
        if (samples->first == first)
            return static_cast<int>(r);
    }
    return std::nullopt;
}

namespace {

// The rows of one kind of record in a chunk decoded again, and whether one
// answers the query.
struct Rows {
    // Row of the chunk's first record in the whole list: row r is element r - first of the chunk's
    // vector.
    std::int64_t first = 0;
    std::int64_t count = 0;
};

Rows rowsOf(const DebugRecords &records, DebugKind kind)
{
    const std::int64_t first = records.firstRow[static_cast<std::size_t>(kind)];
    switch (kind) {
    case DebugKind::Memory: return {first, static_cast<std::int64_t>(records.memory.size())};
    case DebugKind::Core: return {first, static_cast<std::int64_t>(records.core.size())};
    default: break;
    }
    return {first, static_cast<std::int64_t>(records.accesses.size())};
}

// Here at counts from the start of the chunk's records, not from the start of the list.
bool matchesAt(const DebugRecords &records, DebugKind kind, std::size_t at, const QString &query)
{
    switch (kind) {
    case DebugKind::Memory: return memoryMatches(records.memory[at], query);
    case DebugKind::Core: return coreMatches(records.core[at], query);
    default: break;
    }
    return accessMatches(records.accesses[at], query);
}

} // namespace

DebugListModel::Found DebugListModel::find(const QString &query, int from, bool backward) const
{
    return find(m_follower.debug(), kind(), query, from, backward);
}

// Uses no model state, so a search on another thread can run it over a DebugIndex::readOnlyCopy().
// With 10 records and from 7, a forward search looks at 7 to 9, wraps, then looks at 0 to 6 and
// stops.
DebugListModel::Found DebugListModel::find(const DebugIndex &debug, DebugKind kind, const QString &query,
                                           std::int64_t from, bool backward, const std::atomic<bool> *cancel,
                                           std::atomic<std::int64_t> *lookedAt)
{
    // Every record the index counts, whatever the list shows yet, a chunk
    // of them decoded at a time.
    const std::int64_t count = std::min<std::int64_t>(debug.count(kind), std::numeric_limits<int>::max());
    Found found;
    if (count == 0 || query.trimmed().isEmpty())
        return found;
    // Keeps the start at most one step outside the list. Backward from 0 gives -1, which the loop
    // turns into the last row, already counted as wrapped.
    std::int64_t at = std::clamp<std::int64_t>(backward ? from - 1 : from, -1, count);
    std::int64_t looked = 0;
    while (looked < count) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return {};
        // Written once per chunk, before its records are compared, so a reader sees progress up to
        // a chunk behind.
        if (lookedAt)
            lookedAt->store(looked, std::memory_order_relaxed);
        if (at < 0 || at >= count) {
            at = backward ? count - 1 : 0;
            found.wrapped = true;
        }
        // The shared pointer keeps the chunk alive while it is walked, even if the index drops it
        // from those it keeps.
        const std::shared_ptr<const DebugRecords> kept = debug.around(kind, at);
        const DebugRecords &records = *kept;
        const Rows rows = rowsOf(records, kind);
        // Without this check the inner loop would not advance and the outer one would never end.
        if (rows.count == 0 || at < rows.first || at >= rows.first + rows.count)
            break; // the capture could not be read again
        // Leaves at just outside the chunk, so the next round fetches the neighbour: backward
        // through rows 100 to 149 ends at 99.
        for (; at >= rows.first && at < rows.first + rows.count && looked < count; at += backward ? -1 : 1, ++looked) {
            if (matchesAt(records, kind, static_cast<std::size_t>(at - rows.first), query)) {
                found.row = static_cast<int>(at);
                return found;
            }
        }
    }
    // Going round the end means nothing without a match, so the flag is cleared.
    found.wrapped = false;
    return found;
}

void DebugListModel::refresh()
{
    // A list view takes at most int rows.
    const int rows = static_cast<int>(std::min<std::int64_t>(recordCount(), std::numeric_limits<int>::max()));
    // Records are not removed singly; a smaller count means the index began again, and the old
    // rows no longer stand for the same records.
    if (rows < m_rows) {
        reset();
        return;
    }
    if (rows > m_rows) {
        // Qt wants the inserted range, last row included, before the count changes: from 10 to 15
        // rows it is 10 to 14.
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
    // A posted read lands among the rows already shown, moving those after it.
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, ColumnCount - 1));
}

void DebugListModel::reset()
{
    // The count has to change between the begin and end calls, so that views drop their old
    // indexes before they ask for the new size.
    beginResetModel();
    m_rows = static_cast<int>(std::min<std::int64_t>(recordCount(), std::numeric_limits<int>::max()));
    endResetModel();
}

} // namespace kx::view
