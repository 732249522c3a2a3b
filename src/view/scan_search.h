#pragma once

#include "decode_index.h"
#include "sample_reader.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Finding a scan-list row over the whole capture at once: the decoded
// index's chunks shared out among threads, each decoding from its own
// descriptor on the capture file, so the answer comes in one step however
// long the capture is. Plain C++ and Qt Core; the caller keeps the index
// still (no append, no clear) while a search runs.
namespace kx::view {

// Reads the capture file through a descriptor of its own: one per thread.
class FileSampleReader : public SampleReader {
public:
    explicit FileSampleReader(const QString &path);
    ~FileSampleReader() override;
    FileSampleReader(const FileSampleReader &) = delete;
    FileSampleReader &operator=(const FileSampleReader &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QByteArray read(qint64 offset, qint64 count) const override;

private:
    int m_fd = -1;
};

// Whether a row answers a query: what scanMatches() takes (kind, hex digits)
// and, case ignored, any name the row's note carries (a maker, a part).
bool rowAnswers(const ScanRow &row, const QString &query);

// The same answer with the query taken apart once: a search over a whole
// capture asks it of tens of millions of rows, each without a string made.
class RowQuery {
public:
    explicit RowQuery(const QString &query);
    bool matches(const ScanRow &row) const;
    // Whether a row of this kind, width and IDCODE flag could match at
    // all: one that cannot is not made (DecodeIndex::eachRow).
    bool mayMatch(ScanRow::Kind kind, std::int64_t bits, bool idcodes) const;

private:
    QString m_text;                  // trimmed; empty matches nothing
    std::array<bool, 4> m_kinds{};   // the kinds the query names (ScanRow::Kind)
    std::string m_hex;               // upper-case digits without "0x"; empty when not hex
};

struct SearchRequest {
    QString path;               // the capture file
    std::int64_t rowCount = 0;  // rows the list shows: the search looks at no others
    std::int64_t fromRow = 0;   // forward: from this row on; backward: before it
    bool backward = false;
    int threads = 0;            // 0: as many as the machine has, at most 8
};

struct SearchOutcome {
    std::optional<std::int64_t> row;
    bool wrapped = false;   // found only past the end, from the other side
    bool cancelled = false;
    QString error;          // the capture could not be read
};

struct SearchProgress {
    std::atomic<std::int64_t> samplesDone{0};
    std::atomic<std::int64_t> samplesToDo{0};
    std::atomic<bool> cancel{false};
};

// Runs in the calling thread (and the threads it starts) until it is done.
// mayMatch, where given, turns rows down before they are made (see
// DecodeIndex::eachRow); it must not turn down a row that matches.
SearchOutcome searchRows(const DecodeIndex &index, const SearchRequest &request,
                         const std::function<bool(const ScanRow &)> &matches, SearchProgress &progress,
                         const DecodeIndex::RowSketch &mayMatch = {});

} // namespace kx::view
