// The About box as window managers see it: the hints Qt's xcb plugin gives
// it, read back with xprop on an X server of our own, and under openbox,
// which offers to minimise any dialog, that a minimised box comes back with
// its owner. The box itself runs in a child process on the xcb platform.

#include "fakes.h"
#include "ui/about_box.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Longest time given to each single wait, not to the whole test. The polling loops leave as soon
// as their condition holds, so a fast machine never spends it.
constexpr int kWaitMs = 20000;
// Set only in the child's environment. Both tests live in the same program: with this variable set
// the first test skips itself, without it AboutChild does.
const char *const kChildEnv = "KX_ABOUT_CHILD";

// Owns a private Xvfb and, on request, an openbox on it. An empty name() after construction means
// there is no usable server, and the caller has to skip.
class XServer {
public:
    XServer()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
            return;
        // Starting from the process id keeps test programs that run side by side from trying the
        // same numbers in step. Process 1234 begins at 100 + 34 = 134, then tries 141, 148 and so
        // on below 1000.
        for (int n = 100 + int(QCoreApplication::applicationPid() % 400); n < 1000; n += 7) {
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            // Either the socket or the lock file marks a display number as taken, so both are
            // looked at before a server is started on it.
            if (QFileInfo::exists(socket) || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            m_server.start(xvfb, {QStringLiteral(":%1").arg(n), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!m_server.waitForStarted(kWaitMs))
                return;
            QElapsedTimer clock;
            clock.start();
            // A started process is not yet a listening server; the socket appears when clients can
            // connect. The loop also ends when Xvfb exits, as it does if another server took the
            // number after the check above.
            while (clock.elapsed() < kWaitMs && m_server.state() == QProcess::Running && !QFileInfo::exists(socket))
                QTest::qWait(20);
            // The socket alone proves nothing: it may belong to a server that won the race for
            // this number, in which case ours has stopped.
            if (QFileInfo::exists(socket) && m_server.state() == QProcess::Running) {
                m_name = QStringLiteral(":%1").arg(n);
                return;
            }
            // The same QProcess is used for the next number, and it cannot be started again until
            // the old run has finished.
            m_server.kill();
            m_server.waitForFinished();
        }
    }
    ~XServer()
    {
        // The window manager is a client of the server, so it goes first.
        m_wm.kill();
        m_wm.waitForFinished();
        m_server.kill();
        m_server.waitForFinished();
    }
    QString name() const { return m_name; }
    // Shared by openbox, xprop and the child, so that all of them talk to this server and not to
    // the desktop the tests were started from.
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), m_name);
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return e;
    }
    // False means openbox is not installed or did not run. The caller can still check the hints,
    // which need no window manager.
    bool startOpenbox()
    {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty())
            return false;
        m_wm.setProcessEnvironment(env());
        m_wm.setStandardErrorFile(QProcess::nullDevice());
        m_wm.start(openbox, {});
        if (!m_wm.waitForStarted(kWaitMs))
            return false;
        // Openbox owns the screen's WM selection once it manages windows.
        QElapsedTimer clock;
        clock.start();
        // Until a window manager has set this property on the root window, xprop's answer holds no
        // "window id".
        while (clock.elapsed() < kWaitMs && !prop(QStringLiteral("-root"), "_NET_SUPPORTING_WM_CHECK").contains("window id"))
            QTest::qWait(50);
        return m_wm.state() == QProcess::Running;
    }
    // Runs xprop once for each call and gives its trimmed output. If xprop could not run or
    // printed only an error, the text is empty, so a contains() check on it fails.
    QString prop(const QString &window, const char *atom) const
    {
        QProcess xprop;
        xprop.setProcessEnvironment(env());
        QStringList args;
        if (window == QLatin1String("-root"))
            args << window;
        else
            args << QStringLiteral("-id") << window;
        args << QString::fromLatin1(atom);
        xprop.start(QStringLiteral("xprop"), args);
        xprop.waitForFinished(kWaitMs);
        return QString::fromLocal8Bit(xprop.readAllStandardOutput()).trimmed();
    }

private:
    QString m_name;
    QProcess m_server;
    QProcess m_wm;
};

// The child: an owner window and its About box, then commands on stdin.
class Child {
public:
    explicit Child(const XServer &x)
    {
        QProcessEnvironment e = x.env();
        e.insert(QString::fromLatin1(kChildEnv), QStringLiteral("1"));
        m_process.setProcessEnvironment(e);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs this very program again, limited to the one child test. Its standard error is
        // passed through for the log, while standard output stays a pipe for ready() to read.
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=AboutChild.*")});
    }
    ~Child()
    {
        // Ends the child's event loop. The write is still queued at this point; waitForFinished()
        // sends it and then waits.
        m_process.write("quit\n");
        if (!m_process.waitForFinished(kWaitMs))
            m_process.kill();
    }
    // "ready <owner id> <about id>"
    bool ready()
    {
        QByteArray said;
        // gtest prints its own lines before ours, and a read may stop in the middle of a line. So
        // output is collected until it holds the word and ends with a newline.
        while (!said.contains("ready ") || !said.endsWith('\n')) {
            if (!m_process.waitForReadyRead(kWaitMs))
                return false;
            said += m_process.readAllStandardOutput();
        }
        const QList<QByteArray> words = said.mid(said.indexOf("ready ")).trimmed().split(' ');
        if (words.size() != 3)
            return false;
        // Kept as the hexadecimal text the child printed, because xprop takes and prints window
        // ids in that form and the test compares them as text.
        owner = QString::fromLatin1(words[1]);
        about = QString::fromLatin1(words[2]);
        return true;
    }
    void send(const char *command) { m_process.write(command); }

