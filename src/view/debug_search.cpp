/*
 * Runs DebugListModel::find on its own thread and hands the result back through a queued call.
 * start() ends the last search first, since the thread uses the members until it is joined. The
 * generation taken at the start lets done() drop a report queued before a cancel().
 */
#include "debug_search.h"

#include "scan_search.h"

#include <QMetaObject>

namespace kx::view {

DebugSearchRunner::DebugSearchRunner(QObject *parent) : QObject(parent) {}

DebugSearchRunner::~DebugSearchRunner()
{
    cancel();
}

void DebugSearchRunner::start(const DebugIndex &index, const QString &path, DebugKind kind, const QString &query,
                              std::int64_t from, bool backward)
{
    cancel();
    m_reader = std::make_unique<FileSampleReader>(path);
    m_copy = index.readOnlyCopy(m_reader.get());
    m_cancel = false;
    m_looked = 0;
    m_toLook = m_copy->count(kind);
    m_found = {};
    const std::uint64_t generation = ++m_generation;
    m_thread = std::thread([this, kind, query, from, backward, generation] {
        m_found = DebugListModel::find(*m_copy, kind, query, from, backward, &m_cancel, &m_looked);
        QMetaObject::invokeMethod(this, [this, generation] { done(generation); }, Qt::QueuedConnection);
    });
}

void DebugSearchRunner::cancel()
{
    if (!m_thread.joinable())
        return;
    m_cancel = true;
    m_thread.join();
    ++m_generation; // its report, still queued, is stale
    // The copy was given a raw pointer to the reader, so it goes first.
    m_copy.reset();
    m_reader.reset();
}

void DebugSearchRunner::done(std::uint64_t generation)
{
    if (generation != m_generation || !m_thread.joinable())
        return;
    // Once the thread is joined, the m_found it wrote can be read here.
    m_thread.join();
    m_copy.reset();
    m_reader.reset();
    emit finished(m_found);
}

int DebugSearchRunner::percentDone() const
{
    // An empty list gives 0 rather than a division by zero; 250 looked at of 1000 gives 25.
    return m_toLook > 0 && isRunning() ? static_cast<int>(std::min<std::int64_t>(100, m_looked * 100 / m_toLook)) : 0;
}

} // namespace kx::view
