/*
 * Drives kx::Program, kx::ScratchFolder and the capture classes through settings, capture naming,
 * the life cycle of a run and clean-up. The tests of the program build a World, set its store,
 * tick count or folder before calling in, and then look at the program's fields and at the disk.
 * Two tests need a second process: one starts this same binary again as a child, the other forks.
 * In both, the child reports over a pipe that it holds its file or folder before the parent checks
 * anything.
 */
#include "core/capture_file.h"
#include "core/capture_sink.h"
#include "core/working_capture.h"
#include "core/program.h"
#include "core/scratch_folder.h"
#include "program_world.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kxtest::FixedTicks;
using kxtest::MemorySettingsStore;

using World = kxtest::ProgramWorld;

// com, baud and wave are what the settings must hold after initialise(); loadOk is what a separate
// loadSettings() call must return for the same stored values.
struct SettingsCase {
    const char *name;
    QMap<QString, QString> stored;
    qint16 com, baud, wave;
    bool loadOk;
};

class SettingsRead : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsRead, InitGlobalsGivesTheSpecifiedValues)
{
    World w;
    w.store.values = GetParam().stored;
    w.scratch.prepare();
    EXPECT_EQ(w.program.loadSettings(), GetParam().loadOk);
    // Wipes what loadSettings() read, so the values checked below come from initialise() itself.
    w.program.settings = kx::AppSettings{};
    w.program.initialise();
    EXPECT_EQ(w.program.settings.comPort, GetParam().com);
    EXPECT_EQ(w.program.settings.baudIndex, GetParam().baud);
    EXPECT_EQ(w.program.settings.waveSize, GetParam().wave);
    EXPECT_FALSE(w.program.capture.isSaved());
}

