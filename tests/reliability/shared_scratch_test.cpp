// Two Kestrix processes share one scratch folder: the real program in a
// child process, and a second one run here from start to shut-down.

#include "core/program.h"
#include "core/scratch_folder.h"
#include "fakes.h"
#include "ui/main_window.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr int kStartWaitMs = 60000;
constexpr int kLifeMs = 300; // several refresh ticks: the working file exists

QStringList captures(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.jtg")}, QDir::Files);
}

// The program, copied into a folder of its own with a home of its own, so that
// its scratch folder (TempData in that home's cache, since the copy is
// outside the build tree) is one the test owns.
class RealKestrix {
public:
    explicit RealKestrix(const QString &dir) : m_dir(dir)
    {
        const QString copy = dir + QStringLiteral("/kestrix");
        QFile::copy(QStringLiteral(KX_KESTRIX_BINARY), copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), dir + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/home/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir + QStringLiteral("/home/cache"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(copy, {});
    }
    ~RealKestrix()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    QString scratch() const { return m_dir + QStringLiteral("/home/cache/Kestrix/Kestrix/TempData"); }

    // Until its window refreshes: its working file is then there.
    bool waitForWorkingFile()
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kStartWaitMs && m_process.state() != QProcess::NotRunning) {
            if (!captures(scratch()).isEmpty())
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    // Ends it without the orderly shut-down, as a crash or a kill would.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QString m_dir;
    QProcess m_process;
};

// A whole life of a second Kestrix on the same folder: start-up, window, shut-down.
QString runSecondKestrix(const QString &folder, qint32 tick)
{
    kxtest::MemorySettingsStore store;
    kxtest::FixedTicks ticks(tick);
    kxtest::ScriptedDialogs dialogs;
    kx::ScratchFolder scratch(folder, folder + QStringLiteral("-fallback"));
    kx::Program program(store, ticks, scratch);
    QString mine;
    program.run([&](kx::Program &m) {
        kxtest::FakeLink *link = nullptr;
        kx::MainWindow window(m, kx::WindowSeams{&dialogs, nullptr, kxtest::fakeLinkMaker(link)});
        window.show();
        QTest::qWait(kLifeMs);
        mine = m.capture.path();
        window.close();
    });
    return mine;
}

TEST(SharedScratchFolder, TheProcessThatEndsLeavesTheOthersWorkingFile)
{
    QTemporaryDir dir;
    RealKestrix first(dir.path());
    ASSERT_TRUE(first.waitForWorkingFile()) << "the program did not start";
    const QStringList theirs = captures(first.scratch());

    const QString mine = runSecondKestrix(first.scratch(), 777);
    EXPECT_FALSE(mine.isEmpty());
    EXPECT_FALSE(QFile::exists(mine)) << "its own working file goes at shut-down";
    EXPECT_EQ(captures(first.scratch()), theirs) << "the running program's file survives";

    // Once the first has gone without a shut-down, its files are leftovers:
    // the next start offers them back, and no shut-down deletes them unasked.
    first.kill();
    ASSERT_FALSE(theirs.isEmpty());
    QFile sampled(first.scratch() + u'/' + theirs.first());
    ASSERT_TRUE(sampled.open(QIODevice::Append));
    sampled.write(QByteArray(100, '\x05')); // samples written before it died
    sampled.close();
    runSecondKestrix(first.scratch(), 778);
    EXPECT_EQ(captures(first.scratch()), theirs);
}

} // namespace
