/*
 * Runs one searchRows() call on a worker thread while the follower is held, and brings the outcome
 * back through a queued done(), which joins the worker before finished() goes out.
 */
#include "search_runner.h"

#include "capture_follower.h"

#include <QMetaObject>

namespace kx::view {

SearchRunner::SearchRunner(CaptureFollower &follower, QObject *parent) : QObject(parent), m_follower(follower) {}

SearchRunner::~SearchRunner()
{
    cancel();
}

void SearchRunner::start(const SearchRequest &request, const QString &query)
{
    // Must come before m_progress and m_thread are replaced: the old worker still uses the one,
    // and assigning over a joinable std::thread ends the program.
    cancel();
    m_follower.setHeld(true);
    m_progress = std::make_unique<SearchProgress>();
    const std::uint64_t generation = ++m_generation;
    SearchProgress *progress = m_progress.get();
    const DecodeIndex *index = &m_follower.decoded();
    m_thread = std::thread([this, request, query, progress, index, generation] {
        const RowQuery wanted(query);
        m_outcome = searchRows(
            *index, request, [&wanted](const ScanRow &row) { return wanted.matches(row); }, *progress,
            [&wanted](ScanRow::Kind kind, std::int64_t bits, bool idcodes) { return wanted.mayMatch(kind, bits, idcodes); });
        QMetaObject::invokeMethod(this, [this, generation] { done(generation); }, Qt::QueuedConnection);
    });
}

void SearchRunner::cancel()
{
    if (!m_thread.joinable())
        return;
    m_progress->cancel = true;
    m_thread.join();
    ++m_generation; // its report, still queued, is stale
    m_follower.setHeld(false);
}

void SearchRunner::done(std::uint64_t generation)
{
    // A report queued before cancel() joined the worker still arrives; its generation no longer
    // matches, so it is dropped.
    if (generation != m_generation || !m_thread.joinable())
        return;
    m_thread.join();
    m_follower.setHeld(false);
    emit finished(m_outcome);
}

int SearchRunner::percentDone() const
{
    if (!m_progress)
        return 0;
    const std::int64_t all = m_progress->samplesToDo;
    // A search that goes round can count the chunk around fromRow twice, hence the cap at 100.
    return all > 0 ? static_cast<int>(std::min<std::int64_t>(100, m_progress->samplesDone * 100 / all)) : 0;
}

} // namespace kx::view
