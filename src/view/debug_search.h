#pragma once

#include "debug_index.h"
#include "debug_list_model.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace kx::view {

class FileSampleReader;

// One search over a debug list at a time off the GUI thread, on a
// read-only copy of the index, so the window goes on following the capture
// and painting while a long capture is decoded again; reports on the GUI
// thread when it is done.
class DebugSearchRunner : public QObject {
    Q_OBJECT
public:
    explicit DebugSearchRunner(QObject *parent = nullptr);
    ~DebugSearchRunner() override;

    bool isRunning() const { return m_thread.joinable(); }
    // The records are read again from the capture file at path.
    void start(const DebugIndex &index, const QString &path, DebugKind kind, const QString &query, std::int64_t from,
               bool backward);
    // Stops a search and waits for its thread; no finished() follows.
    void cancel();
    // 0 to 100.
    int percentDone() const;

Q_SIGNALS:
    void finished(const kx::view::DebugListModel::Found &found);

private:
    void done(std::uint64_t generation);

    std::thread m_thread;
    std::unique_ptr<FileSampleReader> m_reader;
    std::unique_ptr<DebugIndex> m_copy;
    std::atomic<bool> m_cancel{false};
    std::atomic<std::int64_t> m_looked{0};
    std::int64_t m_toLook = 0;
    DebugListModel::Found m_found;
    std::uint64_t m_generation = 0;
};

} // namespace kx::view
