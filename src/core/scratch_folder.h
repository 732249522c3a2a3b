#pragma once

#include <QDateTime>
#include <QList>
#include <QLockFile>
#include <QSet>
#include <QString>
#include <memory>

namespace kx {

// A capture found in the scratch folder that no running Kestrix owns: left by
// a run that crashed, was killed, or ended with no one to ask.
struct LeftoverCapture {
    QString path;
    qint64 samples = 0; // one byte per sample
    QDateTime modified; // when its last sample was written
};

// The "TempData" folder that holds the working captures never saved under a
// name. Several Kestrix processes may share it: each holds a lock file there
// while it runs and lists the captures it made in a file beside the lock, so
// that what a dead run left can be told from what a live one is writing.
class ScratchFolder {
public:
    // preferred: "TempData" beside the executable; fallback: used when the
    // preferred folder cannot be created or written (an installed binary).
    ScratchFolder(QString preferred, QString fallback);
    ~ScratchFolder();

    // The folder beside the running executable (empty unless it runs from
    // its build tree), and the per-user cache one.
    static QString besideExecutable();
    static bool isInBuildTree(const QString &dir);
    static QString cacheFallback();

    // Creates the folder (an existing one stays as it is) and takes this
    // process's lock in it. Falls back when the preferred folder is unusable.
    // False only when neither can be used.
    bool prepare();
    QString path() const { return m_path; }
    bool usingFallback() const { return m_usingFallback; }

    // Remembers a capture name this process formed, on disk as well, before
    // the capture itself exists.
    void noteOwnFile(const QString &file);

    // Captures with samples that no running Kestrix owns, newest first. Those
    // of a live run, and this run's own, are never among them.
    QList<LeftoverCapture> leftovers() const;
    // Makes a leftover this run's own: kept at clean-up only if asked.
    void adoptLeftover(const QString &file);
    // Deletes the given leftovers, except any a running Kestrix has taken
    // meanwhile. False with the first failure's reason.
    bool discardLeftovers(const QList<LeftoverCapture> &captures, QString *reason = nullptr);

    // Marks a capture to survive clean-up: the unsaved working capture when
    // the program ends with no one to ask. It is offered back at the next start.
    void keepAtCleanUp(const QString &file);

    // Deletes this process's own "*.jtg" files except the one to keep,
    // releases the lock, and removes the folder when nothing else is left in
    // it. Leftovers of other runs stay. Failures are ignored.
    void cleanUp();
    void cleanUp(const QString &keepFile);

    // Whether another live Kestrix process holds a lock in the folder.
    bool othersAlive() const;

    // A continuation of a file of the user's (File → Open) starts as a copy
    // of it; what it was copied with, or last saved with, is noted beside
    // it, so that one a crash left with nothing new is not offered back as
    // if it held samples the user could lose. -1 when nothing is noted.
    static bool noteCopiedSamples(const QString &capture, qint64 samples);
    static qint64 copiedSamples(const QString &capture);

private:
    bool tryUse(const QString &dir);
    QString ownListPath() const;
    void writeOwnList(const QStringList &names) const;
    bool heldByLiveRun(const QString &file) const;

    QString m_preferred;
    QString m_fallback;
    QString m_path;
    QString m_id;
    bool m_usingFallback = false;
    std::unique_ptr<QLockFile> m_lock;
    QSet<QString> m_ownFiles;
    QString m_keep;
};

} // namespace kx
