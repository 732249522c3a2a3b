#pragma once

#include "import/capture_import.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace kx {

namespace import {
class OutputTemporaries;
}

// One import of a logic-analyzer file (or the look at its channels that
// comes first), run as a child: kestrix-import --report, found beside the
// program, its arguments handed over as they are (no shell, no search of
// PATH). libsigrok cannot be interrupted and a VCD's one gap may keep it
// making samples for hours; a child can be ended at any moment, with
// everything it holds, where a thread could only be abandoned. The GUI looks
// at it at its ticks.
class ImportJob {
public:
    ImportJob();
    ~ImportJob(); // a child still running is ended, as by cancel()
    ImportJob(const ImportJob &) = delete;
    ImportJob &operator=(const ImportJob &) = delete;

    // options.map and options.changesOnly are handed on; progress and cancel
    // are the job's own.
    void start(const QString &input, const QString &output, const import::ImportOptions &options);
    // The input's channels and rate (kestrix-import --channels).
    void startProbe(const QString &input);
    // Ends a child still running: it is asked first, so that it takes its temporary files
    // away itself, then killed; what it left under an output's temporary
    // names is removed here. Returns within about kEndMs.
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    bool isDone(); // reads what the child said so far
    void wait();   // until the child has ended

    qint64 samplesRead() const { return m_samples; }
    // 0..1, or -1 where the input does not tell (a session file).
    double fraction() const { return m_fraction; }
    // Valid once isDone() or cancelled.
    const import::ImportResult &result() const { return m_result; }

    // kestrix-import beside the running program.
    static QString toolBesideProgram();
    // Tests run from a folder of their own: the tool of the build tree.
    static void useTool(const QString &path);

    static constexpr int kEndMs = 1000;

private:
    void launch(const QStringList &arguments, const QString &output);
    void readReport();
    void settle();

    QProcess m_process;
    std::unique_ptr<import::OutputTemporaries> m_temporaries;
    QByteArray m_errorTail;
    bool m_cancelled = false;
    bool m_settled = false;
    bool m_gotResult = false;
    qint64 m_samples = 0;
    double m_fraction = 0.0;
    import::ImportResult m_result;
};

// Whether the channels carry the four wires by their own names, so that the
// automatic map takes them without asking.
bool namesEveryWire(const QStringList &channels);

// The map a user would most likely pick: the wires by name where a channel
// has one, else the channels in the order TCK, TMS, TDI, TDO.
ChannelMap likelyMap(const QStringList &channels);

} // namespace kx
