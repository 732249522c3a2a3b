// A live logic-analyzer capture into a small file system that fills up: what
// it says was stored is what is on disk, and the side file is either written
// whole or not at all, with the system's reason.

#include "core/capture_meta.h"
#include "core/working_capture.h"
#include "ui/live_session.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/mount.h>

namespace {

// Two MiB of tmpfs; the demo device gives four times that.
constexpr const char *kMountOptions = "size=2m";
constexpr qint64 kSamples = 8 * 1024 * 1024;

TEST(LiveCaptureFullDisk, StoredIsWhatIsOnDiskAndTheMetaIsNeverEmpty)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray at = QFile::encodeName(dir.path());
    if (::mount("tmpfs", at.constData(), "tmpfs", 0, kMountOptions) != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << qt_error_string(errno).toStdString();
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{at};

    const QString path = dir.filePath(QStringLiteral("live.jtg"));
    {
        kx::WorkingCapture capture;
        ASSERT_TRUE(capture.startFresh(path));
        kx::LiveSession session(capture);
        QString error;
        const auto devices = session.source().scan(QStringLiteral("demo"), &error);
        ASSERT_EQ(devices.size(), 1) << error.toStdString();
        kx::sources::LiveConfig config;
        config.sampleRateHz = 100000000; // the demo device makes them as fast as it can
        config.wires = {QStringLiteral("D1"), QStringLiteral("D3"), QStringLiteral("D2"), QStringLiteral("D0")};
        config.logicPattern = QStringLiteral("incremental");
        config.limitSamples = kSamples;
        config.changesOnly = false;
        ASSERT_TRUE(session.start(config, &error)) << error.toStdString();
        const bool metaWritten = session.finish(&error);
        const kx::sources::LiveStats stats = session.stats();

        EXPECT_EQ(stats.seen, kSamples);
        EXPECT_GT(stats.lost, 0) << "the disk filled";
        EXPECT_EQ(stats.stored + stats.lost, kSamples);
        EXPECT_EQ(stats.stored, QFileInfo(path).size()) << "stored counts only what is on disk";
        EXPECT_EQ(capture.heldSamples(), 0) << "nothing the source counted as stored waits in memory";
        EXPECT_FALSE(capture.failure().isEmpty());

        // The capture took every page: the side file has no room either.
        const QFileInfo meta(kx::CaptureMeta::metaPathFor(path));
        EXPECT_FALSE(metaWritten);
        EXPECT_FALSE(meta.exists()) << "never left empty: " << meta.size() << " bytes";
        EXPECT_TRUE(error.startsWith(QStringLiteral("无法写入“live.jtg.meta”："))) << error.toStdString();
        EXPECT_GT(error.size(), QStringLiteral("无法写入“live.jtg.meta”：").size()) << "with the system's reason";
    }
}

} // namespace
