// The capture's disk is full and Kestrix's writer is killed with SIGKILL:
// every sample the sink took (as the road would have answered it) is in the
// capture once a later run takes it back, in order, and the spill is gone.

#include "core/capture_sink.h"
#include "core/spill_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qint64 kTaken = 400000; // the 64 KiB disk holds a sixth of it
constexpr qint64 kBatch = 1000;

char sampleAt(qint64 i) { return char((i * 7 + i / 251) & 0xFF); }

QStringList spills(const QString &base)
{
    return QDir(base).entryList({QStringLiteral("kestrix-spill-*")}, QDir::Dirs | QDir::Hidden);
}

// The child: a sink on the full disk, telling the parent how many samples
// it took, then waiting to be killed.
[[noreturn]] void writeUntilKilled(const QString &capture, int report)
{
    kx::CaptureSink sink(capture);
    sink.open();
    QByteArray batch(kBatch, '\0');
    qint64 taken = 0;
    while (taken < kTaken) {
        for (qint64 i = 0; i < kBatch; ++i)
            batch[i] = sampleAt(taken + i);
        taken += sink.store(batch.constData(), kBatch);
    }
    [[maybe_unused]] const ssize_t n = ::write(report, &taken, sizeof taken);
    for (;;)
        ::pause();
}

TEST(SpillAfterKill, EveryTakenSampleIsRecoveredInOrder)
{
    QTemporaryDir dir;
    QTemporaryDir runtime; // 0700, ours: where the spill goes
    ASSERT_TRUE(dir.isValid() && runtime.isValid());
    const QByteArray disk = QFile::encodeName(dir.path());
    if (::mount("tmpfs", disk.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << qt_error_string(errno).toStdString();
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{disk};
    ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()).constData(), 1);
    const QString capture = dir.filePath(QStringLiteral("cap.jtg"));

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        writeUntilKilled(capture, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    qint64 taken = 0;
    const bool told = ::read(pipeFds[0], &taken, sizeof taken) == sizeof taken;
    ::close(pipeFds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(told) << "the writer ended before it took every sample";
    ASSERT_EQ(taken, kTaken);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const qint64 onDisk = QFileInfo(capture).size();
    ASSERT_LT(onDisk, kTaken) << "the disk filled";
    ASSERT_EQ(spills(runtime.path()).size(), 1) << "the rest waits beside, in memory";
    EXPECT_EQ(kx::SpillFile::leftFor(capture), kTaken - onDisk) << "the recovery counts it";

    // Space comes back; the next run takes the capture and the spill with it.
    ASSERT_EQ(::mount("tmpfs", disk.constData(), "tmpfs", MS_REMOUNT, "size=2m"), 0) << qt_error_string(errno).toStdString();
    {
        kx::CaptureSink later(capture);
        ASSERT_TRUE(later.open());
        EXPECT_EQ(later.stored(), kTaken);
    }
    QFile f(capture);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    ASSERT_EQ(all.size(), kTaken);
    for (qint64 i = 0; i < kTaken; ++i)
        ASSERT_EQ(all[i], sampleAt(i)) << "sample " << i;
    EXPECT_TRUE(spills(runtime.path()).isEmpty()) << "merged and removed";
}

} // namespace