    QString owner, about;

private:
    QProcess m_process;
};

bool waitUntil(const std::function<bool()> &condition, int ms = kWaitMs)
{
    QElapsedTimer clock;
    clock.start();
    // After the time is up the condition is tried once more, so one that came true during the last
    // pause still counts. The pauses run the event loop, which also sends commands queued by
    // Child::send().
    while (clock.elapsed() < ms) {
        if (condition())
            return true;
        QTest::qWait(50);
    }
    return condition();
}

// _MOTIF_WM_HINTS = flags, functions, decorations, ...
quint32 motifFunctions(const QString &line)
{
    // For "... = 0x3, 0x24, 0x0" the second field gives 0x24. Without a second field every bit is
    // returned as set, so a missing property fails the check for no minimise and no maximise.
    const QStringList parts = line.section(u'=', 1).split(u',');
    return parts.size() > 1 ? parts[1].trimmed().toUInt(nullptr, 16) : 0xffffffffu;
}

TEST(AboutWindow, AsksForADialogWithoutMinimiseOrMaximiseAndComesBackWhenMinimised)
{
    if (qEnvironmentVariableIsSet(kChildEnv))
        GTEST_SKIP();
    XServer x;
    if (x.name().isEmpty())
        GTEST_SKIP() << "no Xvfb and xprop here";
    const bool openbox = x.startOpenbox();
    // Declared after the server, so the child is told to quit while its display is still there.
    Child child(x);
    ASSERT_TRUE(child.ready());

    EXPECT_TRUE(x.prop(child.about, "_NET_WM_WINDOW_TYPE").contains("_NET_WM_WINDOW_TYPE_DIALOG"));
    EXPECT_TRUE(x.prop(child.about, "WM_TRANSIENT_FOR").contains(child.owner))
        << x.prop(child.about, "WM_TRANSIENT_FOR").toStdString();
    EXPECT_TRUE(x.prop(child.about, "_NET_WM_STATE").contains("_NET_WM_STATE_MODAL"));
    // Bits of the functions field. With 0x24, the mask 0x18 gives 0 and the close bit 0x20 is set,
    // which passes both checks.
    constexpr quint32 kMinimize = 0x08, kMaximize = 0x10, kClose = 0x20;
    const quint32 functions = motifFunctions(x.prop(child.about, "_MOTIF_WM_HINTS"));
    EXPECT_EQ(functions & (kMinimize | kMaximize), 0u) << x.prop(child.about, "_MOTIF_WM_HINTS").toStdString();
    EXPECT_NE(functions & kClose, 0u);
    const QString sizes = x.prop(child.about, "WM_NORMAL_HINTS");
    const QString minimum = sizes.section(QStringLiteral("minimum size:"), 1).section(u'\n', 0, 0).trimmed();
    const QString maximum = sizes.section(QStringLiteral("maximum size:"), 1).section(u'\n', 0, 0).trimmed();
    // Two missing sizes would be equal too, as empty texts; this keeps the comparison below from
    // passing that way.
    EXPECT_FALSE(minimum.isEmpty()) << sizes.toStdString();
    EXPECT_EQ(minimum, maximum) << "a fixed size: no maximise";

    if (!openbox)
        GTEST_SKIP() << "no openbox here to minimise the box";
    // The window manager sets this list once it has taken on the box. Waiting for CLOSE makes the
    // missing MAXIMIZE below mean something, since a list not yet set would lack it as well.
    EXPECT_TRUE(waitUntil([&] { return x.prop(child.about, "_NET_WM_ALLOWED_ACTIONS").contains("CLOSE"); }));
    EXPECT_FALSE(x.prop(child.about, "_NET_WM_ALLOWED_ACTIONS").contains("MAXIMIZE"));
    child.send("minimise\n");
    // Openbox iconifies the owner with it, at once; the box then brings both
    // back, maybe before a look sees them gone. Until then, a look finds them
    // still in view, which proves nothing.
    waitUntil([&] { return x.prop(child.owner, "WM_STATE").contains("Iconic"); }, 2000);
    // Both windows must be in view in the same look; one coming back without the other is not
    // enough.
    EXPECT_TRUE(waitUntil([&] {
        return x.prop(child.about, "WM_STATE").contains("Normal") &&
               x.prop(child.owner, "WM_STATE").contains("Normal");
    })) << x.prop(child.about, "WM_STATE").toStdString() << x.prop(child.owner, "WM_STATE").toStdString();
}

TEST(AboutChild, ShowTheBox)
{
    if (!qEnvironmentVariableIsSet(kChildEnv))
        GTEST_SKIP() << "only run as the child of the About window test";
    kxtest::RecordingUrlOpener urls;
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("owner"));
    owner.resize(400, 300);
    owner.show();
    kx::AboutBox about(urls, &owner);
    about.show();
    // The ready line is printed only after this, so the parent never asks about a window that is
    // not yet on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    std::printf("ready 0x%llx 0x%llx\n", static_cast<unsigned long long>(owner.winId()),
                static_cast<unsigned long long>(about.winId()));
    // Standard output is a pipe here and therefore buffered. Without the flush the line would stay
    // in the child and ready() would time out.
    std::fflush(stdout);
    // Commands arrive through the event loop, so the windows go on handling X events while the
    // child waits for one.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    bool done = false;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        // Zero bytes means the pipe was closed, so a child whose parent has gone ends too. If both
        // commands arrive in one read, quit wins.
        if (n <= 0 || QByteArray(line).contains("quit"))
            done = true;
        else if (QByteArray(line).contains("minimise"))
            about.showMinimized();
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace
