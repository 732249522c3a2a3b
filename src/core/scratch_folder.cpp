#include "scratch_folder.h"

#include "capture_meta.h"
#include "capture_sink.h"
#include "spill_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {
const QString kLockPrefix = QStringLiteral(".kestrix-");
const QString kLockSuffix = QStringLiteral(".lock");
// Beside each lock: the names of the captures that run made, one a line.
const QString kListSuffix = QStringLiteral(".own");
const QString kCapturePattern = QStringLiteral("*.jtg");

std::atomic<int> s_instances{0}; // folders of one process, tests mostly

QString idOfEntry(const QString &name, const QString &suffix)
{
    return name.mid(kLockPrefix.size(), name.size() - kLockPrefix.size() - suffix.size());
}

QStringList entries(const QDir &dir, const QString &suffix)
{
    return dir.entryList({kLockPrefix + u'*' + suffix}, QDir::Files | QDir::Hidden);
}

QStringList readList(const QString &path)
{
    // A list is believed only when it is a regular file of this user's.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QString name = QFile::decodeName(line.trimmed());
        // Only plain names in the folder itself: a list cannot point elsewhere.
        if (!name.isEmpty() && !name.contains(u'/') && name != QLatin1String("..") &&
            name != QLatin1String("."))
            names.append(name);
    }
    return names;
}

const QString kCopiedSuffix = QStringLiteral(".copied");

// A capture's side files (its rate, its runs) and the samples a dead run
// left waiting for it in a spill describe it alone and go with it.
void removeWithSideFiles(const QString &capture)
{
    QFile::remove(capture);
    QFile::remove(CaptureMeta::metaPathFor(capture));
    QFile::remove(CaptureMeta::runsPathFor(capture));
    QFile::remove(capture + kCopiedSuffix);
    SpillFile::discardLeftFor(capture);
}

// Samples a dead run's capture holds, a spill it left waiting included.
qint64 samplesLeftIn(const QString &capture)
{
    return QFileInfo(capture).size() + SpillFile::leftFor(capture);
}

// Nothing a user could lose: no samples, or only those of the file of theirs
// it continues, which is still as it was.
bool nothingToGiveBack(const QString &capture)
{
    const qint64 samples = samplesLeftIn(capture);
    return samples == 0 || samples == ScratchFolder::copiedSamples(capture);
}

bool writeList(const QString &path, const QStringList &names)
{
    if (names.isEmpty())
        return QFile::remove(path) || !QFileInfo::exists(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const QString &name : names)
        file.write(QFile::encodeName(name) + '\n');
    return file.commit();
}

// A lock whose process is gone is stale: taking it removes it. One that
// cannot be judged counts as live, so that nothing of a live run is touched.
bool lockIsLive(const QString &path)
{
    if (!QFileInfo::exists(path))
        return false;
    QLockFile other(path);
    other.setStaleLockTime(0);
    if (other.tryLock(0)) {
        other.unlock();
        return false;
    }
    return true;
}

// Who owns which capture in the folder, as far as the files beside the locks tell.
struct Census {
    QSet<QString> claimedByLive;
    QMap<QString, QStringList> deadLists; // list file -> names
    bool liveRunWithoutList = false;      // a run too old or too young to list its files
};

Census takeCensus(const QDir &dir, const QString &myId)
{
    Census c;
    for (const QString &lock : entries(dir, kLockSuffix)) {
        const QString id = idOfEntry(lock, kLockSuffix);
        if (id == myId || !lockIsLive(dir.filePath(lock)))
            continue;
        const QString list = dir.filePath(kLockPrefix + id + kListSuffix);
        if (!QFileInfo::exists(list))
            c.liveRunWithoutList = true;
        for (const QString &name : readList(list))
            c.claimedByLive.insert(name);
    }
    for (const QString &list : entries(dir, kListSuffix)) {
        const QString id = idOfEntry(list, kListSuffix);
        if (id == myId || lockIsLive(dir.filePath(kLockPrefix + id + kLockSuffix)))
            continue;
        c.deadLists.insert(dir.filePath(list), readList(dir.filePath(list)));
    }
    return c;
}

bool listedByTheDead(const Census &c, const QString &name)
{
    return std::any_of(c.deadLists.cbegin(), c.deadLists.cend(),
                       [&name](const QStringList &names) { return names.contains(name); });
}

