#include "debug_list_model.h"

#include "debug_rows.h"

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
    return q.size() <= 8 ? q : QString();
}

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
    if (access.reg && q.compare(QLatin1String(access.reg), Qt::CaseInsensitive) == 0)
        return true;
    if (q.compare(QLatin1String(analyzer::ackName(access.ack)), Qt::CaseInsensitive) == 0)
        return true;
    const QString digits = hexQuery(q);
    return (access.valueKnown && hexHolds(access.value, digits))
           || (!access.reg && q.compare(registerText(access), Qt::CaseInsensitive) == 0);
}

bool memoryMatches(const analyzer::MemTransaction &memory, const QString &query)
{
    const QString digits = hexQuery(query);
    return hexHolds(memory.address, digits) || (memory.valueKnown && hexHolds(memory.value, digits));
}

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

std::size_t DebugListModel::recordCount() const
{
    const DebugIndex &index = m_follower.debug();
    return m_mode == ListMode::Memory ? index.memory().size() : index.accesses().size();
}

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
    static const char *const kAccessTitles[ColumnCount] = {"端口", "读写", "寄存器", "值", "ACK", "起始", "结束"};
    static const char *const kMemoryTitles[ColumnCount] = {"AP", "读写", "地址", "值", "说明", "起始", "结束"};
    return QString::fromUtf8(m_mode == ListMode::Memory ? kMemoryTitles[section] : kAccessTitles[section]);
}

QVariant DebugListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || static_cast<std::size_t>(index.row()) >= recordCount())
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (role == Qt::ToolTipRole)
        return details(index.row());
    if (role != Qt::DisplayRole)
        return {};
    const auto number = [](std::int64_t n) { return QString::number(n); };
    if (m_mode == ListMode::Memory) {
        const analyzer::MemTransaction &m = m_follower.debug().memory()[row];
        switch (index.column()) {
        case PortColumn: return QString::number(m.apIndex);
        case OperationColumn: return QStringLiteral("%1%2").arg(m.read ? QStringLiteral("R") : QStringLiteral("W")).arg(m.size);
        case WhatColumn: return hexWord(m.address);
        case ValueColumn: return m.valueKnown ? hexWord(m.value) : QStringLiteral("?");
        case AckColumn: return m.crossedWrap ? QStringLiteral("越过自增边界") : QString();
        case FirstColumn: return number(m.first);
        case LastColumn: return number(m.last);
        default: return {};
        }
    }
    const analyzer::DebugAccess &a = m_follower.debug().accesses()[row];
    switch (index.column()) {
    case PortColumn:
        return a.ap ? (a.apIndex >= 0 ? QStringLiteral("AP %1").arg(a.apIndex) : QStringLiteral("AP ?")) : QStringLiteral("DP");
    case OperationColumn: return a.read ? QStringLiteral("R") : QStringLiteral("W");
    case WhatColumn: return registerText(a);
    case ValueColumn: return a.valueKnown ? hexWord(a.value) : QStringLiteral("?");
    case AckColumn: return QString::fromLatin1(analyzer::ackName(a.ack));
    case FirstColumn: return number(a.first);
    case LastColumn: return number(a.last);
    default: return {};
    }
}

std::optional<std::pair<std::int64_t, std::int64_t>> DebugListModel::samplesOf(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= recordCount())
        return std::nullopt;
    const auto r = static_cast<std::size_t>(row);
    if (m_mode == ListMode::Memory)
        return std::make_pair(m_follower.debug().memory()[r].first, m_follower.debug().memory()[r].last);
    return std::make_pair(m_follower.debug().accesses()[r].first, m_follower.debug().accesses()[r].last);
}

QString DebugListModel::details(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= recordCount())
        return {};
    const auto r = static_cast<std::size_t>(row);
    return m_mode == ListMode::Memory ? memoryDetails(m_follower.debug().memory()[r])
                                      : accessDetails(m_follower.debug().accesses()[r]);
}

std::optional<int> DebugListModel::rowStarting(std::int64_t first) const
{
    const auto find = [&](const auto &records) -> std::optional<int> {
        const auto it = std::lower_bound(records.begin(), records.end(), first,
                                         [](const auto &r, std::int64_t f) { return r.first < f; });
        if (it == records.end() || it->first != first || it - records.begin() >= m_rows)
            return std::nullopt;
        return static_cast<int>(it - records.begin());
    };
    return m_mode == ListMode::Memory ? find(m_follower.debug().memory()) : find(m_follower.debug().accesses());
}

bool DebugListModel::matches(std::size_t row, const QString &query) const
{
    return m_mode == ListMode::Memory ? memoryMatches(m_follower.debug().memory()[row], query)
                                      : accessMatches(m_follower.debug().accesses()[row], query);
}

DebugListModel::Found DebugListModel::find(const QString &query, int from, bool backward) const
{
    // Every record the index holds, whatever the list shows yet.
    const auto count = static_cast<std::int64_t>(recordCount());
    Found found;
    if (count == 0 || query.trimmed().isEmpty())
        return found;
    std::int64_t at = std::clamp<std::int64_t>(backward ? from - 1 : from, -1, count);
    for (std::int64_t step = 0; step < count; ++step) {
        if (at < 0 || at >= count) {
            at = backward ? count - 1 : 0;
            found.wrapped = true;
        }
        if (matches(static_cast<std::size_t>(at), query)) {
            found.row = static_cast<int>(at);
            return found;
        }
        at += backward ? -1 : 1;
    }
    found.wrapped = false;
    return found;
}

void DebugListModel::refresh()
{
    // A list view takes at most int rows.
    const int rows = static_cast<int>(std::min<std::size_t>(recordCount(), std::numeric_limits<int>::max()));
    if (rows < m_rows) {
        reset();
        return;
    }
    if (rows > m_rows) {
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
    beginResetModel();
    m_rows = static_cast<int>(std::min<std::size_t>(recordCount(), std::numeric_limits<int>::max()));
    endResetModel();
}

} // namespace kx::view
