#include "core/capture_meta.h"
#include "core/working_capture.h"
#include "files/file_commands.h"
#include "ui/import_action.h"
#include "ui/port_panel.h"
#include "ui/import_job.h"
#include "ui/source_texts.h"
#include "session_writer.h"
#include "vcd_writer.h"
#include "view/analyzer_window.h"
#include "window_fixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

using kx::Dialogs;
using kx::ChannelMap;
using kx::Wire;
using kxtest::WindowFixture;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The kestrix-import processes this test process started that are still
// there, ended or not: none may outlive an import.
QList<int> importChildren()
{
    QList<int> found;
    const QString me = QString::number(QCoreApplication::applicationPid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold spaces, the last ')' ends it.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (close > 0 && rest.size() > 1 && rest[1] == me.toLatin1() && line.contains("(kestrix-import)"))
            found << pid.toInt();
    }
    return found;
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// A window with the analyzer open, its import action and the scripted
// answers for it.
struct ImportWorld : WindowFixture {
    QStringList askedChannels;
    ChannelMap askedLikely;
    std::optional<ChannelMap> mapAnswer;

    ImportWorld()
    {
        kx::ImportJob::useTool(QStringLiteral(KX_IMPORT_EXE));
        window->showAnalyzer();
        EXPECT_NE(action(), nullptr);
    }
    kx::ImportAction *action() { return window->importAction(); }
    QString input(const QString &name, const QByteArray &bytes) { return writeFile(tmp.filePath(name), bytes); }
    void choose(const QString &path) { dialogs.openChoices.push_back({true, path, QFileInfo(path).fileName()}); }
    // Every file in the scratch folder, to see that nothing was left behind.
    QStringList scratchFiles() const
    {
        return QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

// Sets the mapping and progress seams of a fresh import action on the world.
void useSeams(ImportWorld &w, std::function<void(QProgressDialog &)> progress = {})
{
    kx::ImportAction::Seams seams;
    seams.askMapping = [&w](const QStringList &channels, const ChannelMap &likely) {
        w.askedChannels = channels;
        w.askedLikely = likely;
        return w.mapAnswer;
    };
    seams.progressMade = std::move(progress);
    // A second action on the same window, with the test's seams.
    auto *a = new kx::ImportAction(w.program, w.dialogs, w.window->fileCommands(),
                                   [&w](const QString &c) { w.window->setWindowTitle(c); }, w.window->analyzerWindow(),
                                   seams);
    a->setObjectName(QStringLiteral("testImport"));
}

kx::ImportAction *testAction(ImportWorld &w)
{
    return w.window->analyzerWindow()->findChild<kx::ImportAction *>(QStringLiteral("testImport"));
}

struct MapCase {
    const char *what;
    QStringList names; // of bits 0..3 of each sample: TMS, TDO, TDI, TCK
    bool asks;
};

class ImportByAction : public ::testing::TestWithParam<MapCase> {};

TEST_P(ImportByAction, TheFileBecomesANewUnsavedCapture)
{
    const MapCase &c = GetParam();
    ImportWorld w;
    useSeams(w);
    // What the serial sniffer left, not saved: the question comes first.
    w.program.capture.append("\x01\x02\x03", 3);
    w.window->setWindowTitle(QStringLiteral("old.jtg - Kestrix"));
    w.dialogs.answers = {Dialogs::Answer::No};
    const QByteArray samples = kxtest::jtagLikeSamples(300, 7);
    const QByteArray vcd = kxtest::vcdOf(samples, c.names);
    const QString in = w.input(QStringLiteral("probe.vcd"), vcd);
    w.choose(in);
    ChannelMap given;
    for (int b = 0; b < 4; ++b)
        given.setName(Wire(b), c.names[b]);
    w.mapAnswer = given;

    testAction(w)->run();

    ASSERT_FALSE(w.dialogs.shown.isEmpty());
    EXPECT_EQ(w.dialogs.shown[0].text, kx::fileTexts::kUnsavedPrompt);
    EXPECT_EQ(w.dialogs.shown.size(), 1) << w.dialogs.shown.back().text.toStdString();
    ASSERT_EQ(w.dialogs.openRequests.size(), 1);
    EXPECT_EQ(w.dialogs.openRequests[0].filter, kx::sourceTexts::kImportFilter);
    EXPECT_EQ(!w.askedChannels.isEmpty(), c.asks);
    if (c.asks) {
        EXPECT_EQ(w.askedChannels, c.names);
        EXPECT_EQ(w.askedLikely.nameFor(Wire::Tck), c.names[0]) << "the first channel offered for TCK";
    }

    const kx::WorkingCapture &capture = w.program.capture;
    EXPECT_EQ(QFileInfo(capture.path()).absolutePath(), QFileInfo(w.scratch.path()).absoluteFilePath());
    EXPECT_EQ(capture.readRange(0, samples.size() + 1), samples);
    EXPECT_FALSE(capture.isSaved());
    EXPECT_EQ(w.window->windowTitle(), QStringLiteral("Kestrix"));
    EXPECT_EQ(readAll(in), vcd) << "the input is only read";
    const kx::CaptureMeta meta = kx::CaptureMeta::load(capture.path());
    ASSERT_TRUE(meta.sampleRateHz.has_value());
    EXPECT_DOUBLE_EQ(*meta.sampleRateHz, 1e8); // the writer's 10 ns
}

INSTANTIATE_TEST_SUITE_P(Table, ImportByAction,
                         ::testing::Values(MapCase{"by name", {"tms", "TDO", "Tdi", "tck"}, false},
                                           MapCase{"asked", {"p0", "p1", "p2", "p3"}, true}),
                         [](const auto &info) { return std::string(info.param.asks ? "Asked" : "ByName"); });

TEST(ImportAction, TheLikelyMapTakesNamesThenTheOtherChannelsInOrder)
{
    const ChannelMap m = kx::likelyMap({QStringLiteral("D0"), QStringLiteral("tdo"), QStringLiteral("D2")});
    EXPECT_EQ(m.nameFor(Wire::Tdo), "tdo");
    EXPECT_EQ(m.nameFor(Wire::Tck), "D0");
    EXPECT_EQ(m.nameFor(Wire::Tms), "D2");
    EXPECT_EQ(m.nameFor(Wire::Tdi), "-");
}

TEST(ImportAction, CancelLeavesTheCaptureAndNothingBehind)
{
    ImportWorld w;
    useSeams(w, [](QProgressDialog &p) { p.cancel(); });
    w.program.capture.append("\x05\x06", 2);
    w.dialogs.answers = {Dialogs::Answer::No};
    const QString before = w.program.capture.path();
    const QStringList files = w.scratchFiles();
    w.choose(w.input(QStringLiteral("c.vcd"), kxtest::vcdOf(kxtest::jtagLikeSamples(2000, 3),
                                                            {"tms", "tdo", "tdi", "tck"})));
    w.window->setWindowTitle(QStringLiteral("x"));

    testAction(w)->run();

    EXPECT_EQ(w.program.capture.path(), before);
    EXPECT_EQ(w.program.capture.readRange(0, 10), QByteArray("\x05\x06"));
    EXPECT_EQ(w.scratchFiles(), files);
    EXPECT_EQ(w.window->windowTitle(), QStringLiteral("x"));
    EXPECT_EQ(w.dialogs.shown.size(), 1) << "only the unsaved question";
}

struct BadCase {
    const char *name;
    const char *file;
    QByteArray bytes;
    const char *reasonHas; // part of the importer's reason
    const char *mapTck;    // the mapping dialog's answer for TCK, when it asks
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, ShowsTheReasonAndKeepsTheCapture)
{
    const BadCase &c = GetParam();
    ImportWorld w;
    useSeams(w);
    ChannelMap answer;
    for (const Wire wire : {Wire::Tms, Wire::Tdo, Wire::Tdi})
        answer.setName(wire, QStringLiteral("-"));
    answer.setName(Wire::Tck, QString::fromLatin1(c.mapTck));
    w.mapAnswer = answer;
    const QString before = w.program.capture.path();
    const QStringList files = w.scratchFiles();
    const QString in = w.input(QString::fromLatin1(c.file), c.bytes);
    w.choose(in);

    testAction(w)->run();

    ASSERT_EQ(w.dialogs.shown.size(), 1);
    const QString text = w.dialogs.shown[0].text;
    EXPECT_EQ(w.dialogs.shown[0].icon, Dialogs::Icon::Error);
    EXPECT_TRUE(text.startsWith(QStringLiteral("无法导入文件"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromLatin1(c.reasonHas), Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_EQ(w.program.capture.path(), before);
    EXPECT_EQ(w.scratchFiles(), files);
    EXPECT_EQ(readAll(in), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    ::testing::Values(
        BadCase{"UnknownChannel", "m.vcd", kxtest::vcdOf("\x01\x02\x03", {"a", "b", "c", "d"}), "nope", "nope"},
        BadCase{"CutShort", "cut.vcd", kxtest::vcdOf("\x01\x02", {"tms", "tdo", "tdi", "tck"}).left(40), "VCD", ""},
        BadCase{"Unsupported", "notes.txt", "just some words\n", "notes.txt", ""},
        BadCase{"Empty", "empty.vcd", QByteArray(), "empty.vcd", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// libsigrok would spend minutes loading a session that declares a million
// channels, deaf to any cancel: the window's own import refuses it before
// libsigrok sees it, with the reason, and leaves nothing behind.
TEST(ImportAction, ASessionOfAMillionChannelsIsRefusedBeforeLibsigrokLoadsIt)
{
    constexpr int kChannels = 1000000;
    ImportWorld w;
    QStringList names;
    names.reserve(kChannels);
    for (int i = 0; i < kChannels; ++i)
        names << QStringLiteral("D%1").arg(i);
    const int unit = kChannels / 8;
    const QString in = w.input(QStringLiteral("wide.sr"),
                               kxtest::sessionOf(QByteArray(4 * unit, '\x55'), unit, names, 1000000, {4 * qint64(unit)}));
    const QString before = w.program.capture.path();
    const QStringList files = w.scratchFiles();
    w.choose(in);

    w.action()->action()->trigger();

    ASSERT_EQ(w.dialogs.shown.size(), 1);
    EXPECT_EQ(w.dialogs.shown[0].icon, Dialogs::Icon::Error);
    EXPECT_TRUE(w.dialogs.shown[0].text.contains(QStringLiteral("declares 1000000 channels")))
        << w.dialogs.shown[0].text.toStdString();
    EXPECT_EQ(importChildren(), QList<int>{}) << "nothing left running";
    EXPECT_EQ(w.program.capture.path(), before);
    EXPECT_EQ(w.scratchFiles(), files);
    EXPECT_EQ(w.program.session.source(), kx::CaptureSource::None) << "the import's lease ended with it";
}

const QByteArray kGapVcd = "$timescale 1 ns $end\n$var wire 1 ! tck $end\n$var wire 1 \" tms $end\n"
                           "$var wire 1 # tdi $end\n$var wire 1 $ tdo $end\n$enddefinitions $end\n"
                           "#0\n1!\n#17592186044415\n0!\n";

// What the process has handed to write(2) so far, -1 when it is gone.
qint64 bytesWritten(int pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("wchar: "))
            return line.mid(7).toLongLong();
    return -1;
}

// libsigrok cannot be interrupted: 取消 ends the import at
// once all the same, and nothing of it is left: no process, no file, no lease.
TEST(ImportAction, CancelWhileLibsigrokIsBusyEndsItAtOnceAndLeavesNothing)
{
    ImportWorld w;
    QElapsedTimer sinceCancel;
    int child = 0;
    bool counted = false;
    useSeams(w, [&](QProgressDialog &p) {
        if (!p.labelText().startsWith(QStringLiteral("正在导入")))
            return; // the look at the channels comes first
        auto *watch = new QTimer(&p);
        QElapsedTimer waited;
        waited.start();
        QObject::connect(watch, &QTimer::timeout, &p, [&, watch, waited] {
            const QList<int> children = importChildren();
            // A few blocks of samples written: deep in the gap, where the
            // user sees the samples counted though no input is left to read.
            if (children.size() != 1 || bytesWritten(children[0]) < (4 << 20))
                return;
            counted = p.labelText().contains(QStringLiteral("已读")) && !p.labelText().contains(QStringLiteral("已读 0 "));
            if (!counted && waited.elapsed() < 3000)
                return;
            child = children[0];
            watch->stop();
            sinceCancel.start();
            p.cancel();
        });
        watch->start(5);
    });
    w.program.capture.append("\x05\x06", 2);
    w.dialogs.answers = {Dialogs::Answer::No};
    const QString before = w.program.capture.path();
    const QStringList files = w.scratchFiles();
    w.choose(w.input(QStringLiteral("gap.vcd"), kGapVcd));

    testAction(w)->run();

    ASSERT_NE(child, 0) << "the import never got busy";
    EXPECT_TRUE(counted) << "the samples libsigrok makes after the input are counted";
    // The gap alone would take hours; the child is asked, then killed.
    EXPECT_LT(sinceCancel.elapsed(), kx::ImportJob::kEndMs * 3);
    EXPECT_EQ(importChildren(), QList<int>{}) << "nothing left running";
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(child))) << "and reaped";
    EXPECT_EQ(w.scratchFiles(), files) << "no half capture, no temporary";
    EXPECT_EQ(w.program.capture.path(), before);
    EXPECT_EQ(w.program.capture.readRange(0, 10), QByteArray("\x05\x06"));
    EXPECT_EQ(w.program.session.source(), kx::CaptureSource::None) << "the import's lease ended with it";
    EXPECT_EQ(w.dialogs.shown.size(), 1) << "only the unsaved question";
}

// A program killed while it imports takes its import along: the child is
// told when the program that waits for it dies, however it dies, and ends
// by itself, its temporary files with it.
TEST(ImportJob, EndsWithTheProgramThatWaitsForIt)
{
    QTemporaryDir tmp;
    writeFile(tmp.filePath(QStringLiteral("gap.vcd")), kGapVcd);
    // The import, orphaned, comes to this process, which can then see how it ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KX_IMPORT_UNTIL_KILLED"), tmp.path());
    program.setProcessEnvironment(env);
    program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ImportJobChild.*")});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray said;
    const auto told = [&said] {
        const qsizetype at = said.indexOf("importing ");
        return at >= 0 && said.indexOf('\n', at) > at;
    };
    while (!told() && program.waitForReadyRead(20000))
        said += program.readAllStandardOutput();
    ASSERT_TRUE(told()) << said.constData();
    const qsizetype at = said.indexOf("importing ") + 10;
    const pid_t import = pid_t(said.mid(at, said.indexOf('\n', at) - at).toInt());
    ASSERT_GT(import, 0);

    ::kill(pid_t(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished(10000));
    int status = 0;
    bool ended = false;
    for (const QDeadlineTimer deadline(10000); !deadline.hasExpired();) {
        if (::waitpid(import, &status, WNOHANG) == import) {
            ended = true;
            break;
        }
        QThread::msleep(10);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    if (!ended)
        ::kill(import, SIGKILL);
    ASSERT_TRUE(ended) << "the import outlived its program";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << "it ended by itself, tidying up: " << status;
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("gap.vcd")});
}

// The program of the test above: imports until it is killed.
TEST(ImportJobChild, ImportsUntilKilled)
{
    const QString dir = QString::fromLocal8Bit(qgetenv("KX_IMPORT_UNTIL_KILLED"));
    if (dir.isEmpty())
        GTEST_SKIP() << "only run as the child of the test above";
    kx::ImportJob::useTool(QStringLiteral(KX_IMPORT_EXE));
    kx::ImportJob job;
    job.start(dir + QStringLiteral("/gap.vcd"), dir + QStringLiteral("/gap.jtg"), {});
    // Deep in the gap, its temporary capture open, before it is told.
    for (const QDeadlineTimer deadline(10000); !deadline.hasExpired();) {
        const QList<int> children = importChildren();
        if (children.size() == 1 && bytesWritten(children[0]) > (4 << 20)) {
            std::printf("importing %d\n", children[0]);
            std::fflush(stdout);
            QThread::sleep(60);
        }
        QThread::msleep(5);
    }
    FAIL() << "the import never got busy";
}

// An installation without the importer beside the program says so, and
// keeps the capture as it was.
TEST(ImportAction, AMissingImporterIsNamedInTheError)
{
    ImportWorld w;
    useSeams(w);
    QTemporaryDir elsewhere;
    const QString missing = elsewhere.filePath(QStringLiteral("kestrix-import"));
    kx::ImportJob::useTool(missing);
    const QString before = w.program.capture.path();
    const QStringList files = w.scratchFiles();
    w.choose(w.input(QStringLiteral("ok.vcd"), kxtest::vcdOf("\x01\x02", {"tms", "tdo", "tdi", "tck"})));

    testAction(w)->run();
    kx::ImportJob::useTool(QStringLiteral(KX_IMPORT_EXE));

    ASSERT_EQ(w.dialogs.shown.size(), 1);
    EXPECT_EQ(w.dialogs.shown[0].icon, Dialogs::Icon::Error);
    EXPECT_TRUE(w.dialogs.shown[0].text.contains(QStringLiteral("cannot run ") + missing))
        << w.dialogs.shown[0].text.toStdString();
    EXPECT_EQ(w.program.capture.path(), before);
    EXPECT_EQ(w.scratchFiles(), files);
}

TEST(ImportAction, RefusedWhileThePortIsOpen)
{
    ImportWorld w;
    w.window->portPanel().toggleOpen();
    w.dialogs.shown.clear();
    w.program.capture.append("\x01", 1);
    w.action()->action()->trigger();
    ASSERT_EQ(w.dialogs.shown.size(), 1);
    EXPECT_EQ(w.dialogs.shown[0].text, kx::sourceTexts::kImportRefused);
    EXPECT_TRUE(w.dialogs.openRequests.isEmpty());
}

} // namespace