// Takes names off the lists of dead runs; a list left empty goes.
void unlist(const Census &c, const QSet<QString> &names)
{
    for (auto it = c.deadLists.cbegin(); it != c.deadLists.cend(); ++it) {
        QStringList left = it.value();
        left.removeIf([&names](const QString &n) { return names.contains(n); });
        if (left.size() != it.value().size())
            writeList(it.key(), left);
    }
}

// The folder is the program's own: made 0700, and used only when it is a
// real directory (no link) of this user's, which is then made 0700 too.
bool makePrivateFolder(const QString &dir)
{
    const QFileInfo info(dir);
    if (!info.dir().exists() && !QDir().mkpath(info.absolutePath()))
        return false;
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 07777) == 0700 || ::chmod(name.constData(), 0700) == 0;
}

// Whether the entry is a regular file of this user's, judged without
// following a link.
bool isOwnRegularFile(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace

ScratchFolder::ScratchFolder(QString preferred, QString fallback)
    : m_preferred(std::move(preferred)), m_fallback(std::move(fallback)),
      // The process id alone may come back after a reboot or a long uptime;
      // the start time makes the name of this run's list its own.
      m_id(QString::number(QCoreApplication::applicationPid()) + u'-' +
           QString::number(QDateTime::currentMSecsSinceEpoch(), 36) + u'-' +
           QString::number(++s_instances))
{
}

ScratchFolder::~ScratchFolder() = default;

QString ScratchFolder::besideExecutable()
{
    // Only a program run from its build tree keeps its captures beside it; an
    // installed one never writes where it was installed, root or not.
    if (!isInBuildTree(QCoreApplication::applicationDirPath()))
        return {};
    return QCoreApplication::applicationDirPath() + QStringLiteral("/TempData");
}

bool ScratchFolder::isInBuildTree(const QString &dir)
{
#ifdef KX_BUILD_DIR
    const QString build = QDir::cleanPath(QStringLiteral(KX_BUILD_DIR));
    const QString here = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    return here == build || here.startsWith(build + u'/');
#else
    (void)dir;
    return false;
#endif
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
    if (dir.isEmpty() || !makePrivateFolder(dir))
        return false;
    // The lock file doubles as the test that the folder can be written.
    auto lock = std::make_unique<QLockFile>(dir + u'/' + kLockPrefix + m_id + kLockSuffix);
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
    m_path = m_preferred.isEmpty() ? m_fallback : m_preferred;
    return false;
}

QString ScratchFolder::ownListPath() const
{
    return m_path + u'/' + kLockPrefix + m_id + kListSuffix;
}

void ScratchFolder::writeOwnList(const QStringList &names) const
{
    if (m_lock)
        writeList(ownListPath(), names);
}

void ScratchFolder::noteOwnFile(const QString &file)
{
    const QFileInfo info(file);
    if (m_ownFiles.contains(info.absoluteFilePath()))
        return;
    m_ownFiles.insert(info.absoluteFilePath());
    if (!m_lock || info.absolutePath() != m_path)
        return;
    // Appended and handed to the kernel at once, so it survives a crash.
    QFile list(ownListPath());
    if (list.open(QIODevice::WriteOnly | QIODevice::Append))
        list.write(QFile::encodeName(info.fileName()) + '\n');
}

bool ScratchFolder::heldByLiveRun(const QString &file) const
{
    const Census c = takeCensus(QDir(m_path), m_id);
    const QString name = QFileInfo(file).fileName();
    return c.claimedByLive.contains(name) || (c.liveRunWithoutList && !listedByTheDead(c, name));
}

QList<LeftoverCapture> ScratchFolder::leftovers() const
{
    QList<LeftoverCapture> found;
    if (!m_lock)
        return found;
    const QDir dir(m_path);
    const Census c = takeCensus(dir, m_id);
    const QFileInfoList files = dir.entryInfoList({kCapturePattern}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &f : files) {
        if (m_ownFiles.contains(f.absoluteFilePath()) || c.claimedByLive.contains(f.fileName()))
            continue;
        // A running Kestrix that keeps no list may be writing any capture it
        // does not know to be someone else's.
        if (c.liveRunWithoutList && !listedByTheDead(c, f.fileName()))
            continue;
        // Only what a run of ours listed, a regular file of this user's that
        // no live run writes: a link or a planted file is never offered.
        if (!listedByTheDead(c, f.fileName()) || !isOwnRegularFile(f.absoluteFilePath()) ||
            CaptureSink::hasWriter(f.absoluteFilePath()))
            continue;
        if (nothingToGiveBack(f.absoluteFilePath()))
            continue;
        // Samples a crash left waiting in a spill file come back with it.
        found.append({f.absoluteFilePath(), samplesLeftIn(f.absoluteFilePath()), f.lastModified()});
    }
    std::sort(found.begin(), found.end(), [](const LeftoverCapture &a, const LeftoverCapture &b) {
        return a.modified > b.modified;
    });
    return found;
}

void ScratchFolder::adoptLeftover(const QString &file)
{
    noteOwnFile(file);
    unlist(takeCensus(QDir(m_path), m_id), {QFileInfo(file).fileName()});
}

bool ScratchFolder::discardLeftovers(const QList<LeftoverCapture> &captures, QString *reason)
{
    bool ok = true;
    QSet<QString> gone;
    for (const LeftoverCapture &c : captures) {
        // Another Kestrix may have opened it while the question was open.
        if (QFileInfo(c.path).absolutePath() != m_path || heldByLiveRun(c.path) ||
            m_ownFiles.contains(c.path))
            continue;
        QFile file(c.path);
        if (!file.remove() && file.exists()) {
            if (ok && reason)
                *reason = file.errorString();
            ok = false;
            continue;
        }
        removeWithSideFiles(c.path);
        gone.insert(QFileInfo(c.path).fileName());
    }
    unlist(takeCensus(QDir(m_path), m_id), gone);
    return ok;
}

void ScratchFolder::keepAtCleanUp(const QString &file)
{
    m_keep = file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath();
}

void ScratchFolder::cleanUp() { cleanUp(m_keep); }

void ScratchFolder::cleanUp(const QString &keepFile)
{
    if (m_path.isEmpty() || !m_lock)
        return;
    QDir dir(m_path);
    const QString keep = keepFile.isEmpty() ? QString() : QFileInfo(keepFile).absoluteFilePath();
    for (const QString &file : std::as_const(m_ownFiles)) {
        if (file != keep)
            removeWithSideFiles(file);
    }
    // What is kept stays listed, so that the next start offers it back.
    const bool keeping = !keep.isEmpty() && QFileInfo(keep).absolutePath() == m_path &&
                         QFileInfo::exists(keep);
    writeOwnList(keeping ? QStringList{QFileInfo(keep).fileName()} : QStringList{});
    // Lists of dead runs whose captures are all gone are of no more use; an
    // empty capture of theirs holds nothing to give back.
    const Census c = takeCensus(dir, m_id);
    for (auto it = c.deadLists.cbegin(); it != c.deadLists.cend(); ++it) {
        for (const QString &name : it.value()) {
            const QString capture = dir.filePath(name);
            if (isOwnRegularFile(capture) && !CaptureSink::hasWriter(capture) && nothingToGiveBack(capture))
                removeWithSideFiles(capture);
        }
        const bool anyLeft = std::any_of(it.value().cbegin(), it.value().cend(),
                                         [&dir](const QString &n) { return dir.exists(n); });
        if (!anyLeft)
            QFile::remove(it.key());
    }
    m_lock.reset(); // unlocks and removes our lock file
    if (dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        dir.rmdir(m_path);
}

bool ScratchFolder::othersAlive() const
{
    if (m_path.isEmpty())
        return false;
    const QDir dir(m_path);
    for (const QString &name : entries(dir, kLockSuffix)) {
        if (idOfEntry(name, kLockSuffix) == m_id)
            continue;
        QLockFile other(dir.filePath(name));
        other.setStaleLockTime(0);
        if (other.tryLock(0)) {
            other.unlock();
            continue;
        }
        if (other.error() == QLockFile::LockFailedError)
            return true;
    }
    return false;
}

bool ScratchFolder::noteCopiedSamples(const QString &capture, qint64 samples)
{
    QSaveFile note(capture + kCopiedSuffix);
    if (!note.open(QIODevice::WriteOnly))
        return false;
    ::fchmod(note.handle(), 0600);
    note.write("samples=" + QByteArray::number(samples) + '\n');
    return note.commit();
}

qint64 ScratchFolder::copiedSamples(const QString &capture)
{
    const QString path = capture + kCopiedSuffix;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return -1;
    QFile note(path);
    if (!note.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = note.read(64).trimmed();
    if (!line.startsWith("samples="))
        return -1;
    bool ok = false;
    const qint64 samples = line.mid(8).toLongLong(&ok);
    return ok && samples >= 0 ? samples : -1;
}

} // namespace kx
