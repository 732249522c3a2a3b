/*
 * Exercises kx::WorkingCapture and kx::CaptureSink on real files in a temporary folder, comparing
 * what the objects report with the bytes on disk. Samples enter through append() or straight
 * through the sink, and poll() is the tick at which growth is announced and a lost file is
 * noticed. The later tests take up a user's file through a scratch copy: new samples go to the
 * copy, and the user's file must keep its bytes whether the take-over succeeds or is refused.
 */
#include "core/capture_sink.h"
#include "core/scratch_folder.h"
#include "core/working_capture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

// A file that cannot be opened gives an empty array, just as an empty file does, so a comparison
// with this cannot tell the two apart.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The capture is declared after the folder and so is destroyed first, before QTemporaryDir removes
// the files under it.
struct Capture {
    QTemporaryDir tmp;
    kx::WorkingCapture capture;
    QString at(const char *name) const { return tmp.path() + "/" + name; }
};

TEST(WorkingCapture, FreshIsEmptyAndUnsavedAdoptedIsSavedUntilItGrows)
{
    Capture c;
    QSignalSpy changed(&c.capture, &kx::WorkingCapture::changed);
    ASSERT_TRUE(c.capture.startFresh(c.at("fresh.jtg")));
    EXPECT_TRUE(QFile::exists(c.at("fresh.jtg")));
    EXPECT_EQ(c.capture.length(), 0);
    EXPECT_FALSE(c.capture.isSaved());

    QFile f(c.at("mine.jtg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x01\x02\x03", 3);
    f.close();
    ASSERT_TRUE(c.capture.adopt(c.at("mine.jtg")));
    EXPECT_EQ(c.capture.length(), 3) << "known from the open file, no stat per sample";
    EXPECT_TRUE(c.capture.isSaved());
    // The range is cut at the end of the file: from offset 1 of 3 bytes, a request for 10 returns
    // the last 2.
    EXPECT_EQ(c.capture.readRange(1, 10), QByteArray("\x02\x03", 2));
    // One signal came from startFresh() and one from adopt().
    EXPECT_EQ(changed.count(), 2);

    // A producer thread appends through the sink; the GUI sees it at its tick.
    ASSERT_EQ(c.capture.sink()->store("\x04", 1), 1);
    EXPECT_FALSE(c.capture.isSaved()) << "a sample stored counts before the tick: no question misses it";
    c.capture.poll();
    EXPECT_FALSE(c.capture.isSaved());
    EXPECT_EQ(changed.count(), 3);
    c.capture.poll();
    EXPECT_EQ(changed.count(), 3) << "nothing moved, nothing said";
}

TEST(WorkingCapture, AppendAfterSaveAsGoesToTheAdoptedCopy)
{
    Capture c;
    c.capture.startFresh(c.at("scratch.jtg"));
    c.capture.append("\x01\x02", 2);
    // The copy is taken from the disk, so append() must already have written both bytes there;
    // otherwise they would be missing from saved.jtg below.
    QFile::copy(c.at("scratch.jtg"), c.at("saved.jtg"));
    c.capture.adopt(c.at("saved.jtg"));
    c.capture.append("\x03", 1);
    EXPECT_EQ(fileBytes(c.at("saved.jtg")), QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(fileBytes(c.at("scratch.jtg")), QByteArray("\x01\x02", 2));
}

// Moved away, deleted, or replaced by another file of the same name: the
// capture notices at the tick and goes on in a new file at its path.
struct FileFate {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get all
    // they need from the argument.
    void (*fate)(const Capture &);
};

class MovedUnder : public ::testing::TestWithParam<FileFate> {};

TEST_P(MovedUnder, IsNoticedAndTheCaptureGoesOnAtItsPath)
{
    Capture c;
    c.capture.startFresh(c.at("cap.jtg"));
    c.capture.append("\x01\x02", 2);
    // Polling once beforehand shows that the Recreated below is caused by the fate and not by the
    // start.
    EXPECT_EQ(c.capture.poll(), kx::WorkingCapture::FileState::Fine);
    GetParam().fate(c);
    EXPECT_EQ(c.capture.poll(), kx::WorkingCapture::FileState::Recreated);
    c.capture.append("\x07", 1);
    // Only the last byte is compared, so the test leaves open whether the older samples are
    // carried into the new file. The length must agree with the file either way.
    EXPECT_EQ(fileBytes(c.at("cap.jtg")).right(1), QByteArray("\x07", 1));
    EXPECT_EQ(c.capture.length(), fileBytes(c.at("cap.jtg")).size());
    // The loss is reported once; after that the new file counts as the normal one.
    EXPECT_EQ(c.capture.poll(), kx::WorkingCapture::FileState::Fine);
}

INSTANTIATE_TEST_SUITE_P(
    Fates, MovedUnder,
    ::testing::Values(FileFate{"moved", [](const Capture &c) { QFile::rename(c.at("cap.jtg"), c.at("away.jtg")); }},
                      FileFate{"deleted", [](const Capture &c) { QFile::remove(c.at("cap.jtg")); }},
                      FileFate{"replaced",
                               [](const Capture &c) {
                                   // Removing first makes the next open create a different file
                                   // under the same name; writing over the old one would have left
                                   // the same file in place.
                                   QFile::remove(c.at("cap.jtg"));
                                   QFile f(c.at("cap.jtg"));
                                   f.open(QIODevice::WriteOnly);
                                   f.write("xyz");
                               }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CaptureSink, HoldsWhatTheFileRefusesAndWritesItFirstLater)
{
    QTemporaryDir tmp;
    // The folder "later" does not exist, so open() fails and the samples stay in memory. With a
    // bound of 4, the first 3 go in, then 1 of the next 2, and the byte 05 is left to the caller.
    kx::CaptureSink sink(tmp.path() + "/later/cap.jtg", 4);
    EXPECT_FALSE(sink.open());
    EXPECT_EQ(sink.room(), 4);
    EXPECT_EQ(sink.store("\x01\x02\x03", 3), 3);
    EXPECT_EQ(sink.store("\x04\x05", 2), 1) << "only what the bound holds";
    EXPECT_EQ(sink.held(), 4);
    EXPECT_EQ(sink.room(), 0);
    EXPECT_FALSE(sink.failure().isEmpty());
    EXPECT_EQ(sink.heldSamples(), QByteArray("\x01\x02\x03\x04", 4));
}

// A file of the user's taken up as the working capture: its samples are
// copied into a scratch continuation, and the file is not written.
struct World {
    QTemporaryDir tmp;
    // Built from tmp, so tmp has to stay declared above this and mine.
    QString scratch = tmp.path() + QStringLiteral("/TempData");
    QString mine = tmp.path() + QStringLiteral("/mine.jtg");
    kx::WorkingCapture capture;
    std::unique_ptr<kx::CaptureSink> otherRun; // another run writing the user's file
    World()
    {
        QDir().mkpath(scratch);
        capture.setScratchFolder(scratch);
        QFile f(mine);
        f.open(QIODevice::WriteOnly);
        f.write("\x01\x02\x03", 3);
    }
    QString next(const char *name) const { return scratch + u'/' + QString::fromLatin1(name); }
};

TEST(Continuation, TakesNewSamplesWhileTheUsersFileStaysAsItWas)
{
    World w;
    // The first path is the file to read, the second the new file the capture works on from here.
    ASSERT_TRUE(w.capture.adoptCopy(w.mine, w.next("1.jtg")));
    EXPECT_EQ(w.capture.path(), w.next("1.jtg"));
    EXPECT_EQ(w.capture.userFile(), w.mine);
    EXPECT_TRUE(w.capture.isSaved());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(w.next("1.jtg")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The count equals the length of the user's file, so the continuation holds nothing that is
    // not also there.
    EXPECT_EQ(kx::ScratchFolder::copiedSamples(w.next("1.jtg")), 3) << "a crash now leaves nothing to offer";

    ASSERT_EQ(w.capture.sink()->store("\x04", 1), 1);
    EXPECT_FALSE(w.capture.isSaved()) << "unsaved from the first new sample";
    EXPECT_EQ(w.capture.readRange(0, 10), QByteArray("\x01\x02\x03\x04", 4));
    EXPECT_EQ(fileBytes(w.mine), QByteArray("\x01\x02\x03", 3));

    w.capture.markSavedTo(w.mine);
    EXPECT_TRUE(w.capture.isSaved());
    EXPECT_TRUE(kx::CaptureSink::hasWriter(w.mine)) << "the file stays this run's to write";
    // The count has moved from 3 to 4, so the sample added since the copy now counts as saved too.
    EXPECT_EQ(kx::ScratchFolder::copiedSamples(w.next("1.jtg")), 4) << "nor after a save";
}

TEST(Continuation, ALargeSparseFileCostsNoDiskToContinue)
{
    World w;
    // 4294967296 bytes, one more than an unsigned 32-bit length can hold.
    constexpr qint64 kSize = qint64(1) << 32;
    {
        QFile f(w.mine);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Growing the file this way writes no data; what lies beyond the first three bytes reads
        // as zeros, hence the 00 expected below.
        if (!f.resize(kSize))
            GTEST_SKIP() << "this file system takes no file of that size";
    }
    ASSERT_TRUE(w.capture.adoptCopy(w.mine, w.next("2.jtg")));
    EXPECT_EQ(w.capture.length(), kSize);
    EXPECT_EQ(w.capture.readRange(0, 4), QByteArray("\x01\x02\x03\x00", 4));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(w.next("2.jtg")).constData(), &st), 0);
    // st_blocks counts units of 512 bytes, so the product is the space really used: it must stay
    // under 64 MiB for a file of 4 GiB.
    EXPECT_LT(qint64(st.st_blocks) * 512, qint64(64) << 20) << "the holes stayed holes";
}

struct Refusal {
    const char *name;
    std::function<void(World &)> plant; // what is at the scratch name, or holds the file
    bool takenByAnother;
};

class ContinuationRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(ContinuationRefused, LeavesTheCaptureAndTheFilesAsTheyWere)
{
    World w;
    // A capture already at work, so the checks below can see that the refused call did not replace
    // it.
    ASSERT_TRUE(w.capture.startFresh(w.next("0.jtg")));
    GetParam().plant(w);
    // Read after planting: "x" for name_taken, and empty for the other two cases, where 1.jtg
    // cannot be opened.
    const QByteArray planted = fileBytes(w.next("1.jtg"));
    bool taken = false;
    int number = 0;
    EXPECT_FALSE(w.capture.adoptCopy(w.mine, w.next("1.jtg"), nullptr, &taken, &number));
    // Only a second writer on the user's file sets this; an occupied scratch name is a refusal of
    // another kind.
    EXPECT_EQ(taken, GetParam().takenByAnother);
    EXPECT_EQ(w.capture.path(), w.next("0.jtg"));
    EXPECT_TRUE(w.capture.userFile().isEmpty());
    EXPECT_EQ(fileBytes(w.mine), QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(fileBytes(w.next("1.jtg")), planted) << "nothing written through what was there";
    EXPECT_FALSE(QFile::exists(w.tmp.path() + QStringLiteral("/outside"))) << "no link followed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ContinuationRefused,
    ::testing::Values(
        Refusal{"name_taken", [](World &w) {
                    QFile f(w.next("1.jtg"));
                    f.open(QIODevice::WriteOnly);
                    f.write("x");
                }, false},
        Refusal{"dangling_link", [](World &w) {
                    QFile::link(w.tmp.path() + QStringLiteral("/outside"), w.next("1.jtg"));
                }, false},
        Refusal{"another_writer", [](World &w) {
                    // Kept in the World so that the writer outlives this lambda and still holds
                    // the file when adoptCopy() is called.
                    w.otherRun = std::make_unique<kx::CaptureSink>(w.mine);
                    ASSERT_TRUE(w.otherRun->open());
                }, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
