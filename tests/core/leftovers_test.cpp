// Captures left in a shared scratch folder: which ones a new run offers back,
// and that nothing of a live run is ever offered, deleted or taken.

#include "core/scratch_folder.h"
#include "core/spill_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class Leftovers : public ::testing::Test {
protected:
    QString folder() const { return m_tmp.path() + QStringLiteral("/TempData"); }
    QString file(const QString &name) const { return folder() + u'/' + name; }

    void writeCapture(const QString &name, int samples, const QDateTime &when = {})
    {
        QDir().mkpath(folder());
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(samples, '\x0f'));
        f.close();
        if (when.isValid()) {
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            f.setFileTime(when, QFileDevice::FileModificationTime);
        }
    }
    // A run that died: its lock names a process that is gone, its list stays.
    void deadRun(const QString &id, const QStringList &names)
    {
        QDir().mkpath(folder());
        QFile lock(file(".kestrix-" + id + ".lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write("999999\nkestrix\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        QFile list(file(".kestrix-" + id + ".own"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        for (const QString &n : names)
            list.write(n.toUtf8() + '\n');
    }
    static QStringList names(const QList<kx::LeftoverCapture> &l)
    {
        QStringList n;
        for (const auto &c : l)
            n << QFileInfo(c.path).fileName();
        return n;
    }

    QTemporaryDir m_tmp;
};

TEST_F(Leftovers, OffersWhatDeadRunsLeftWithItsSampleCountAndTime)
{
    const QDateTime older = QDateTime::currentDateTime().addSecs(-3600);
    const QDateTime newer = QDateTime::currentDateTime().addSecs(-60);
    deadRun("1-a", {"100.jtg", "101.jtg", "102.jtg"});
    writeCapture("100.jtg", 1234, older);
    writeCapture("101.jtg", 0);        // made but never sampled: nothing to give back
    deadRun("2-b", {"103.jtg"});
    writeCapture("103.jtg", 5, newer);
    writeCapture("nobody.jtg", 7, newer); // listed by no run: someone else's
    // 102.jtg was listed and never created

    kx::ScratchFolder s(folder(), folder() + "-fb");
    ASSERT_TRUE(s.prepare());
    const QList<kx::LeftoverCapture> found = s.leftovers();
    ASSERT_EQ(names(found), (QStringList{"103.jtg", "100.jtg"})) << "newest first";
    EXPECT_EQ(found[1].samples, 1234);
    EXPECT_EQ(found[1].modified.toSecsSinceEpoch(), older.toSecsSinceEpoch());
    EXPECT_EQ(found[1].path, QFileInfo(file("100.jtg")).absoluteFilePath());
    // Qt's "user" bits are the file's owner as the system sees it.
    EXPECT_EQ(QFileInfo(folder()).permissions() & 0x0FFF,
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser)
        << "the folder is the program's own: 0700";
    s.cleanUp();
    EXPECT_TRUE(QFileInfo::exists(file("100.jtg"))) << "kept for later unless the user says otherwise";
    EXPECT_TRUE(QFileInfo::exists(file("nobody.jtg")));
    EXPECT_FALSE(QFileInfo::exists(file("101.jtg"))) << "an empty one holds nothing";
}

// Names planted in the folder: a link to a file elsewhere, listed by a dead
// run, or a run list that is itself a link, is never offered back.
TEST_F(Leftovers, LinksAreNeverOffered)
{
    const QString outside = m_tmp.path() + QStringLiteral("/important.txt");
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's own words\n");
    }
    deadRun("1-a", {"1.jtg"});
    ASSERT_TRUE(QFile::link(outside, file("1.jtg")));
    // A list reached through a link names a real capture.
    writeCapture("2.jtg", 9);
    const QString elsewhere = m_tmp.path() + QStringLiteral("/list");
    {
        QFile f(elsewhere);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("2.jtg\n");
    }
    QFile lock(file(".kestrix-3-c.lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write("999999\nkestrix\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    ASSERT_TRUE(QFile::link(elsewhere, file(".kestrix-3-c.own")));

    kx::ScratchFolder s(folder(), folder() + "-fb");
    ASSERT_TRUE(s.prepare());
    EXPECT_TRUE(s.leftovers().isEmpty()) << names(s.leftovers()).join(u' ').toStdString();
}

TEST_F(Leftovers, NothingOfALiveRunIsOfferedOrDeleted)
{
    kx::ScratchFolder live(folder(), folder() + "-fb");
    ASSERT_TRUE(live.prepare());
    writeCapture("500.jtg", 10);
    live.noteOwnFile(file("500.jtg"));
    deadRun("2-b", {"600.jtg"});
    writeCapture("600.jtg", 20);

    kx::ScratchFolder me(folder(), folder() + "-fb");
    ASSERT_TRUE(me.prepare());
    writeCapture("700.jtg", 30);
    me.noteOwnFile(file("700.jtg"));
    const QList<kx::LeftoverCapture> found = me.leftovers();
    EXPECT_EQ(names(found), QStringList{"600.jtg"}) << "neither the live run's nor my own";

    // Even asked by name, the live run's capture stays.
    QList<kx::LeftoverCapture> all = found;
    all.append({file("500.jtg"), 10, {}});
    EXPECT_TRUE(me.discardLeftovers(all));
    EXPECT_FALSE(QFileInfo::exists(file("600.jtg")));
    EXPECT_TRUE(QFileInfo::exists(file("500.jtg")));
    me.cleanUp();
    EXPECT_FALSE(QFileInfo::exists(file("700.jtg")));
    EXPECT_FALSE(QFileInfo::exists(file(".kestrix-2-b.own"))) << "the dead list has done its work";
    EXPECT_TRUE(QFileInfo::exists(file("500.jtg")));
    live.cleanUp();
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(Leftovers, ALiveRunWithoutAListKeepsEveryUnclaimedCapture)
{
    QDir().mkpath(folder());
    QLockFile older(file(".kestrix-4242.lock")); // a live run of an older Kestrix
    ASSERT_TRUE(older.tryLock(0));
    writeCapture("maybe-theirs.jtg", 5);
    deadRun("3-c", {"surely-dead.jtg"});
    writeCapture("surely-dead.jtg", 6);

    kx::ScratchFolder s(folder(), folder() + "-fb");
    ASSERT_TRUE(s.prepare());
    EXPECT_EQ(names(s.leftovers()), QStringList{"surely-dead.jtg"});
    EXPECT_TRUE(s.discardLeftovers({{file("maybe-theirs.jtg"), 5, {}}}));
    EXPECT_TRUE(QFileInfo::exists(file("maybe-theirs.jtg")));
    s.cleanUp();
}

TEST_F(Leftovers, AnAdoptedOneIsNoLongerOfferedToOthers)
{
    deadRun("4-d", {"800.jtg", "801.jtg"});
    writeCapture("800.jtg", 8);
    writeCapture("801.jtg", 9);
    kx::ScratchFolder me(folder(), folder() + "-fb");
    ASSERT_TRUE(me.prepare());
    me.adoptLeftover(file("800.jtg"));
    {
        kx::ScratchFolder other(folder(), folder() + "-fb");
        ASSERT_TRUE(other.prepare());
        EXPECT_EQ(names(other.leftovers()), QStringList{"801.jtg"});
        other.cleanUp();
    }
    // Adopted and then dropped without a save at an orderly end: it goes.
    me.cleanUp();
    EXPECT_FALSE(QFileInfo::exists(file("800.jtg")));
    EXPECT_TRUE(QFileInfo::exists(file("801.jtg")));
}

TEST_F(Leftovers, ACaptureKeptAtCleanUpIsOfferedAtTheNextStart)
{
    kx::ScratchFolder first(folder(), folder() + "-fb");
    ASSERT_TRUE(first.prepare());
    writeCapture("900.jtg", 90);
    writeCapture("901.jtg", 91); // an older working capture of the same run
    first.noteOwnFile(file("900.jtg"));
    first.noteOwnFile(file("901.jtg"));
    first.keepAtCleanUp(file("900.jtg"));
    first.cleanUp();
    EXPECT_FALSE(QFileInfo::exists(file("901.jtg")));

    kx::ScratchFolder next(folder(), folder() + "-fb");
    ASSERT_TRUE(next.prepare());
    const QList<kx::LeftoverCapture> found = next.leftovers();
    ASSERT_EQ(names(found), QStringList{"900.jtg"});
    EXPECT_EQ(found[0].samples, 90);
    next.cleanUp();
}

TEST_F(Leftovers, AListCannotPointOutsideTheFolder)
{
    const QString outside = m_tmp.path() + "/precious.jtg";
    QFile(outside).open(QIODevice::WriteOnly);
    deadRun("5-e", {"../precious.jtg", outside, "ok.jtg"});
    writeCapture("ok.jtg", 3);
    kx::ScratchFolder s(folder(), folder() + "-fb");
    ASSERT_TRUE(s.prepare());
    EXPECT_TRUE(s.discardLeftovers(s.leftovers()));
    EXPECT_TRUE(s.discardLeftovers({{outside, 0, {}}}));
    s.cleanUp();
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_FALSE(QFileInfo::exists(file("ok.jtg")));
}

} // namespace

namespace {

// A capture's rate and runs describe it alone: when it goes, they go.
TEST(ScratchSideFiles, LeaveWithTheirCaptureAtCleanUpAndWhenDiscarded)
{
    QTemporaryDir tmp;
    const QString folder = tmp.path() + QStringLiteral("/TempData");
    kx::ScratchFolder scratch(folder, tmp.path() + QStringLiteral("/cache"));
    ASSERT_TRUE(scratch.prepare());
    const QString mine = folder + QStringLiteral("/12.jtg");
    scratch.noteOwnFile(mine);
    for (const QString &f : {mine, mine + QStringLiteral(".meta"), mine + QStringLiteral(".runs")}) {
        QFile out(f);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
    }
    scratch.cleanUp();
    EXPECT_FALSE(QFileInfo::exists(mine + QStringLiteral(".meta")));
    EXPECT_FALSE(QFileInfo::exists(mine + QStringLiteral(".runs")));
    EXPECT_FALSE(QFileInfo::exists(folder)) << "nothing of the run is left";
}

} // namespace

namespace {

struct GiveBackCase {
    const char *name;
    int samples;     // in the capture file
    int copied;      // noted as copied from the user's file; -1 for none
    int spilled;     // waiting in a spill its dead run left
    bool offered;
};

class GiveBack : public ::testing::TestWithParam<GiveBackCase> {};

// A spill the way a run that died while the disk was full leaves it.
void leaveSpillOfDeadRun(const QString &capture, int samples, int captureLength)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto *spill = new kx::SpillFile(capture); // never destroyed: the run dies
        const QByteArray bytes(samples, '\x05');
        ::_exit(spill->append(bytes.constData(), bytes.size(), captureLength) == samples ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no spill could be made";
}

TEST_P(GiveBack, OffersOnlyWhatTheUserCouldLoseAndCleansUpTheRest)
{
    const GiveBackCase &c = GetParam();
    QTemporaryDir tmp;
    const QString folder = tmp.path() + QStringLiteral("/TempData");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString capture = folder + QStringLiteral("/7.jtg");
    {
        QFile f(capture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(c.samples, '\x0f'));
    }
    if (c.copied >= 0) {
        ASSERT_TRUE(kx::ScratchFolder::noteCopiedSamples(capture, c.copied));
    }
    if (c.spilled > 0)
        leaveSpillOfDeadRun(capture, c.spilled, c.samples);
    {
        QFile lock(folder + QStringLiteral("/.kestrix-9-z.lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write("999999\nkestrix\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        QFile list(folder + QStringLiteral("/.kestrix-9-z.own"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("7.jtg\n");
    }

    kx::ScratchFolder s(folder, folder + QStringLiteral("-fb"));
    ASSERT_TRUE(s.prepare());
    const QList<kx::LeftoverCapture> found = s.leftovers();
    EXPECT_EQ(found.size(), c.offered ? 1 : 0);
    if (c.offered && !found.isEmpty()) {
        EXPECT_EQ(found[0].samples, c.samples + c.spilled);
    }
    s.cleanUp();
    EXPECT_EQ(QFileInfo::exists(capture), c.offered) << "what holds nothing to lose goes at the end";
    EXPECT_EQ(QFileInfo::exists(capture + QStringLiteral(".copied")), c.offered && c.copied >= 0);
    if (c.spilled > 0 && c.offered) {
        // Taken in by whoever takes the capture next; here, so that no spill outlives the test.
        const int fd = ::open(QFile::encodeName(capture).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_EQ(kx::SpillFile::mergeLeftFor(capture, fd), c.spilled);
        ::close(fd);
        EXPECT_EQ(QFileInfo(capture).size(), c.samples + c.spilled);
    }
}

// Runs starting side by side each look for their own captures' spills in
// the same shared folder. Another run's look must never make a dead run's
// spill seem held by a live one: that capture would go unoffered, and be
// cleaned up with its samples still waiting.
TEST(DeadRunSpill, StaysVisibleWhileAnotherRunLooksForItsOwn)
{
    QTemporaryDir tmp;
    const QString capture = tmp.path() + QStringLiteral("/7.jtg");
    const QString other = tmp.path() + QStringLiteral("/8.jtg");
    for (const QString &path : {capture, other}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    leaveSpillOfDeadRun(capture, 3, 0);
    std::atomic<bool> done{false};
    std::thread otherRun([&] {
        while (!done.load())
            kx::SpillFile::leftFor(other);
    });
    int unseen = 0;
    for (int i = 0; i < 2000; ++i)
        unseen += kx::SpillFile::leftFor(capture) == 3 ? 0 : 1;
    done.store(true);
    otherRun.join();
    EXPECT_EQ(unseen, 0);
    kx::SpillFile::discardLeftFor(capture);
    EXPECT_EQ(kx::SpillFile::leftFor(capture), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GiveBack,
    ::testing::Values(GiveBackCase{"Empty", 0, -1, 0, false},
                      GiveBackCase{"CopyOfTheUsersFileOnly", 5, 5, 0, false},
                      GiveBackCase{"CopyWithNewSamples", 7, 5, 0, true},
                      GiveBackCase{"SavedThenNothingNew", 9, 9, 0, false},
                      GiveBackCase{"EmptyButItsSamplesSpilled", 0, -1, 3, true},
                      GiveBackCase{"CopyWhoseNewSamplesSpilled", 5, 5, 2, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

QStringList spillFolders(const QString &base)
{
    return QDir(base).entryList({QStringLiteral("kestrix-spill-*")}, QDir::Dirs | QDir::System | QDir::Hidden);
}

// Samples a dead run left waiting in a spill belong to its capture: when the
// user discards that capture at the recovery question they go with it. A
// spill a live run holds for the same name, or one reached through a link,
// is not the discarded capture's to take.
TEST(DiscardedLeftover, TakesItsSpillButNoLiveOneAndNoLinkedOne)
{
    QTemporaryDir tmp;
    QTemporaryDir runtime;
    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()).constData(), 1);
    const QString folder = tmp.path() + QStringLiteral("/TempData");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString dropped = folder + QStringLiteral("/7.jtg");
    const QString linked = folder + QStringLiteral("/8.jtg");
    for (const QString &capture : {dropped, linked}) {
        QFile f(capture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4, '\x0f'));
    }
    leaveSpillOfDeadRun(dropped, 3, 4);
    const QStringList before = spillFolders(runtime.path());
    leaveSpillOfDeadRun(linked, 2, 4);
    QStringList made = spillFolders(runtime.path());
    made.removeIf([&before](const QString &name) { return before.contains(name); });
    ASSERT_EQ(made.size(), 1);
    // Moved out of reach and linked back: the spill looks genuine, its folder is not.
    const QString linkedFolder = tmp.path() + QStringLiteral("/victim");
    ASSERT_TRUE(QDir().rename(runtime.filePath(made[0]), linkedFolder));
    ASSERT_TRUE(QFile::link(linkedFolder, runtime.filePath(QStringLiteral("kestrix-spill-planted"))));
    ASSERT_EQ(kx::SpillFile::leftFor(linked), 0) << "a linked folder is never read";
    ASSERT_EQ(kx::SpillFile::leftFor(dropped), 3);
    // A live run of this same name spills too.
    kx::SpillFile live(dropped);
    ASSERT_EQ(live.append("\x01\x02", 2, 4), 2);
    {
        QFile lock(folder + QStringLiteral("/.kestrix-9-z.lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write("999999\nkestrix\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        QFile list(folder + QStringLiteral("/.kestrix-9-z.own"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("7.jtg\n8.jtg\n");
    }

    kx::ScratchFolder s(folder, folder + QStringLiteral("-fb"));
    ASSERT_TRUE(s.prepare());
    ASSERT_EQ(s.leftovers().size(), 2);
    EXPECT_TRUE(s.discardLeftovers(s.leftovers()));

    EXPECT_FALSE(QFileInfo::exists(dropped));
    EXPECT_EQ(kx::SpillFile::leftFor(dropped), 0) << "the dead run's spill went with its capture";
    EXPECT_EQ(live.pendingBytes(), QByteArray("\x01\x02")) << "the live run's spill is untouched";
    EXPECT_EQ(spillFolders(runtime.path()).size(), 2) << "the live one and the planted link";
    EXPECT_TRUE(QFileInfo(linkedFolder + QStringLiteral("/samples")).size() > 0) << "nothing removed through a link";
    s.cleanUp();
    if (runtimeBefore.isNull())
        ::unsetenv("XDG_RUNTIME_DIR");
    else
        ::setenv("XDG_RUNTIME_DIR", runtimeBefore.constData(), 1);
}

} // namespace
