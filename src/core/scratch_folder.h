#pragma once

#include <QLockFile>
#include <QSet>
#include <QString>
#include <memory>

namespace kx {

// The "TempData" folder that holds the working captures never saved under a
// name. Several Kestrix processes may share it: each holds a lock file there
// while it runs, and one that ends while others live deletes only its own files.
class ScratchFolder {
public:
    // preferred: "TempData" beside the executable; fallback: used when the
    // preferred folder cannot be created or written (an installed binary).
    ScratchFolder(QString preferred, QString fallback);
    ~ScratchFolder();

    // The folder beside the running executable, and the per-user cache one.
    static QString besideExecutable();
    static QString cacheFallback();

    // Creates the folder (an existing one stays as it is) and takes this
    // process's lock in it. Falls back when the preferred folder is unusable.
    // False only when neither can be used.
    bool prepare();
    QString path() const { return m_path; }
    bool usingFallback() const { return m_usingFallback; }

    // Remembers a capture name this process formed, for the shared-folder case.
    void noteOwnFile(const QString &file);

    // Deletes the folder's "*.jtg" files (only this process's own while another
    // Kestrix holds the folder), releases the lock, and removes the folder when
    // nothing else is left in it. Failures are ignored.
    void cleanUp();

    // Whether another live Kestrix process holds a lock in the folder.
    bool othersAlive() const;

private:
    bool tryUse(const QString &dir);

    QString m_preferred;
    QString m_fallback;
    QString m_path;
    bool m_usingFallback = false;
    std::unique_ptr<QLockFile> m_lock;
    QSet<QString> m_ownFiles;
};

} // namespace kx
