// Kestrix as `cmake --install` lays it out: the programs, the launcher, the
// icons and the manual pages, and the installed programs running from there.
#include "app_icon.h"
#include "tool_run.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kxtest::readAll;
using kxtest::runTool;
using kxtest::writeAll;

const QString kVersion = QStringLiteral(KX_VERSION);
// A program that prints something and exits does so well within this time, so one still running
// after it counts as up.
constexpr int kStayUpMsBeforeAnyEnd = 2000;
constexpr int kEndLimitMsBeforeAnyKill = 10000;

// The tools this build was configured with: jtg2vcd in any case, the others by their defines. The
// tests loop over this list, so a tool left out of the build is not missed in the installation.
std::vector<QString> commandLineTools()
{
    std::vector<QString> tools{QStringLiteral("kestrix-jtg2vcd")};
#ifdef KX_HAVE_SNIFFER_SIM
    tools.push_back(QStringLiteral("kestrix-sniffer-sim"));
#endif
#ifdef KX_HAVE_ANALYZE
    tools.push_back(QStringLiteral("kestrix-analyze"));
#endif
#ifdef KX_HAVE_IMPORT
    tools.push_back(QStringLiteral("kestrix-import"));
#endif
    return tools;
}

// One installation into a temporary prefix for the whole program.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The outcome is only stored here. SetUp asserts it before each test, so a failed
        // installation stops every test of the suite with the output of cmake as the message.
        s_root = std::make_unique<QTemporaryDir>();
        const auto run = runTool(QStringLiteral(KX_CMAKE),
                                 {QStringLiteral("--install"), QStringLiteral(KX_BUILD_DIR),
                                  QStringLiteral("--prefix"), prefix()});
        s_installLog = run.out + run.err;
        s_installed = run.finished && run.exitCode == 0;
    }
    static void TearDownTestSuite() { s_root.reset(); }

    void SetUp() override { ASSERT_TRUE(s_installed) << s_installLog.toStdString(); }

    // The prefix is a subfolder of the root, and the tests put their own files beside it, which
    // keeps them out of the installed tree. These helpers dereference s_root, so they work only
    // between the suite's set-up and tear-down.
    static QString root() { return s_root->path(); }
    static QString prefix() { return s_root->filePath(QStringLiteral("prefix")); }
    static QString installed(const QString &relative) { return prefix() + u'/' + relative; }

    static std::unique_ptr<QTemporaryDir> s_root;
    static QByteArray s_installLog;
    static bool s_installed;
};

std::unique_ptr<QTemporaryDir> Installed::s_root;
QByteArray Installed::s_installLog;
bool Installed::s_installed = false;

TEST_F(Installed, LaysOutProgramsLauncherIconsAndManualPages)
{
    std::vector<QString> files{QStringLiteral("bin/kestrix"),
                               QStringLiteral("share/applications/kestrix.desktop"),
                               QStringLiteral("share/mime/packages/kestrix.xml"),
                               QStringLiteral("share/icons/hicolor/48x48/apps/kestrix.png"),
                               QStringLiteral("share/icons/hicolor/scalable/apps/kestrix.svg"),
                               QStringLiteral("share/man/man1/kestrix.1.gz")};
    for (const QString &tool : commandLineTools()) {
        files.push_back(QStringLiteral("bin/") + tool);
        files.push_back(QStringLiteral("share/man/man1/%1.1.gz").arg(tool));
    }
    for (const QString &f : files)
        EXPECT_TRUE(QFile::exists(installed(f))) << f.toStdString();

    // An image that cannot be loaded has the size 0 x 0, so this comparison also shows that the
    // file decodes as a picture.
    const QImage png(installed(QStringLiteral("share/icons/hicolor/48x48/apps/kestrix.png")));
    EXPECT_EQ(png.size(), QSize(48, 48));
    EXPECT_TRUE(readAll(installed(QStringLiteral("share/icons/hicolor/scalable/apps/kestrix.svg")))
                    .contains("<svg"));
}

TEST_F(Installed, LauncherPassesDesktopFileValidateAndNamesWhatIsInstalled)
{
    const QString desktop = installed(QStringLiteral("share/applications/kestrix.desktop"));
    const auto run = runTool(QStringLiteral("desktop-file-validate"), {desktop});
    ASSERT_TRUE(run.finished) << "desktop-file-validate (desktop-file-utils) did not run";
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out + run.err, QByteArray()) << "warnings and hints count too";

    const QByteArray entry = readAll(desktop);
    // The line breaks on both sides make the match cover a whole line: a key with anything after
    // the expected value would not pass.
    EXPECT_TRUE(entry.contains("\nExec=kestrix %f\n")) << "a file manager hands over the capture";
    EXPECT_TRUE(entry.contains("\nMimeType=application/x-kestrix-capture;\n"));
    EXPECT_TRUE(readAll(installed(QStringLiteral("share/mime/packages/kestrix.xml")))
                    .contains("<glob pattern=\"*.jtg\"/>"));
    EXPECT_TRUE(entry.contains("\nIcon=kestrix\n"));
    EXPECT_EQ(readAll(desktop), readAll(QStringLiteral(KX_SOURCE_DIR "/data/kestrix.desktop")));
}

