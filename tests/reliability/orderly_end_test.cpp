// The real program ended from outside: by a signal, by SIGKILL, by its display
// going away; and started on a settings file it cannot parse. Each row says
// what must hold afterwards: the settings, the capture left in TempData, the
// exit code.

#include "core/capture_file.h"
#include "core/scratch_folder.h"
#include "jtag_session.h"
#include "window_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/types.h>

namespace {

// An upper limit for each wait; the waits return as soon as what they wait for has happened.
constexpr int kWaitMs = 60000;
// One byte is one sample, so this is both the number of bytes appended and the count offered at
// the next start.
constexpr int kSamples = 100;

// No "Baud Rate": a shut-down that saves the settings writes its default.
const QByteArray kUserSettings = "; my bench\n[Ports]\ncom1=/dev/ttyUSB0\ncom7=/dev/serial/by-id/x\n"
                                 "[Option]\nLastCom=7\nWave Size=300\nMine=keep me\n";

// Gives bare file names without the folder, and an empty list when the folder does not exist yet.
QStringList captures(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.jtg")}, QDir::Files);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The program copied into a folder of its own, with a home of its own for the
// settings and the scratch folder (a copy outside the build tree keeps its
// TempData in the user's cache, as an installed one does).
class Kestrix {
public:
    // Sets everything up without starting the program, so a test can still change the environment
    // before start().
    explicit Kestrix(const QString &dir, const QByteArray &settings) : m_dir(dir)
    {
        const QString copy = dir + QStringLiteral("/kestrix");
        QFile::copy(QStringLiteral(KX_KESTRIX_BINARY), copy);
        // Sets the owner's rights outright, so the copy can be run whatever rights came with the
        // original.
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Opening a file for writing does not create its folders, so they are made first.
        QDir().mkpath(QFileInfo(settingsFile()).path());
        QFile f(settingsFile());
        if (f.open(QIODevice::WriteOnly))
            f.write(settings);
        // Starts from the environment of the tests and then redirects home, settings and cache, so
        // a run leaves the real user's files alone.
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_env.insert(QStringLiteral("HOME"), dir + QStringLiteral("/home"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/home/config"));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), dir + QStringLiteral("/home/cache"));
    }
    // A failed ASSERT returns from the test while the program may still be running. Killing it
    // here keeps it from outliving the test; after a finished run this does nothing.
    ~Kestrix()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    // Must come before start(), which hands the environment to the process.
    void setEnv(const QString &name, const QString &value) { m_env.insert(name, value); }
    void start()
    {
        m_process.setProcessEnvironment(m_env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(m_dir + QStringLiteral("/kestrix"), {});
    }
    // This path and the one below follow from the XDG folders set in the constructor. They must be
    // the ones the program works out for itself, or no working file is found and its settings are
    // not read.
    QString scratch() const { return m_dir + QStringLiteral("/home/cache/Kestrix/Kestrix/TempData"); }
    QString settingsFile() const { return m_dir + QStringLiteral("/home/config/Kestrix/Kestrix.ini"); }

    // Until its window has refreshed: its working file is then there.
    QString waitForWorkingFile()
    {
        QElapsedTimer clock;
        clock.start();
        // Also gives up when the program has ended, so a failed start does not cost the full
        // minute. The caller then gets an empty string.
        while (clock.elapsed() < kWaitMs && m_process.state() != QProcess::NotRunning) {
            const QStringList found = captures(scratch());
            if (!found.isEmpty())
                return scratch() + u'/' + found.first();
            // Handles events while waiting, which lets QProcess notice that the program has ended.
            QTest::qWait(20);
        }
        return {};
    }
    // Call it only while the program runs: processId() is 0 once it has ended, and kill() with 0
    // signals the caller's own process group.
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    qint64 pid() const { return m_process.processId(); }
    const QProcessEnvironment &env() const { return m_env; }
    bool waitForEnd() { return m_process.waitForFinished(kWaitMs); }
    QProcess &process() { return m_process; }

private:
    QString m_dir;
    QProcessEnvironment m_env;
    QProcess m_process;
};

// Samples the program would have written before the end came.
void addSamples(const QString &capture)
{
    // Appends, as the program has the same file in use. With no port open it has written no
    // samples, so the file then holds exactly these 100.
    QFile f(capture);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(QByteArray(kSamples, '\x0b'));
}

// What the next start finds in the folder.
QList<kx::LeftoverCapture> offeredAtNextStart(const QString &folder)
{
    // Call it after the program has ended; it takes the part of the next program on the same
    // folder.
    kx::ScratchFolder next(folder, folder + QStringLiteral("-fallback"));
    EXPECT_TRUE(next.prepare());
    const QList<kx::LeftoverCapture> found = next.leftovers();
    next.cleanUp();
    return found;
}

struct EndCase {
    const char *name;
    int signal;
    bool orderly; // settings saved and lock released
};

class EndedFromOutside : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndedFromOutside, KeepsTheCaptureAndTheSettings)
{
    const EndCase &c = GetParam();
    QTemporaryDir dir;
    Kestrix k(dir.path(), kUserSettings);
    k.start();
    // Waiting for the working file also makes sure the signal does not arrive before the program
    // is up.
    const QString capture = k.waitForWorkingFile();
    ASSERT_FALSE(capture.isEmpty()) << "the program did not start";
    addSamples(capture);

    k.signal(c.signal);
    ASSERT_TRUE(k.waitForEnd());
    if (c.orderly) {
        EXPECT_EQ(k.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(k.process().exitCode(), 0);
        QSettings saved(k.settingsFile(), QSettings::IniFormat);
        // The settings given to the program have no "Baud Rate", so finding one proves that they
        // were written at the end.
        EXPECT_EQ(saved.value("Option/Baud Rate").toString(), "7") << "settings saved";
        // These were in the file before. Saving must carry them over, including a key and a port
        // that this run did not use.
        EXPECT_EQ(saved.value("Option/Wave Size").toString(), "300");
        EXPECT_EQ(saved.value("Option/Mine").toString(), "keep me");
        EXPECT_EQ(saved.value("Ports/com1").toString(), "/dev/ttyUSB0");
        EXPECT_EQ(saved.value("Ports/com7").toString(), "/dev/serial/by-id/x");
        // The lock's name begins with a dot. Without QDir::Hidden the list would be empty even
        // with the lock still there.
        EXPECT_TRUE(QDir(k.scratch()).entryList({".kestrix-*.lock"}, QDir::Hidden | QDir::Files).isEmpty())
            << "the lock goes with an orderly end";
    } else {
        // SIGKILL cannot be caught, so nothing is saved: the settings are still the same bytes,
        // comment line included.
        EXPECT_EQ(k.process().exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(readAll(k.settingsFile()), kUserSettings);
    }
    // Holds for every row, orderly or not: ending the program from outside must not discard the
    // unsaved samples.
    EXPECT_EQ(readAll(capture), QByteArray(kSamples, '\x0b')) << "the unsaved capture is kept whole";

    const QList<kx::LeftoverCapture> offered = offeredAtNextStart(k.scratch());
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered[0].path, QFileInfo(capture).absoluteFilePath());
    EXPECT_EQ(offered[0].samples, kSamples);
}

// Three signals that a program can handle and one that it cannot.
INSTANTIATE_TEST_SUITE_P(Table, EndedFromOutside,
                         ::testing::Values(EndCase{"sigterm", SIGTERM, true},
                                           EndCase{"sigint", SIGINT, true},
                                           EndCase{"sighup", SIGHUP, true},
                                           EndCase{"sigkill", SIGKILL, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(UnparsableSettings, StayByteForByteThroughARunAndItsEnd)
{
    // Adds a section header without its closing bracket behind valid settings, so part of the file
    // could still be read.
    const QByteArray broken = kUserSettings + "[Option\nLastCom=3\n";
    QTemporaryDir dir;
    Kestrix k(dir.path(), broken);
    k.start();
    ASSERT_FALSE(k.waitForWorkingFile().isEmpty()) << "the program did not start";
    k.signal(SIGTERM);
    ASSERT_TRUE(k.waitForEnd());
    EXPECT_EQ(k.process().exitCode(), 0);
    // SIGTERM makes the program save its settings in the test above; here it must leave the file
    // alone, as writing back only what was understood would lose the rest.
    EXPECT_EQ(readAll(k.settingsFile()), broken);
}

// An X server of our own, killed under the program.
class VirtualDisplay {
public:
    // Leaves the name empty when Xvfb is not installed or no number tried gave a running server;
    // the tests then skip themselves.
    VirtualDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        // -displayfd would need a descriptor QProcess cannot pass; a number
        // of this process's own is free often enough, and checked.
        for (int n = 100 + int(QCoreApplication::applicationPid() % 400); n < 1000; n += 7) {
            // A socket or a lock file means that the number is taken.
            if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
                QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            m_name = QStringLiteral(":%1").arg(n);
            m_server.start(xvfb, {m_name, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                  QStringLiteral("-dpi"), QString::fromLatin1(kDpi)});
            if (!m_server.waitForStarted(kWaitMs))
                return;
            QElapsedTimer clock;
            clock.start();
            // A started process is not yet a server that accepts connections; the socket shows
            // when it is.
            while (clock.elapsed() < kWaitMs && m_server.state() == QProcess::Running &&
                   !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                QTest::qWait(20);
            // The wait may also have ended by time or by the server's death. Both are checked,
            // since the socket could belong to another server that took the number first.
            if (m_server.state() == QProcess::Running &&
                QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                return;
            // Clears away this attempt before the next number is tried.
            kill();
            m_name.clear();
        }
    }
    ~VirtualDisplay() { kill(); }
    QString name() const { return m_name; }
    // Called by the test to take the display away and again by the destructor, where a server
    // already gone is no trouble.
    void kill()
    {
        m_server.kill();
        m_server.waitForFinished();
    }
    // Xvfb's default DPI differs from the offscreen platform's; twips need one.
    static constexpr const char *kDpi = "96";

private:
    QString m_name;
    QProcess m_server;
};

TEST(DisplayLost, EndsWithTheSettingsSavedAndTheCaptureKept)
{
    VirtualDisplay display;
    if (display.name().isEmpty())
        GTEST_SKIP() << "no Xvfb to take away";
    QTemporaryDir dir;
    Kestrix k(dir.path(), kUserSettings);
    k.setEnv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    k.setEnv(QStringLiteral("DISPLAY"), display.name());
    k.start();
    const QString capture = k.waitForWorkingFile();
    ASSERT_FALSE(capture.isEmpty()) << "the program did not start on " << display.name().toStdString();
    addSamples(capture);
    // Signal 0 delivers nothing, so the loss of the display is what ends the program.
    k.signal(0);
    display.kill();
    ASSERT_TRUE(k.waitForEnd());
    // Qt's xcb plugin ends the process with exit(1) when the connection breaks.
    EXPECT_EQ(k.process().exitStatus(), QProcess::NormalExit);
    // exit() does not unwind the stack, so the saving checked here cannot depend on the
    // destructors of local objects in main().
    QSettings saved(k.settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(saved.value("Ports/com1").toString(), "/dev/ttyUSB0");
    EXPECT_EQ(saved.value("Option/Mine").toString(), "keep me");
    EXPECT_EQ(saved.value("Option/Baud Rate").toString(), "7") << "settings saved";
    EXPECT_EQ(readAll(capture), QByteArray(kSamples, '\x0b'));
    const QList<kx::LeftoverCapture> offered = offeredAtNextStart(k.scratch());
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered[0].samples, kSamples);
}

// Where 打开串口 sits in the main window, as the layout places it.
QPoint openButtonInWindow()
{
    // Builds the same window inside the test process just to measure it. The position holds for
    // the program on Xvfb because both use the same DPI.
    kxtest::WindowFixture f;
    f.show(); // the menu bar takes its height once shown
    QWidget *button = f.child("cmdOpenCom");
    return button->mapTo(f.window.get(), button->rect().center());
}

// Returns what the command printed, trimmed, or an empty string if it could not start. The
// arguments go over as a list, with no shell between.
QString run(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(kWaitMs);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// The whole road: the simulated sniffer on a pseudo-terminal, the program on
// an X server with the port opened by a click, SIGTERM while frames flow.
TEST(SignalWhileStreaming, KeepsEveryAcknowledgedSampleOnDisk)
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    VirtualDisplay display;
    if (display.name().isEmpty() || xdotool.isEmpty())
        GTEST_SKIP() << "no Xvfb or xdotool here";
    QTemporaryDir dir;
    // LastCom=1 fits the port number given to the simulator below. The key under [Other] is there
    // to be found again after the end.
    Kestrix k(dir.path(), "[Option]\nLastCom=1\nBaud Rate=15\n[Other]\nk=v\n");
    k.setEnv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    k.setEnv(QStringLiteral("DISPLAY"), display.name());

    QProcess sim; // names com1 in the settings while it runs
    // Shares the program's environment, so both work on the same settings file. It starts first,
    // so that com1 is in place when the program reads them.
    sim.setProcessEnvironment(k.env());
    sim.start(QStringLiteral(KX_SIM_COMMAND), {"--port", "1", "--source", "jtag", "--baud", "256000"});
    ASSERT_TRUE(sim.waitForReadyRead(kWaitMs));
    // The first line it prints is the path of the pseudo-terminal, which shows that it is ready.
    ASSERT_TRUE(sim.readLine().startsWith("/dev/"));

    k.start();
    ASSERT_FALSE(k.waitForWorkingFile().isEmpty()) << "the program did not start";
    // --sync makes xdotool wait until such a window exists. The first line is taken in case
    // several match.
    const QString window = run(xdotool, {"search", "--sync", "--onlyvisible", "--pid", QString::number(k.pid()),
                                         "--name", "Kestrix"}, k.env()).section(u'\n', 0, 0);
    ASSERT_FALSE(window.isEmpty());
    const QPoint at = openButtonInWindow();
    // With --window the coordinates count from the window's corner, as openButtonInWindow() gives
    // them. Move and click are one command, so the click follows once the pointer is there.
    run(xdotool, {"mousemove", "--sync", "--window", window, QString::number(at.x()), QString::number(at.y()),
                  "click", "1"}, k.env());

    const QByteArray cycle = kx::sim::jtagSessionCycle();
    const QString capture = k.waitForWorkingFile();
    QElapsedTimer clock;
    clock.start();
    // Three full cycles show that samples are flowing and give the comparison below repeats to
    // check.
    while (kx::capture::length(capture) < 3 * cycle.size() && clock.elapsed() < kWaitMs)
        QTest::qWait(20);
    ASSERT_GE(kx::capture::length(capture), 3 * cycle.size()) << "no samples came";

    k.signal(SIGTERM);
    ASSERT_TRUE(k.waitForEnd());
    EXPECT_EQ(k.process().exitCode(), 0);
    // Stopped after the program, so it has seen every reply before it prints its totals.
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(kWaitMs));
    const QString said = QString::fromLocal8Bit(sim.readAllStandardOutput());
    EXPECT_TRUE(said.contains(QStringLiteral("wrong replies: 0"))) << said.toStdString();

    const QByteArray kept = readAll(capture);
    ASSERT_GE(kept.size(), 3 * cycle.size());
    qint64 wrong = 0;
    // Sample i must equal the cycle at i modulo its length: with a cycle of 50, sample 120 is
    // compared with entry 20. One sample lost or doubled shifts all that follow and shows as many
    // wrong ones.
    for (qint64 i = 0; i < kept.size(); ++i)
        wrong += kept[i] != cycle[i % cycle.size()];
    EXPECT_EQ(wrong, 0) << "the session, sample for sample";
    // Picks the number out of the simulator's report: "accepted:   512" gives 512.
    const QRegularExpressionMatch accepted = QRegularExpression(QStringLiteral("accepted: +(\\d+)")).match(said);
    ASSERT_TRUE(accepted.hasMatch()) << said.toStdString();
    // Fewer on disk would mean samples acknowledged but lost; more would mean samples stored
    // without an acknowledgement.
    EXPECT_EQ(kept.size(), accepted.captured(1).toLongLong()) << "every acknowledged sample, no more";
    const QList<kx::LeftoverCapture> offered = offeredAtNextStart(k.scratch());
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered[0].samples, kept.size());
    QSettings saved(k.settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(saved.value("Other/k").toString(), "v");
    // Still the value from the settings file, not the default of 7 that a missing key gets.
    EXPECT_EQ(saved.value("Option/Baud Rate").toString(), "15");
}

} // namespace
