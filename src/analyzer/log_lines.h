#pragma once

#include "capture_analysis.h"

#include <QString>
#include <QStringList>

namespace kx::analyzer {

// The lines the log box gets from one analysis. A box of millions of lines
// is too slow to use, so after `cap` scan and reset lines the rest are only
// counted; one line then tells how many were left out. The first line, an
// unfinished scan and the summary are always kept, and no state lines; a
// scan's chain and IDCODE lines go with it.
class LogLines : public LineSink {
public:
    static constexpr std::int64_t kDefaultCap = 100000;

    explicit LogLines(std::int64_t cap = kDefaultCap) : m_cap(cap) {}

    bool wants(LineKind kind) override;
    void line(LineKind kind, std::string_view text) override;

    QStringList takeLines() { return std::move(m_lines); }
    std::int64_t omitted() const { return m_omittedEvents + m_omittedDebug; }

    // The note on what the cap left out, naming the kinds of lines it was.
    static QString omittedLine(std::int64_t events, std::int64_t debug, std::int64_t cap);
    static QString cancelledLine(const QString &title);
    static QString failedLine(const QString &title, const QString &reason);

private:
    void closeEvents();

    std::int64_t m_cap;
    std::int64_t m_kept = 0;
    std::int64_t m_omittedEvents = 0; // scan and reset lines
    std::int64_t m_omittedDebug = 0;  // the ARM debug layers' lines
    bool m_closed = false;
    bool m_lastEventKept = true; // the chain lines go with their scan line
    QStringList m_lines;
};

} // namespace kx::analyzer
