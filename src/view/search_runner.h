#pragma once

#include "scan_search.h"

#include <QObject>

#include <memory>
#include <thread>

namespace kx::view {

class CaptureFollower;

// One search at a time off the GUI thread: holds the follower still while
// it runs and reports on the GUI thread when it is done.
class SearchRunner : public QObject {
    Q_OBJECT
public:
    explicit SearchRunner(CaptureFollower &follower, QObject *parent = nullptr);
    ~SearchRunner() override;

    bool isRunning() const { return m_thread.joinable(); }
    void start(const SearchRequest &request, const QString &query);
    // Stops a search and waits for its threads; no finished() follows.
    void cancel();
    // 0 to 100.
    int percentDone() const;

Q_SIGNALS:
    void finished(const kx::view::SearchOutcome &outcome);

private:
    void done(std::uint64_t generation);

    CaptureFollower &m_follower;
    std::thread m_thread;
    std::unique_ptr<SearchProgress> m_progress;
    SearchOutcome m_outcome;
    std::uint64_t m_generation = 0;
};

} // namespace kx::view
