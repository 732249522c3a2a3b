#pragma once

#include "core/capture_session.h"
#include "sources/live_capture.h"
#include "sources/sample_sink.h"

#include <QString>

namespace kx {

class WorkingCapture;

// Hands a live source's batches to the working capture's sink, on the
// source's thread. Bound to one capture file: once the working capture is
// another file, batches are refused (counted lost by the source) rather
// than landing in a capture they do not belong to.
class WorkingCaptureSink : public sources::SampleSink {
public:
    WorkingCaptureSink(const WorkingCapture &capture, QString path) : m_capture(capture), m_path(std::move(path)) {}
    qint64 append(const char *samples, qint64 n) override;

private:
    const WorkingCapture &m_capture;
    const QString m_path;
};

// What a finished live capture knows of its samples, for their .meta.
SourceFacts factsAfterLive(const sources::LiveStats &stats, bool changesOnly);

// The status line for a live capture, running or ended.
QString liveStatusText(const sources::LiveStats &stats);

// The rates a device offers for a list: its own list, or steps of its range.
QList<quint64> offeredRates(const sources::LogicDevice &device);
// "200 kHz", "24 MHz", "1 GHz".
QString rateText(quint64 hz);

// One live capture into the working capture's current file: started on the
// GUI thread, looked at on its ticks, and finished there (the runs written
// by the source, then the meta beside the capture).
class LiveSession {
public:
    explicit LiveSession(WorkingCapture &capture);
    ~LiveSession(); // stops and finishes, so the meta is never left out

    sources::LiveCapture &source() { return m_live; }

    // Into the working capture's current file; config.runsPath is set here.
    bool start(sources::LiveConfig config, QString *error = nullptr);
    void stop() { m_live.stop(); }
    bool isActive() const { return m_active; }
    // The source ended on its own (a limit, an error) or after stop().
    bool hasEnded() const { return m_active && !m_live.stats().running; }
    // Waits for the source and writes the meta. False with the reason when
    // the meta could not be written. Does nothing when not active.
    bool finish(QString *error = nullptr);

    QString path() const { return m_path; }
    sources::LiveStats stats() const { return m_live.stats(); }

private:
    WorkingCapture &m_capture;
    QString m_path;
    bool m_changesOnly = true;
    bool m_active = false;
    // Declared before the source: the source's thread uses it until it ends.
    std::unique_ptr<WorkingCaptureSink> m_sink;
    sources::LiveCapture m_live;
};

} // namespace kx