TEST_F(Installed, EveryCommandLineToolReportsTheVersion)
{
    for (const QString &tool : commandLineTools()) {
        const auto run = runTool(installed(QStringLiteral("bin/") + tool), {QStringLiteral("--version")});
        ASSERT_TRUE(run.finished) << tool.toStdString();
        EXPECT_EQ(run.exitCode, 0) << tool.toStdString();
        EXPECT_EQ(run.out.toStdString(), (tool + u' ' + kVersion + u'\n').toStdString());
    }
}

// One parser for every tool: the same help layout, the same word on an
// option it does not know.
TEST_F(Installed, EveryCommandLineToolHelpsAndRefusesAlike)
{
    for (const QString &tool : commandLineTools()) {
        const QString program = installed(QStringLiteral("bin/") + tool);
        const auto help = runTool(program, {QStringLiteral("--help")});
        ASSERT_TRUE(help.finished) << tool.toStdString();
        EXPECT_EQ(help.exitCode, 0) << tool.toStdString();
        // The usage line repeats the path the tool was started by, hence the full installed path
        // here, while the error message further down carries the bare name of the tool.
        EXPECT_TRUE(help.out.startsWith("Usage: " + program.toLocal8Bit() + " [options]")) << help.out.toStdString();
        EXPECT_TRUE(help.out.contains("\nOptions:\n  -h, --help ")) << help.out.toStdString();
        EXPECT_TRUE(help.out.contains("  -v, --version ")) << help.out.toStdString();

        const auto bad = runTool(program, {QStringLiteral("--no-such-option")});
        ASSERT_TRUE(bad.finished) << tool.toStdString();
        EXPECT_EQ(bad.exitCode, 2) << tool.toStdString();
        EXPECT_TRUE(bad.err.startsWith((tool + QStringLiteral(": Unknown option 'no-such-option'.\n")).toLocal8Bit()))
            << bad.err.toStdString();
    }
}

// Help and version need no display: a shell over ssh or a package's
// post-install script asks them too.
TEST_F(Installed, KestrixPrintsHelpAndVersionWithoutAWindowOrADisplay)
{
    const QString kestrix = installed(QStringLiteral("bin/kestrix"));
    // env drops the three variables and then runs the program named last, so whatever a test
    // appends to this list reaches kestrix as its arguments.
    const QStringList noDisplay{QStringLiteral("-u"), QStringLiteral("DISPLAY"), QStringLiteral("-u"),
                                QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("-u"),
                                QStringLiteral("QT_QPA_PLATFORM"), kestrix};
    const auto version = runTool(QStringLiteral("env"), noDisplay + QStringList{QStringLiteral("--version")});
    ASSERT_TRUE(version.finished);
    EXPECT_EQ(version.exitCode, 0) << version.err.toStdString();
    EXPECT_EQ(version.out.toStdString(), ("kestrix " + kVersion + u'\n').toStdString());

    for (const QString &ask : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        const auto help = runTool(QStringLiteral("env"), noDisplay + QStringList{ask});
        ASSERT_TRUE(help.finished);
        EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
        EXPECT_TRUE(help.out.startsWith("Usage: kestrix [options] [--] [FILE]\n")) << help.out.toStdString();
        EXPECT_TRUE(help.out.contains("  -v, --version ")) << help.out.toStdString();
        EXPECT_EQ(help.err, QByteArray());
    }
    // /dev/full refuses each write for lack of space, so the status shows whether the program
    // notices that its text was lost.
    EXPECT_EQ(runTool(QStringLiteral("env"), noDisplay + QStringList{QStringLiteral("--help")}, {},
                      QStringLiteral("/dev/full")).exitCode, 1) << "a help that could not be written is no success";

    const auto bad = runTool(kestrix, {QStringLiteral("--no-such-option")});
    ASSERT_TRUE(bad.finished);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("kestrix: Unknown option 'no-such-option'.\n")) << bad.err.toStdString();
}

