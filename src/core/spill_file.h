#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace kx {

// Where a capture's accepted samples wait while its own disk refuses them:
// a file on another file system, in a private folder made with mkdtemp under
// $XDG_RUNTIME_DIR (else /dev/shm), the folder 0700, the file 0600, created
// with O_EXCL|O_NOFOLLOW. Both of those file systems live in memory: what
// waits here survives a crash of Kestrix, not a power cut.
//
// The file begins with the capture's path and its length when the samples
// began to wait, so that a later run can finish the merge a crash cut short:
// whatever the capture grew by since then came from here, in order. The
// owning sink holds a lock on the file, so a live run's spill is never
// taken by another.
class SpillFile {
public:
    // At most this much waits here; then memory, then refusal.
    static constexpr qint64 kMaxBytes = 256 * 1024 * 1024;

    explicit SpillFile(QString capturePath);
    ~SpillFile(); // the file and its folder go: what is in it was merged or copied on
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;

    // Appends samples that follow the capture's first captureLength ones (or
    // the samples already waiting). Returns how many it took.
    qint64 append(const char *samples, qint64 n, qint64 captureLength);
    qint64 pending() const { return m_end - m_read; }
    // Copies up to n of the oldest waiting samples to out.
    qint64 peek(char *out, qint64 n) const;
    // The oldest n are in the capture now.
    void consume(qint64 n);
    QByteArray pendingBytes() const;
    QString failure() const { return m_failure; }

    // Appends to the capture open at fd (its writer's lock held) what spills
    // of dead runs still hold for capturePath, in order, and removes those
    // spills. Returns how many samples it appended.
    static qint64 mergeLeftFor(const QString &capturePath, int fd);
    // How many samples such spills hold for capturePath, merged or not.
    static qint64 leftFor(const QString &capturePath);
    // Removes those spills: the capture they belong to was given up. A live
    // run's spill, a link or another user's file is never touched.
    static void discardLeftFor(const QString &capturePath);

private:
    bool create();

    QString m_capturePath;
    QByteArray m_folder;
    QByteArray m_file;
    int m_fd = -1;
    qint64 m_read = 0; // data offsets, after the header
    qint64 m_end = 0;
    QString m_failure;
};

} // namespace kx
