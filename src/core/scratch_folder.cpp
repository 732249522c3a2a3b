#include "scratch_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kx {

namespace {
const QString kLockPrefix = QStringLiteral(".kestrix-");
const QString kLockSuffix = QStringLiteral(".lock");

QString lockNameFor(qint64 pid)
{
    return kLockPrefix + QString::number(pid) + kLockSuffix;
}
} // namespace

ScratchFolder::ScratchFolder(QString preferred, QString fallback)
    : m_preferred(std::move(preferred)), m_fallback(std::move(fallback))
{
}

ScratchFolder::~ScratchFolder() = default;

QString ScratchFolder::besideExecutable()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/TempData");
}

QString ScratchFolder::cacheFallback()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (base.isEmpty())
        base = QDir::tempPath() + QStringLiteral("/Kestrix");
    return base + QStringLiteral("/TempData");
}

bool ScratchFolder::tryUse(const QString &dir)
{
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return false;
    // The lock file doubles as the test that the folder can be written.
    auto lock = std::make_unique<QLockFile>(dir + u'/' +
                                            lockNameFor(QCoreApplication::applicationPid()));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    m_path = QDir(dir).absolutePath();
    m_lock = std::move(lock);
    return true;
}

bool ScratchFolder::prepare()
{
    if (tryUse(m_preferred)) {
        m_usingFallback = false;
        return true;
    }
    if (tryUse(m_fallback)) {
        m_usingFallback = true;
        return true;
    }
    // Neither can be written; keep the preferred name so that the failure shows
    // where the user expects it.
    m_path = m_preferred;
    return false;
}

void ScratchFolder::noteOwnFile(const QString &file)
{
    m_ownFiles.insert(QFileInfo(file).absoluteFilePath());
}

bool ScratchFolder::othersAlive() const
{
    if (m_path.isEmpty())
        return false;
    const QString mine = lockNameFor(QCoreApplication::applicationPid());
    const QStringList locks = QDir(m_path).entryList({kLockPrefix + u'*' + kLockSuffix},
                                                     QDir::Files | QDir::Hidden);
    for (const QString &name : locks) {
        if (name == mine)
            continue;
        QLockFile other(m_path + u'/' + name);
        other.setStaleLockTime(0);
        // A lock whose process is gone is stale: taking it removes it.
        if (other.tryLock(0)) {
            other.unlock();
            continue;
        }
        if (other.error() == QLockFile::LockFailedError)
            return true;
    }
    return false;
}

void ScratchFolder::cleanUp()
{
    if (m_path.isEmpty())
        return;
    QDir dir(m_path);
    const bool shared = othersAlive();
    const QStringList captures = dir.entryList({QStringLiteral("*.jtg")}, QDir::Files | QDir::Hidden);
    for (const QString &name : captures) {
        const QString file = dir.absoluteFilePath(name);
        if (!shared || m_ownFiles.contains(file))
            QFile::remove(file);
    }
    m_lock.reset(); // unlocks and removes our lock file
    if (dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        dir.rmdir(m_path);
}

} // namespace kx