// After --, a capture whose name looks like an option opens like any other:
// no help, and the window stays up with it.
TEST_F(Installed, KestrixOpensAFileNamedLikeAnOptionAfterTheDoubleDash)
{
    const QString dir = root() + QStringLiteral("/dash");
    ASSERT_TRUE(QDir().mkpath(dir));
    // The file is really called --help and lies in the working directory set below, so the bare
    // word after the double dash is a valid relative path to it.
    writeAll(dir + QStringLiteral("/--help"), QByteArray("\x00\x08\x09\x01", 4));
    QProcess kestrix;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Home, settings and cache all point into the test's own folder, so the settings of whoever
    // runs the tests neither influence the program nor get changed by it. The offscreen platform
    // lets the window open without a display.
    env.insert(QStringLiteral("HOME"), dir);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    kestrix.setProcessEnvironment(env);
    kestrix.setWorkingDirectory(dir);
    kestrix.start(installed(QStringLiteral("bin/kestrix")), {QStringLiteral("--"), QStringLiteral("--help")});
    ASSERT_TRUE(kestrix.waitForStarted());
    // waitForFinished returns false when the time runs out with the program still running, so here
    // the timeout is the good case.
    const bool stayedUp = !kestrix.waitForFinished(kStayUpMsBeforeAnyEnd);
    kestrix.terminate();
    // terminate only asks the program to end; kill follows if it has not done so within the limit.
    // The last wait collects the process before its output is read.
    if (!kestrix.waitForFinished(kEndLimitMsBeforeAnyKill))
        kestrix.kill();
    kestrix.waitForFinished();
    EXPECT_TRUE(stayedUp) << kestrix.readAllStandardError().toStdString();
    EXPECT_FALSE(kestrix.readAllStandardOutput().contains("Usage:"));
    EXPECT_EQ(readAll(dir + QStringLiteral("/--help")), QByteArray("\x00\x08\x09\x01", 4));
}

// A maker who installed the package finds every sniffer image the build
// made, as .hex for avrdude and .elf for the emulator, and a README.
TEST_F(Installed, ShipsEveryFirmwareImageWithItsReadme)
{
    const QString firmware = installed(QStringLiteral("share/kestrix/firmware"));
    EXPECT_TRUE(readAll(firmware + QStringLiteral("/README")).contains("avrdude"));
    // The build folder is the reference: for each .hex found there, the installed .hex and the
    // .elf of the same base name must match the built ones byte for byte.
    QDirIterator built(QStringLiteral(KX_BUILD_DIR "/firmware"), {QStringLiteral("kestrix-sniffer-*.hex")},
                       QDir::Files);
    int images = 0;
    while (built.hasNext()) {
        const QFileInfo hex(built.next());
        for (const QString &suffix : {QStringLiteral(".hex"), QStringLiteral(".elf")}) {
            const QString name = hex.completeBaseName() + suffix;
            EXPECT_EQ(readAll(firmware + u'/' + name),
                      readAll(hex.absolutePath() + u'/' + name)) << name.toStdString();
        }
        ++images;
    }
    // With an empty or moved build folder the loop above would compare nothing and still pass; the
    // minimum count rules that out.
    EXPECT_GE(images, 4);
    EXPECT_TRUE(QDir(firmware).entryList({QStringLiteral("kestrix-send-only-*")}).isEmpty());
}

TEST_F(Installed, InstalledJtg2VcdConvertsACapture)
{
    const QString capture = root() + QStringLiteral("/fixture.jtg");
    const QString vcd = root() + QStringLiteral("/fixture.vcd");
    writeAll(capture, QByteArray("\x00\x08\x09\x01", 4));
    const auto run = runTool(installed(QStringLiteral("bin/kestrix-jtg2vcd")), {capture, vcd});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The four samples traced: 00 to 08 raises C at #1, 08 to 09 raises M at #2, 09 to 01 drops C
    // at #3, and #4 is the end of the last sample.
    EXPECT_TRUE(readAll(vcd).endsWith("$end\n#1\n1C\n#2\n1M\n#3\n0C\n#4\n"));
}

// Root writes into read-only folders all the same, so under root the
// installed program runs as nobody, as a user would under /usr.
constexpr uid_t kNobody = 65534;
// The child's status when it could not give up root. The test prints the exit code on failure, so
// 126 there points at the set-up and not at Kestrix.
constexpr int kCannotDropRoot = 126;
constexpr int kPollMs = 100;
constexpr int kStartLimitMs = 30000;
constexpr int kStayUpMs = 2000;
constexpr int kEndLimitMs = 10000;

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

