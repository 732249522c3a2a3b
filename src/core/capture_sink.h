#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace kx {

class SpillFile;

// The file one capture is appended to, with the samples it could not take
// yet. A sink belongs to one capture for its whole life: when the working
// capture changes, the producer gets a new sink, and samples held here never
// land in another capture.
//
// One producer thread calls room() and store(); the GUI thread may call
// retryHeld() (it never waits for the producer), the atomic readers and the
// looks at the held samples and the failure, which never wait for I/O.
class CaptureSink {
public:
    // Accepted samples held while the file refuses them: in the spill file
    // (spill_file.h), or in memory, at most kMaxHeldInMemory, when the spill
    // cannot take them.
    static constexpr qint64 kMaxHeld = 256 * 1024 * 1024;
    static constexpr qint64 kMaxHeldInMemory = 64 * 1024 * 1024;
    // What a second Kestrix is told when it tries to take a capture that a
    // live run writes: each capture has one writer, across processes.
    static const QString kTakenByAnother;

    // How the file is opened. A user's own file is opened as any editor
    // opens one, following their links. A capture in the program's scratch
    // folder is never reached through a link (O_NOFOLLOW), is made 0600, and
    // a fresh one is created with O_EXCL, so that a name someone planted is
    // refused rather than written through.
    enum class Place { UserFile, Scratch, FreshScratch };

    explicit CaptureSink(QString path, qint64 maxHeld = kMaxHeld, Place place = Place::UserFile);
    ~CaptureSink();
    CaptureSink(const CaptureSink &) = delete;
    CaptureSink &operator=(const CaptureSink &) = delete;

    // Opens (creating when missing) the file for appending. False with the
    // system's reason when it cannot be opened; *errorNumber gets errno
    // (EEXIST: a fresh scratch name was taken meanwhile).
    bool open(QString *error = nullptr, int *errorNumber = nullptr);
    bool isOpen() const { return m_fd >= 0; }
    // The lock that makes this sink the capture's one writer (flock on the
    // open file, so no other descriptor's close drops it). Released for a
    // new sink of the same file in this process, taken again if that fails.
    void releaseLock();
    void takeLockAgain();
    // Whether a sink anywhere (another process, or another capture of this
    // one) holds the writer's lock on the file at path. No link is followed.
    static bool hasWriter(const QString &path);
    const QString &path() const { return m_path; }

    // How many more samples store() takes for certain, written or held.
    qint64 room() const;
    // Writes len samples after every held one, holding what the file refuses.
    // Returns how many were taken: all of them when len <= room().
    qint64 store(const char *samples, qint64 len);
    // Writes up to len samples now, holding none: for a source that cannot
    // send again. Returns how many are in the file; nothing while samples
    // are held (they come first), and the failure is kept as store() keeps it.
    qint64 writeNow(const char *samples, qint64 len);
    // Tries again to write held samples; skipped while the producer is busy.
    void retryHeld();

    qint64 stored() const { return m_stored.load(std::memory_order_acquire); }
    // The open file's status-change time at the last checkFile(), once it
    // lies further back than the clock's coarse step; -1 until then.
    qint64 settledChange() const { return m_settledChangeNs; }
    qint64 held() const { return m_heldCount.load(std::memory_order_acquire); }
    // The system's reason the file last refused a write; empty when it takes them.
    QString failure() const;
    // A copy of the held samples, for a save that must include them.
    QByteArray heldSamples() const;

    // Asks the disk to keep what was written so far, once at a time, on a
    // thread of its own: a power cut then loses at most what came since.
    void syncInBackground();

    // At the GUI's tick: whether the open file is still the one at path
    // (false when it was moved, deleted or replaced under us), taking its own
    // length on the way, since another program may have written to it.
    bool checkFile();

    // Up to count samples from offset, from the file as written.
    QByteArray readRange(qint64 offset, qint64 count) const;

private:
    bool writeHeldLocked();
    qint64 heldInSpill() const;
    void noteHeldCount();
    void setFailure(const QString &text);
    qint64 writeAll(const char *data, qint64 len, int *error);

    QString m_path;
    QByteArray m_name; // the path as the system spells it
    qint64 m_maxHeld;
    Place m_place;
    int m_fd = -1;
    int m_readFd = -1;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    // The open file's settled status-change time when its name was last
    // looked up: a write, a rename or an unlink changes it, so while it
    // stays the same the name needs no look.
    qint64 m_checkedChangeNs = -1;
    qint64 m_settledChangeNs = -1;
    std::atomic<qint64> m_stored{0};
    std::atomic<qint64> m_heldCount{0};
    // Shared with the sync thread, which may outlive the sink.
    std::shared_ptr<std::atomic<bool>> m_syncing = std::make_shared<std::atomic<bool>>(false);
    // The producer's writes (and the GUI's retries, which never wait for it)
    // go under m_ioMutex; the held samples and the failure text change under
    // m_stateMutex, which no one holds across I/O, so the GUI's looks at
    // them never wait for a disk.
    mutable std::mutex m_ioMutex;
    mutable std::mutex m_stateMutex;
    // Held samples, oldest first: what waits in the spill file, then what
    // waits in memory.
    std::unique_ptr<SpillFile> m_spill;
    QByteArray m_held;
    QString m_failure;
};

} // namespace kx