// A missing key falls back alone to its default of 1, 7 or 150, and a wave size of 100 is raised
// to 150. A number too large for qint16 is different: 40000 makes the whole load fail, so the
// valid port 5 and baud index 3 are dropped too. Text without digits is no failure: abc reads as
// port 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsRead,
    ::testing::Values(
        SettingsCase{"first_run", {}, 1, 7, 150, true},
        SettingsCase{"wave_100_raised", {{"Option/Wave Size", "100"}}, 1, 7, 150, true},
        SettingsCase{"wave_1000_kept", {{"Option/Wave Size", "1000"}}, 1, 7, 1000, true},
        SettingsCase{"wave_out_of_range_resets_all",
                     {{"Option/LastCom", "5"}, {"Option/Baud Rate", "3"}, {"Option/Wave Size", "40000"}},
                     1, 7, 150, false},
        SettingsCase{"abc_is_zero", {{"Option/LastCom", "abc"}}, 0, 7, 150, true},
        SettingsCase{"half_to_even_down", {{"Option/Baud Rate", "6.5"}}, 1, 6, 150, true},
        SettingsCase{"half_to_even_up", {{"Option/Baud Rate", "7.5"}}, 1, 8, 150, true},
        SettingsCase{"leading_blanks", {{"Option/LastCom", "  12xyz"}}, 12, 7, 150, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Settings, SavedAsDecimalTextAndAFailedWriteStillWritesTheOthers)
{
    World w;
    w.program.settings.comPort = -3;
    w.program.settings.baudIndex = 15;
    w.program.settings.waveSize = 600;
    w.store.failingWrites.insert(QStringLiteral("Option/Baud Rate"));
    EXPECT_FALSE(w.program.saveSettings());
    EXPECT_EQ(w.store.values.value("Option/LastCom"), "-3");
    EXPECT_FALSE(w.store.values.contains("Option/Baud Rate"));
    EXPECT_EQ(w.store.values.value("Option/Wave Size"), "600");
}

TEST(Settings, AFailedReadGivesAllDefaults)
{
    World w;
    w.store.values = {{"Option/LastCom", "9"}, {"Option/Wave Size", "300"}};
    // The failing key has no stored value of its own; its failed read alone must discard the valid
    // 9 and 300.
    w.store.failingReads.insert(QStringLiteral("Option/Baud Rate"));
    w.scratch.prepare();
    w.program.initialise();
    EXPECT_EQ(w.program.settings.comPort, 1);
    EXPECT_EQ(w.program.settings.baudIndex, 7);
    EXPECT_EQ(w.program.settings.waveSize, 150);
}

TEST(FreshCapturePath, SignedTickCountAndNextFreeNumber)
{
    World w;
    ASSERT_TRUE(w.scratch.prepare());
    // 0x80000005 is 2147483653 unsigned; as qint32 it is 2147483653 - 4294967296 = -2147483643,
    // and the file name keeps the minus sign.
    w.ticks.value = qint32(0x80000005u); // uptime past 2^31 ms
    EXPECT_EQ(QFileInfo(w.program.freshCapturePath()).fileName(), "-2147483643.jtg");

    w.ticks.value = 777;
    const QString first = w.program.freshCapturePath();
    EXPECT_EQ(first, w.scratch.path() + "/777.jtg");
    ASSERT_TRUE(kx::capture::ensureExists(first));
    // A second name in the same millisecond must not reuse a file with samples.
    EXPECT_EQ(w.program.freshCapturePath(), w.scratch.path() + "/778.jtg");

    // The count stands at the largest qint32 and that name is taken, so the next number wraps
    // round to the smallest one, not on to 2147483648.
    w.ticks.value = 2147483647;
    // The temporary QFile creates an empty file and closes it again at the end of the statement.
    QFile(w.scratch.path() + "/2147483647.jtg").open(QIODevice::WriteOnly);
    EXPECT_EQ(QFileInfo(w.program.freshCapturePath()).fileName(), "-2147483648.jtg");
}

TEST(Main, RunsTheLifeCycleInOrderAndClearsTheScratchFolder)
{
    World w;
    w.store.values = {{"Option/LastCom", "100"}};
    QString outside = w.tmp.path() + "/saved.jtg";
    QString scratchPath;
    // The body runs with the scratch folder prepared and a capture path already set. It copies the
    // folder's path out because the checks on what clean-up left behind come after run() has
    // returned.
    const int rc = w.program.run([&](kx::Program &m) {
        scratchPath = m.scratch().path();
        EXPECT_TRUE(QFileInfo(scratchPath).isDir());
        EXPECT_TRUE(m.capture.path().startsWith(scratchPath + "/"));
        EXPECT_TRUE(kx::capture::ensureExists(m.capture.path()));
        EXPECT_TRUE(kx::capture::ensureExists(scratchPath + "/older.jtg"));
        EXPECT_TRUE(kx::capture::ensureExists(outside));
        m.settings.comPort = 1; // the window resets an out-of-range port
        m.settings.waveSize = 450;
    });
    EXPECT_EQ(rc, 0);
    // The store began with 100, so finding 1 shows that the settings are written after the body
    // has changed them.
    EXPECT_EQ(w.store.values.value("Option/LastCom"), "1");
    EXPECT_EQ(w.store.values.value("Option/Wave Size"), "450");
    EXPECT_TRUE(QFileInfo::exists(outside)) << "files outside the folder are never deleted";
    // A capture this run did not make may be a dead run's: it waits to be offered back.
    EXPECT_EQ(QDir(scratchPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"older.jtg"});
}

TEST(Main, AFolderWithOtherFilesKeepsThemAndSurvives)
{
    World w;
    QString scratchPath;
    w.program.run([&](kx::Program &m) {
        scratchPath = m.scratch().path();
        kx::capture::ensureExists(scratchPath + "/a.jtg");
        kx::capture::ensureExists(scratchPath + "/notes.txt");
    });
    EXPECT_TRUE(QFileInfo::exists(scratchPath + "/notes.txt"));
    EXPECT_EQ(QDir(scratchPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"a.jtg", "notes.txt"}))
        << "a capture nobody claims is never deleted unasked";
}

