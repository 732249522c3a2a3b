#pragma once

#include "import/capture_import.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

namespace kx {

// One import of a logic-analyzer file on a thread of its own, so the window
// stays live and can offer a cancel. The GUI looks at it at its ticks.
class ImportJob {
public:
    ImportJob() = default;
    ~ImportJob(); // cancels and waits: the thread reads the job's members
    ImportJob(const ImportJob &) = delete;
    ImportJob &operator=(const ImportJob &) = delete;

    // options.progress and options.cancel are the job's own.
    void start(const QString &input, const QString &output, import::ImportOptions options);
    void cancel() { m_cancel.store(true); }
    bool isCancelled() const { return m_cancel.load(); }
    bool isDone() const { return m_done.load(std::memory_order_acquire); }
    void wait();

    qint64 samplesRead() const { return m_samples.load(); }
    // 0..1, or -1 where the input does not tell (a session file).
    double fraction() const { return m_fraction.load(); }
    // Valid once isDone().
    const import::ImportResult &result() const { return m_result; }

private:
    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_done{false};
    std::atomic<qint64> m_samples{0};
    std::atomic<double> m_fraction{0.0};
    import::ImportResult m_result;
};

// Whether the channels carry the four wires by their own names, so that the
// automatic map takes them without asking.
bool namesEveryWire(const QStringList &channels);

// The map a user would most likely pick: the wires by name where a channel
// has one, else the channels in the order TCK, TMS, TDI, TDO.
import::ChannelMap likelyMap(const QStringList &channels);

} // namespace kx
