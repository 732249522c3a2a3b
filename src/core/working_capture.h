#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

namespace kx {

class CaptureSink;

// The one owner of the working capture: which file it is, whether it counts
// as saved, and the sink samples are appended through. File commands change
// the file; sources (the serial receive loop, a logic analyzer, an import)
// append; views read. Lives on the GUI thread; a producer thread takes sink()
// and appends through it.
class WorkingCapture : public QObject {
    Q_OBJECT
public:
    enum class FileState { Fine, Recreated, Unwritable };

    explicit WorkingCapture(QObject *parent = nullptr);
    ~WorkingCapture() override;

    // The program's scratch folder: its captures are opened with no link
    // followed and made 0600 (CaptureSink::Place).
    void setScratchFolder(const QString &dir);

    // A new, empty, unsaved capture at path (a scratch name), created at once
    // and exclusively: *errorNumber EEXIST means the name was taken.
    bool startFresh(const QString &path, QString *error = nullptr, int *errorNumber = nullptr);
    // An existing file becomes the working capture and counts as saved. When
    // another live Kestrix writes it, nothing changes: false, *takenByAnother
    // true and CaptureSink::kTakenByAnother in *error.
    bool adopt(const QString &path, QString *error = nullptr, bool *takenByAnother = nullptr);

    // A file of the user's becomes the working capture without being
    // written: its samples are copied into a fresh capture at scratchPath
    // (made as startFresh makes one), new samples go there, and the user's
    // file, locked as its writer's, changes only when it is saved to
    // (markSavedTo). Counts as saved. When another live Kestrix holds the
    // file, nothing changes: false, *takenByAnother true and
    // CaptureSink::kTakenByAnother in *error; *errorNumber as startFresh.
    bool adoptCopy(const QString &userFile, const QString &scratchPath, QString *error = nullptr,
                   bool *takenByAnother = nullptr, int *errorNumber = nullptr);
    // After the whole capture was written to userFile: it is the file the
    // capture belongs to from now on, held as its writer's, and the capture
    // counts as saved.
    void markSavedTo(const QString &userFile);

    // Where the samples are: the file views and sources read and write.
    QString path() const { return m_path; }
    // The user's file this capture was opened from or last saved to; empty
    // for a capture never saved under a name.
    QString userFile() const { return m_userFile; }
    // Saved while no sample came since: a sample stored after the last
    // tick counts already, so no command that asks misses it.
    bool isSaved() const;
    void setSaved(bool saved);

    // Samples stored in the file (not those held in memory).
    qint64 length() const;
    // Samples accepted but held in memory because the file refused them.
    qint64 heldSamples() const;
    // Why the file refuses samples now; empty while it takes them.
    QString failure() const;

    // Stores or holds len samples, for producers on the GUI thread; false
    // when some could neither be written nor held.
    bool append(const char *samples, qint64 len);

    // Up to count samples from offset (0-based); fewer at the end.
    QByteArray readRange(qint64 offset, qint64 count) const;

    // At the GUI's tick: notices a file moved or deleted under us (and makes
    // it again, empty), retries held samples, has the disk keep new samples
    // about once a second, and emits changed() when the length moved.
    FileState poll(QString *error = nullptr);
    // When the file last changed, as poll() found it, once that is far
    // enough back that a change since would show; -1 until then. While it
    // stays the same, so do the file's bytes.
    qint64 settledChange() const;
    static constexpr int kSyncMs = 1000;

    // How many refused samples a capture may hold in memory (tests make it small).
    void setHeldBound(qint64 samples) { m_heldBound = samples; }

    // The sink of the current file; a producer thread keeps one per batch.
    std::shared_ptr<CaptureSink> sink() const;

Q_SIGNALS:
    // Path, saved flag or length changed. Emitted on the GUI thread only.
    void changed();

private:
    std::shared_ptr<CaptureSink> makeSink(const QString &path, bool fresh) const;
    void useSink(std::shared_ptr<CaptureSink> sink);
    bool openSink(const QString &path, QString *error);
    // The writer's lock on the user's file; false with EWOULDBLOCK in
    // *errorNumber when another run holds it.
    bool lockUserFile(const QString &userFile, QString *error, int *errorNumber);
    void releaseUserFile();
    void noteSavedSamples() const;

    QString m_path;
    QString m_userFile;
    int m_userFileLock = -1;
    QString m_scratchFolder;
    bool m_saved = false;
    qint64 m_savedLength = 0; // the length when it last became saved
    std::shared_ptr<CaptureSink> m_sink;
    mutable std::mutex m_sinkMutex; // guards the pointer swap only, never I/O
    qint64 m_lastSeenLength = -1;
    qint64 m_heldBound;
    qint64 m_syncedLength = 0;
    QElapsedTimer m_sinceSync;
};

} // namespace kx
