// The disk fills while capturing, and space comes back.

#include "link/receive_road.h"
#include "pty_window.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

namespace {

using kx::sim::RunSummary;
using kxtest::faultyFrames;
using kxtest::PtyWindow;

constexpr qint64 kFrames = 2000;
constexpr qint64 kFramesWhileFull = 12000;
constexpr qint64 kRoomLeft = 300;
constexpr int kRetryWaitMs = 5000;

// A way to make the disk refuse the capture's next bytes, and to give the
// space back.
class DiskLimit {
public:
    virtual ~DiskLimit() = default;
    // Empty when this machine offers it; else why not.
    virtual QString unavailable() = 0;
    // Where the working capture lives; empty for the scratch folder.
    virtual QString folder() const { return {}; }
    virtual void fill(qint64 captureLength) = 0;
    virtual void free() = 0;
};

// A file-size limit: what the system gives a process, here our own. The
// signal it raises is ignored, so writes fail as they would on a full disk.
class FileSizeLimit : public DiskLimit {
public:
    QString unavailable() override { return ::getrlimit(RLIMIT_FSIZE, &m_old) == 0 ? QString() : "getrlimit"; }
    void fill(qint64 captureLength) override
    {
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = m_old;
        l.rlim_cur = rlim_t(captureLength + kRoomLeft);
        ::setrlimit(RLIMIT_FSIZE, &l);
        m_engaged = true;
    }
    void free() override
    {
        if (!m_engaged)
            return;
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
        m_engaged = false;
    }
    ~FileSizeLimit() override { free(); }

private:
    rlimit m_old {};
    void (*m_oldSignal)(int) = SIG_DFL;
    bool m_engaged = false;
};

// A small file system of its own, filled up by another file: the real
// "no space left on device". Needs the right to mount.
class SmallFileSystem : public DiskLimit {
public:
    static constexpr const char *kOptions = "size=256k";

    QString unavailable() override
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        const QByteArray at = QFile::encodeName(m_dir.path());
        if (::mount("tmpfs", at.constData(), "tmpfs", 0, kOptions) != 0)
            return QStringLiteral("cannot mount a file system here: %1").arg(qt_error_string(errno));
        m_mounted = true;
        return {};
    }
    QString folder() const override { return m_dir.path(); }
    void fill(qint64) override
    {
        QFile filler(m_dir.filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(512, 'x');
        while (filler.write(block) == block.size()) {
        }
        // Leave the capture a few hundred bytes more than its last page holds.
        filler.resize(filler.size() - kRoomLeft);
    }
    void free() override { QFile::remove(m_dir.filePath(QStringLiteral("filler"))); }
    ~SmallFileSystem() override
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

struct LimitCase {
    const char *name;
    std::function<std::unique_ptr<DiskLimit>()> make;
};

class DiskFull : public ::testing::TestWithParam<LimitCase> {};

void expectAllAnswered(const RunSummary &s, qint64 frames)
{
    EXPECT_EQ(s.framesSent, frames);
    EXPECT_EQ(s.unanswered, 0);
    EXPECT_EQ(s.wrongReplies, 0);
}

TEST_P(DiskFull, KeepsWhatWasWrittenSaysSoAndCatchesUpWhenSpaceReturns)
{
    std::unique_ptr<DiskLimit> limit = GetParam().make();
    const QString why = limit->unavailable();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    PtyWindow w;
    ASSERT_TRUE(w.ready());
    if (!limit->folder().isEmpty())
        w.workingCapture().startFresh(limit->folder() + QStringLiteral("/capture.jtg"));
    w.clickOpenCom();
    ASSERT_TRUE(w.portOpen()) << w.panel(2).toStdString();
    const RunSummary before = w.run(faultyFrames(kFrames, 31));
    expectAllAnswered(before, kFrames);
    ASSERT_EQ(w.capture(), before.goodSamples);

    limit->fill(before.goodSamples.size());
    const RunSummary full = w.run(faultyFrames(kFramesWhileFull, 32));
    const QByteArray sent = before.goodSamples + full.goodSamples;
    const QByteArray kept = w.capture();
    limit->free(); // before anything can fail: the test itself writes files
    expectAllAnswered(full, kFramesWhileFull);
    EXPECT_LT(kept.size(), sent.size()) << "the disk did fill";
    EXPECT_GE(kept.size(), before.goodSamples.size());
    EXPECT_EQ(kept, sent.left(kept.size())) << "what was written stays intact";
    EXPECT_TRUE(w.panel(2).startsWith(QStringLiteral("无法写入采集文件"))) << w.panel(2).toStdString();
    EXPECT_GT(w.workingCapture().heldSamples(), 0);
    EXPECT_TRUE(w.portOpen());

    // Space is back: the link is quiet, the samples kept in memory go in.
    QElapsedTimer clock;
    clock.start();
    while (w.workingCapture().heldSamples() > 0 && clock.elapsed() < kRetryWaitMs)
        PtyWindow::serve(20);
    EXPECT_EQ(w.capture(), sent);
    // The link thread empties the store; the window says so at its next tick.
    clock.restart();
    while (w.panel(2) != QStringLiteral("采集文件恢复写入") && clock.elapsed() < kRetryWaitMs)
        PtyWindow::serve(20);
    EXPECT_EQ(w.panel(2), QStringLiteral("采集文件恢复写入"));

    const RunSummary after = w.run(faultyFrames(kFrames, 33));
    expectAllAnswered(after, kFrames);
    EXPECT_EQ(w.capture(), sent + after.goodSamples);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiskFull,
    ::testing::Values(LimitCase{"file_size_limit", [] { return std::make_unique<FileSizeLimit>(); }},
                      LimitCase{"small_file_system", [] { return std::make_unique<SmallFileSystem>(); }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
