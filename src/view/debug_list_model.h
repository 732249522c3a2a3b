#pragma once

#include "capture_follower.h"
#include "debug_index.h"

#include <QAbstractTableModel>

#include <atomic>
#include <optional>

namespace kx::view {

// What the list shows: the scans (ScanListModel), or the debug layers'
// DP/AP accesses, memory transactions or core registers and events
// (DebugListModel).
enum class ListMode { Scans, Accesses, Memory, Core };

// The debug records a list mode other than Scans shows.
DebugKind kindOfList(ListMode mode);
ListMode listOfKind(DebugKind kind);

// Whether a record answers a search: hex digits ("0x" and case ignored)
// found in its address or value, or (accesses) its register's name or ACK.
bool accessMatches(const analyzer::DebugAccess &access, const QString &query);
bool memoryMatches(const analyzer::MemTransaction &memory, const QString &query);
// Core records: the register's name, the event ("halt", "step", "run",
// "reset"), or hex digits of the value.
bool coreMatches(const analyzer::CoreEvent &event, const QString &query);

// The debug layers' records as a list, one row per access, memory
// transaction or core record, in the order of their first sample. The
// index decodes the rows again a chunk at a time as they are shown.
class DebugListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { PortColumn, OperationColumn, WhatColumn, ValueColumn, AckColumn, FirstColumn, LastColumn, ColumnCount };

    explicit DebugListModel(const CaptureFollower &follower, QObject *parent = nullptr);

    void setMode(ListMode mode); // Accesses, Memory or Core
    ListMode mode() const { return m_mode; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The row's samples (1-based) and its whole text, as kestrix-analyze's line.
    std::optional<std::pair<std::int64_t, std::int64_t>> samplesOf(int row) const;
    QString details(int row) const;
    // The row of the record that begins at sample first (1-based), if any.
    std::optional<int> rowStarting(std::int64_t first) const;

    // The next row that matches, from `from` on (back from `from` - 1 when
    // backward), round the end once; wrapped says it went round.
    struct Found {
        std::optional<int> row;
        bool wrapped = false;
    };
    Found find(const QString &query, int from, bool backward) const;
    // The same over any index, a chunk of records at a time; stops with
    // nothing found once cancel is set, and counts the rows looked at.
    static Found find(const DebugIndex &debug, DebugKind kind, const QString &query, std::int64_t from, bool backward,
                      const std::atomic<bool> *cancel = nullptr, std::atomic<std::int64_t> *looked = nullptr);

    // Follows the index: rows added, or all anew.
    void refresh();
    void reset();

private:
    std::int64_t recordCount() const;
    DebugKind kind() const { return kindOfList(m_mode); }

    const CaptureFollower &m_follower;
    ListMode m_mode = ListMode::Accesses;
    int m_rows = 0;
};

} // namespace kx::view
