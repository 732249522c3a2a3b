#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace kx {

class CaptureSink;

// The one owner of the working capture: which file it is, whether it counts
// as saved, and the descriptor samples are appended through. File commands
// change the file; sources (the serial receive loop, a logic analyzer, an
// import) append; views read. Lives on the GUI thread; append() and length()
// may be called from one producer thread at a time.
class WorkingCapture : public QObject {
    Q_OBJECT
public:
    enum class FileState { Fine, Recreated, Unwritable };

    explicit WorkingCapture(QObject *parent = nullptr);
    ~WorkingCapture() override;

    // A new, empty, unsaved capture at path (a scratch name). The file is
    // created at once.
    bool startFresh(const QString &path, QString *error = nullptr);
    // An existing file becomes the working capture and counts as saved.
    bool adopt(const QString &path, QString *error = nullptr);

    QString path() const { return m_path; }
    bool isSaved() const { return m_saved; }
    void setSaved(bool saved);

    // Samples stored in the file (not those held in memory).
    qint64 length() const;
    // Samples accepted but held in memory because the file refused them.
    qint64 heldSamples() const;

    // Stores or holds len samples; false only when they could neither be
    // written nor held (the caller must then refuse them). Thread-safe
    // against the GUI thread's calls; marks the capture unsaved.
    bool append(const char *samples, qint64 len);

    // Up to count samples from offset (0-based); fewer at the end.
    QByteArray readRange(qint64 offset, qint64 count) const;

    // At the GUI's tick: notices a file moved or deleted under us, retries
    // held samples, and emits changed() when anything moved since last time.
    FileState poll();

    // The current sink, for a producer thread that keeps it across batches.
    std::shared_ptr<CaptureSink> sink() const;

Q_SIGNALS:
    // Path, saved flag or length changed (emitted from poll() and from the
    // GUI-thread calls above; never from a producer thread).
    void changed();

private:
    QString m_path;
    bool m_saved = false;
    std::shared_ptr<CaptureSink> m_sink;
    mutable std::mutex m_sinkMutex; // guards the pointer swap only, never I/O
    qint64 m_lastSeenLength = -1;
};

} // namespace kx
