#pragma once

#include "import/capture_import.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace kx {

// One import of a logic-analyzer file (or the look at its channels that
// comes first) on a thread of its own, so the window stays live and can offer
// a cancel. The GUI looks at it at its ticks. libsigrok cannot be
// interrupted: a job cancelled while inside it is abandoned, not waited for.
// Its thread goes on with state of its own, puts nothing in place (the
// import checks the cancel before it commits) and ends by itself.
class ImportJob {
public:
    ImportJob() = default;
    ~ImportJob(); // cancels; waits only for a thread that has ended
    ImportJob(const ImportJob &) = delete;
    ImportJob &operator=(const ImportJob &) = delete;

    // options.progress and options.cancel are the job's own.
    void start(const QString &input, const QString &output, import::ImportOptions options);
    // The input's channels and rate (import::probeInput), off the GUI thread.
    void startProbe(const QString &input);
    void cancel();
    bool isCancelled() const { return m_state && m_state->cancel.load(); }
    bool isDone() const { return m_state && m_state->done.load(std::memory_order_acquire); }
    // Joins a thread that has ended; abandons one that was cancelled and has not.
    void wait();

    qint64 samplesRead() const { return m_state ? m_state->samples.load() : 0; }
    // 0..1, or -1 where the input does not tell (a session file).
    double fraction() const { return m_state ? m_state->fraction.load() : 0.0; }
    // Valid once isDone(), or after wait() abandoned the job (Cancelled).
    const import::ImportResult &result() const;
    // Abandoned jobs whose threads have not ended yet.
    static int abandonedRunning();

private:
    struct State {
        std::atomic<bool> cancel{false};
        std::atomic<bool> done{false};
        std::atomic<qint64> samples{0};
        std::atomic<double> fraction{0.0};
        std::atomic<bool> abandoned{false};
        import::ImportResult result;
    };
    void run(std::function<import::ImportResult(State &)> work);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
    bool m_abandoned = false;
    import::ImportResult m_cancelled;
};

// Whether the channels carry the four wires by their own names, so that the
// automatic map takes them without asking.
bool namesEveryWire(const QStringList &channels);

// The map a user would most likely pick: the wires by name where a channel
// has one, else the channels in the order TCK, TMS, TDI, TDO.
ChannelMap likelyMap(const QStringList &channels);

} // namespace kx
