#include "log_lines.h"

namespace kx::analyzer {

namespace {
bool isEvent(LineKind kind) { return kind == LineKind::Scan || kind == LineKind::Reset; }
// Lines that belong to the scan line before them.
bool isAttached(LineKind kind) { return kind == LineKind::Chain || kind == LineKind::Idcode; }
// Lines between the events that are not counted as ones.
bool isNote(LineKind kind)
{
    return kind == LineKind::Unknown || kind == LineKind::Gap || kind == LineKind::Assumed ||
           kind == LineKind::Warning || kind == LineKind::Signal;
}
} // namespace

bool LogLines::wants(LineKind kind)
{
    if (kind == LineKind::State)
        return false;
    if (isAttached(kind))
        return m_lastEventKept;
    if (isNote(kind))
        return m_kept < m_cap;
    if (!isEvent(kind))
        return true;
    m_lastEventKept = m_kept < m_cap;
    if (m_lastEventKept)
        return true;
    ++m_omittedEvents;
    return false;
}

void LogLines::line(LineKind kind, std::string_view text)
{
    // The ARM debug layers' lines come unasked, one or more an access: the
    // cap holds them here, counted with the scans.
    if (kind == LineKind::Debug) {
        if (m_kept >= m_cap) {
            ++m_omittedDebug;
            return;
        }
        ++m_kept;
    } else if (isEvent(kind)) {
        ++m_kept;
    } else if (kind != LineKind::Header && !isAttached(kind) && !isNote(kind)) {
        closeEvents();
    }
    m_lines.append(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// The note on left-out lines goes where they would have been.
void LogLines::closeEvents()
{
    if (m_closed)
        return;
    m_closed = true;
    if (omitted() > 0)
        m_lines.append(omittedLine(m_omittedEvents, m_omittedDebug, m_cap));
}

QString LogLines::omittedLine(std::int64_t events, std::int64_t debug, std::int64_t cap)
{
    if (debug == 0)
        return QStringLiteral("[Analyze] %1 more scan and reset lines left out (the log shows the "
                              "first %2); kestrix-analyze prints them all")
            .arg(events)
            .arg(cap);
    if (events == 0)
        return QStringLiteral("[Analyze] %1 more debug lines left out (the log shows the first %2); "
                              "kestrix-analyze prints them all")
            .arg(debug)
            .arg(cap);
    return QStringLiteral("[Analyze] %1 more lines left out (%2 scan and reset, %3 debug; the log shows "
                          "the first %4); kestrix-analyze prints them all")
        .arg(events + debug)
        .arg(events)
        .arg(debug)
        .arg(cap);
}

QString LogLines::cancelledLine(const QString &title)
{
    return QStringLiteral("[Analyze] %1: cancelled").arg(title);
}

QString LogLines::failedLine(const QString &title, const QString &reason)
{
    return QStringLiteral("[Analyze] %1: cannot be read: %2").arg(title, reason);
}

} // namespace kx::analyzer