void setMode(const QString &path, mode_t mode)
{
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// Where a running Kestrix keeps its lock: the scratch folder it uses.
QString scratchFolderUnder(const QString &dir)
{
    // The lock's name begins with a dot, so the iterator finds it only with QDir::Hidden. While
    // there is no lock the result is an empty string, which the polling loop below reads as not
    // started yet.
    QDirIterator it(dir, {QStringLiteral(".kestrix-*.lock")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? QFileInfo(it.next()).absolutePath() : QString();
}

TEST_F(Installed, KestrixUnderAReadOnlyPrefixKeepsItsScratchFolderInTheCache)
{
    const QString home = root() + QStringLiteral("/home");
    ASSERT_TRUE(QDir().mkpath(home));
    const QString bin = installed(QStringLiteral("bin"));
    // Mode 0555 still allows reading and entering, so the program can start, but nothing new can
    // be created in either folder. That forces the scratch folder to go somewhere else.
    setMode(bin, 0555);
    setMode(prefix(), 0555);
    if (runsAsRoot()) {
        // QTemporaryDir makes its folder accessible to the owner alone. Without this, nobody could
        // not pass through it to reach the program or the home folder.
        setMode(root(), 0755);
        // The program creates its settings and cache folders below home, so home must belong to
        // the user it will run as.
        ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kNobody, kNobody), 0);
    }

    QProcess kestrix;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // An inherited runtime folder may belong to a different user than the one the program runs as,
    // and Qt checks its owner.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    kestrix.setProcessEnvironment(env);
    if (runsAsRoot()) {
        // Runs in the child between fork and exec, so the test itself stays root and can restore
        // the modes later. The order matters: setgroups and setgid need root's rights, which
        // setuid gives away for good. _exit leaves at once, without running the exit handlers
        // copied from the parent.
        kestrix.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(kCannotDropRoot);
        });
    }
    kestrix.start(bin + QStringLiteral("/kestrix"), {});
    ASSERT_TRUE(kestrix.waitForStarted());

    QString scratch;
    // waitForFinished doubles as the pause between two looks, up to 300 rounds of 100 ms. It
    // returns true only if the program has ended, and then no lock is to be expected any more, so
    // the loop stops early.
    for (int waited = 0; waited < kStartLimitMs && scratch.isEmpty(); waited += kPollMs) {
        if (kestrix.waitForFinished(kPollMs))
            break;
        scratch = scratchFolderUnder(home);
    }
    // Up means both that the lock appeared and that the program then ran for another two seconds.
    // Without a lock the second wait is skipped.
    const bool stayedUp = !scratch.isEmpty() && !kestrix.waitForFinished(kStayUpMs);
    kestrix.terminate();
    if (!kestrix.waitForFinished(kEndLimitMs))
        kestrix.kill();
    kestrix.waitForFinished();
    // The write permission comes back before the results are judged, because an ordinary user
    // cannot delete entries from a read-only folder and the temporary root is removed at the end
    // of the suite.
    setMode(prefix(), 0755);
    setMode(bin, 0755);

    const std::string log = kestrix.readAllStandardError().toStdString();
    EXPECT_EQ(scratch.toStdString(), (home + QStringLiteral("/cache/Kestrix/Kestrix/TempData")).toStdString())
        << log;
    EXPECT_TRUE(stayedUp) << "exit code " << kestrix.exitCode() << "\n" << log;
    EXPECT_FALSE(QFileInfo::exists(bin + QStringLiteral("/TempData")));
}

TEST(ManualPages, FormatWithoutWarnings)
{
    // The pages are read from the source tree, so this test needs no installation and stands
    // outside the fixture.
    if (QStandardPaths::findExecutable(QStringLiteral("groff")).isEmpty())
        GTEST_SKIP() << "groff is not installed";
    QStringList pages{QStringLiteral("kestrix")};
    for (const QString &tool : commandLineTools())
        pages << tool;
    for (const QString &page : pages) {
        // -ww turns on all warnings and -z suppresses the formatted page, which leaves standard
        // error to judge. It must be empty, since a warning alone does not make groff fail.
        const auto run = runTool(QStringLiteral("groff"),
                                 {QStringLiteral("-man"), QStringLiteral("-ww"), QStringLiteral("-z"),
                                  QStringLiteral(KX_SOURCE_DIR "/data/man/") + page + QStringLiteral(".1")});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << page.toStdString();
        EXPECT_EQ(run.err, QByteArray()) << page.toStdString();
    }
}

TEST(AppIcon, ComesFromTheLinkedResources)
{
    // An icon can be non-null without holding a usable image, so a pixmap is drawn from it as
    // well.
    const QIcon icon = kx::appIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.pixmap(48, 48).isNull());
}

} // namespace
