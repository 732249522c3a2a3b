#pragma once

#include "capture_follower.h"
#include "decode_index.h"
#include "readout.h"

#include <QAbstractTableModel>

#include <list>
#include <optional>

namespace kx::view {

// Whether a scan-list row answers a search: its kind ("IR", "DR", "reset",
// "复位") or hex digits found in its TDI or TDO ("0x" and case ignored).
bool scanMatches(const ScanRow &row, const QString &query);

// The scan list: one row per reset and scan of the capture, decoded again a
// chunk at a time as the view asks, so dense captures cost no memory per row.
class ScanListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { KindColumn, BitsColumn, TdiColumn, TdoColumn, FirstColumn, LastColumn, NoteColumn, ColumnCount };
    static constexpr std::size_t kCachedChunks = 8;
    static constexpr std::int64_t kSearchChunks = 256; // one search step: 16 M samples

    ScanListModel(const CaptureFollower &follower, const SampleReader &reader, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    std::optional<ScanRow> rowAt(std::int64_t row) const;
    // How the first and last columns number samples: a reduced capture's by
    // their original numbers, with their times where the rate is known.
    void setTimeBase(const TimeBase &time);

    // The first row from `from` on that matches; searches at most
    // kSearchChunks chunks and then says where it stopped (*resumeAt).
    struct Found {
        std::optional<std::int64_t> row;
        std::int64_t resumeAt = -1; // the row to go on from, -1 when the end was reached
    };
    Found find(const QString &query, std::int64_t from) const;

    // Follows the follower: rows added, or all anew.
    void refresh();
    void reset();

private:
    const std::vector<ScanRow> &chunkRows(std::int64_t chunk) const;

    const CaptureFollower &m_follower;
    const SampleReader &m_reader;
    TimeBase m_time;
    int m_rows = 0;
    mutable std::list<std::pair<std::int64_t, std::vector<ScanRow>>> m_cache; // newest first
};

// The rows' texts, shared with the canvas's scan boxes.
QString kindText(const ScanRow &row);
QString noteText(const ScanRow &row);
// Where a row's 1-based sample stands: "122 832", and with a rate "122 832，1.228 ms".
QString sampleText(std::int64_t sample, const TimeBase &time, bool withTime);
// Where the chain is known: the instruction of each device an IR scan
// loads ("DPACC, BYPASS"), or of each a DR scan does not bypass; empty
// otherwise.
QString deviceNames(const ScanRow &row);

} // namespace kx::view