TEST(ScratchFolder, FallsBackWhenTheFolderBesideTheProgramCannotBeWritten)
{
    QTemporaryDir tmp;
    const QString readOnly = tmp.path() + "/ro";
    QDir().mkpath(readOnly);
    // Without write permission on ro, TempData cannot be made inside it, which forces the second
    // path.
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
    // Root is not bound by the permission bits, so the folder stays writable and no fallback would
    // happen.
    if (QFileInfo(readOnly).isWritable())
        GTEST_SKIP() << "running as root: permissions are not enforced";
    kx::ScratchFolder s(readOnly + "/TempData", tmp.path() + "/cache/TempData");
    EXPECT_TRUE(s.prepare());
    EXPECT_TRUE(s.usingFallback());
    EXPECT_EQ(s.path(), QDir(tmp.path() + "/cache/TempData").absolutePath());
    s.cleanUp();
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(ScratchFolder, FallsBackWhenTheFolderIsAFile)
{
    QTemporaryDir tmp;
    QFile(tmp.path() + "/TempData").open(QIODevice::WriteOnly);
    kx::ScratchFolder s(tmp.path() + "/TempData", tmp.path() + "/cache/TempData");
    EXPECT_TRUE(s.prepare());
    EXPECT_TRUE(s.usingFallback());
}

// A second process holding the folder: run this test program again as a
// child that locks the folder and waits.
TEST(ScratchFolder, ASharedFolderLosesOnlyTheFilesOfTheProcessThatEnds)
{
    // Set only for the child; the skip keeps the child from starting a child of its own.
    const QByteArray childDir = qgetenv("KX_SCRATCH_CHILD");
    if (!childDir.isEmpty())
        GTEST_SKIP();
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/TempData";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KX_SCRATCH_CHILD", folder);
    child.setProcessEnvironment(env);
    // The filter limits the child to the one test that holds the folder, and the variable set
    // above tells that test which folder to take.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ScratchChild.HoldTheFolder"});
    ASSERT_TRUE(child.waitForStarted());
    // gtest prints its banner first; the child says "ready" once its lock is taken.
    QByteArray said;
    // The output may come in pieces, so it is gathered until the whole word is there. The loop
    // also ends when nothing arrives for 60 seconds or the child exits, and the assertion after it
    // then shows what was said.
    while (!said.contains("ready\n") && child.waitForReadyRead(60000))
        said += child.readAllStandardOutput();
    ASSERT_TRUE(said.contains("ready\n")) << said.constData();

    kx::ScratchFolder mine(folder, tmp.path() + "/fallback");
    ASSERT_TRUE(mine.prepare());
    const QString own = folder + "/1.jtg";
    kx::capture::ensureExists(own);
    // This note is what lets cleanUp() delete 1.jtg; child.jtg is never noted by this process and
    // so must stay.
    mine.noteOwnFile(own);
    EXPECT_TRUE(mine.othersAlive());
    mine.cleanUp();
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_TRUE(QFileInfo::exists(folder + "/child.jtg")) << "the other process's capture survives";

    // The child is blocked in fgets; this line lets it go on to its own cleanUp().
    child.write("go\n");
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the last one out clears the folder";
}

// The child's half of the shared-folder test. The capture must be made and noted before "ready" is
// printed, because the parent relies on child.jtg from the moment it reads that word.
TEST(ScratchChild, HoldTheFolder)
{
    const QString folder = QString::fromLocal8Bit(qgetenv("KX_SCRATCH_CHILD"));
    if (folder.isEmpty())
        GTEST_SKIP() << "only run as the child of the shared-folder test";
    kx::ScratchFolder s(folder, folder + "-fallback");
    ASSERT_TRUE(s.prepare());
    kx::capture::ensureExists(folder + "/child.jtg");
    s.noteOwnFile(folder + "/child.jtg");
    fputs("ready\n", stdout);
    // Standard output is a pipe here and so is buffered in full. Without the flush the word would
    // stay in the buffer while the child waits in fgets, and the parent would wait in vain.
    fflush(stdout);
    // What the line says does not matter. End of input releases the child as well, so it does not
    // hang if the parent dies.
    char line[16];
    (void)!fgets(line, sizeof line, stdin);
    s.cleanUp();
}

