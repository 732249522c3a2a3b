#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace kx {

// Turns SIGTERM, SIGINT and SIGHUP (shut-down, logout, kill, Ctrl+C in the
// terminal) into a Qt signal on the thread that made the watcher. The handler
// only writes the signal's number into a pipe; everything else happens when
// the event loop reads it. One watcher at a time per process; the handlers in
// place before it come back when it goes.
class TerminationWatcher : public QObject {
    Q_OBJECT
public:
    explicit TerminationWatcher(QObject *parent = nullptr);
    ~TerminationWatcher() override;

    // False when the pipe or the handlers could not be set up (or another
    // watcher exists): the signals then end the process as they always did.
    bool isWatching() const { return m_notifier != nullptr; }

    static const int kWatchedSignals[3];

signals:
    void terminationRequested(int signalNumber);

private:
    void readPipe();
    void restoreHandlers();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace kx