TEST(ScratchFolder, ALockLeftByACrashedRunDoesNotCountAsAlive)
{
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/TempData";
    QDir().mkpath(folder);
    // The lock names process 999999 and this machine's own host name. The test counts on no such
    // process running here, so that the holder is taken for dead.
    QFile stale(folder + "/.kestrix-999999.lock");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("999999\nkestrix\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    stale.close();
    kx::ScratchFolder s(folder, tmp.path() + "/fb");
    ASSERT_TRUE(s.prepare());
    // Not passed to noteOwnFile(), so cleanUp() has to treat it as somebody else's.
    kx::capture::ensureExists(folder + "/left-by-crash.jtg");
    EXPECT_FALSE(s.othersAlive());
    s.cleanUp();
    EXPECT_TRUE(QFileInfo::exists(folder + "/left-by-crash.jtg")) << "offered back, not deleted";
}

} // namespace

namespace {

// Names planted in the scratch folder under the next capture names: a link
// that leads nowhere, a link to a file of the user's. The fresh capture
// skips them, and nothing outside the folder is made or written.
TEST(FreshCapture, SkipsLinksPlantedUnderTheNextNames)
{
    World w;
    w.ticks.value = 500;
    ASSERT_TRUE(w.scratch.prepare());
    const QString outside = w.tmp.path() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    const QString important = outside + QStringLiteral("/important.txt");
    {
        QFile f(important);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("mine\n");
    }
    // The link's target does not exist, so a plain existence check, which follows links, would
    // call the name 500 free, and opening it for writing would create a file in outside.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/made-by-kestrix.jtg"), w.scratch.path() + "/500.jtg"));
    // This link leads to a real file, which a capture opened through it would write into.
    ASSERT_TRUE(QFile::link(important, w.scratch.path() + "/501.jtg"));

    ASSERT_TRUE(w.program.startFreshCapture());
    EXPECT_EQ(QFileInfo(w.program.capture.path()).fileName(), QStringLiteral("502.jtg"));
    EXPECT_FALSE(QFileInfo(w.program.capture.path()).isSymLink());
    // Writes for real: had the capture followed a link, an extra file or changed text would show
    // up in outside.
    ASSERT_TRUE(w.program.capture.append("\x01\x02", 2));
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{QStringLiteral("important.txt")});
    QFile f(important);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("mine\n"));
    // The mask drops Qt's separate owner bits, 0x7000, and keeps those for user, group and others,
    // so any right given to group or others fails the check.
    EXPECT_EQ(QFileInfo(w.program.capture.path()).permissions() & 0x0FFF,
              QFileDevice::ReadUser | QFileDevice::WriteUser)
        << "0600";
}

// A capture has one writer across processes: while a child process holds
// one, this one is told so when it tries to take it, and writes nothing.
TEST(OneWriter, ASecondProcessIsToldAndGetsNothingToWrite)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("left.jtg"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x01\x02\x03", 3);
    }
    // One byte through this pipe says whether the child got the file, so the parent cannot try
    // before the child has.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never leaves this branch: the holder stays open until the SIGKILL below, and the
    // child does not run on into the other tests.
    if (child == 0) {
        kx::CaptureSink holder(path);
        const char ok = holder.open() ? 1 : 0;
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);

    kx::WorkingCapture capture;
    bool taken = false;
    QString why;
    EXPECT_FALSE(capture.adopt(path, &why, &taken));
    EXPECT_TRUE(taken);
    EXPECT_EQ(why, kx::CaptureSink::kTakenByAnother);
    EXPECT_TRUE(capture.path().isEmpty()) << "nothing changed";
    EXPECT_TRUE(kx::CaptureSink::hasWriter(path));

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Its writer gone, the capture may be taken.
    EXPECT_TRUE(capture.adopt(path, &why, &taken)) << why.toStdString();
    // taken was true after the first attempt, so this also shows that a successful adopt() clears
    // it.
    EXPECT_FALSE(taken);
    // Still the three bytes written at the start: neither the holder's open() nor adopt() cut the
    // file short.
    EXPECT_EQ(capture.length(), 3);
}

} // namespace
