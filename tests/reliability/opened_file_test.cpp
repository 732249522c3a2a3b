// A file the user opened, then captured into on the simulated sniffer: the
// file changes only when they save, and a crash keeps what was captured.

#include "core/capture_file.h"
#include "files/file_commands.h"
#include "pty_window.h"

#include <QAction>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>

namespace {

using kx::Dialogs;
using kxtest::faultyFrames;
using kxtest::PtyWindow;

constexpr qint64 kFrames = 3000;
// Two minutes, since the child goes through a whole capture of its own before it dies.
constexpr int kChildWaitMs = 120000;
// Both switch and argument: when set, it holds the path of the file the child is to open.
const char *const kChildEnv = "KX_OPENED_FILE_CHILD";

// What the user had: samples of their own and the side file beside them.
const QByteArray kUserSamples = QByteArray(1000, '\x0a') + QByteArray(24, '\x05');
// The key "mine" is the user's own; the side file is later compared byte for byte, so a save that
// dropped or reordered lines would show.
const QByteArray kUserMeta = "sample_rate_hz=1000000\nmine=keep me\n";

// A file that cannot be opened reads as empty, the same as an empty one. Tests that rely on the
// content therefore check somewhere that the samples they expect are not empty.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray md5(const QString &path) { return QCryptographicHash::hash(readAll(path), QCryptographicHash::Md5); }

// Returns void because the ASSERT macros need it. A failed ASSERT leaves this helper only; the
// calling test carries on with the failure recorded.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The name is fixed because the caption checks expect "mine.jtg - Kestrix". The side file is named
// by adding to the full name: mine.jtg.meta.
QString makeUserFile(const QString &dir)
{
    const QString path = dir + QStringLiteral("/mine.jtg");
    writeFile(path, kUserSamples);
    writeFile(path + QStringLiteral(".meta"), kUserMeta);
    return path;
}

void trigger(PtyWindow &w, const char *action) { w.window->findChild<QAction *>(QString::fromLatin1(action))->trigger(); }

// Open asks first about a capture not saved: the fresh one of the start-up
// holds nothing and is let go.
void openThroughMenu(PtyWindow &w, const QString &path, Dialogs::Answer atPrompt = Dialogs::Answer::No)
{
    // An answer is queued only when the prompt will come. One left over would be taken by a later
    // prompt and answer the wrong question.
    if (!w.workingCapture().isSaved())
        w.dialogs.answers.push_back(atPrompt);
    w.dialogs.openChoices.push_back({true, path, QFileInfo(path).fileName()});
    trigger(w, "KX_File_Open");
}

// Opens the user's file, captures into it and closes the port: the samples
// the device had accepted.
QByteArray openAndCapture(PtyWindow &w, const QString &userFile, quint64 seed)
{
    // At start-up the working capture may be unsaved; the default answer No lets it go.
    openThroughMenu(w, userFile);
    EXPECT_EQ(w.window->windowTitle(), QStringLiteral("mine.jtg - Kestrix"));
    EXPECT_TRUE(w.workingCapture().isSaved());
    w.clickOpenCom();
    EXPECT_TRUE(w.portOpen()) << w.panel(2).toStdString();
    const kx::sim::RunSummary run = w.run(faultyFrames(kFrames, seed));
    // With no frame left unanswered, the device has settled every one as accepted or not, and
    // goodSamples can be compared with the capture.
    EXPECT_EQ(run.unanswered, 0);
    // Closes the port again, so callers compare files while nothing is arriving.
    w.clickOpenCom();
    EXPECT_FALSE(w.portOpen());
    return run.goodSamples;
}

// Counts by exact text, so other messages do not matter. The tests clear dialogs.shown first to
// leave out prompts from their own set-up.
int unsavedPrompts(const PtyWindow &w)
{
    int n = 0;
    for (const auto &shown : w.dialogs.shown)
        n += shown.text == kx::fileTexts::kUnsavedPrompt ? 1 : 0;
    return n;
}

TEST(OpenedFile, WhileNothingNewIsCapturedItCountsAsSavedAndNothingIsAsked)
{
    PtyWindow w;
    ASSERT_TRUE(w.ready());
    const QString userFile = makeUserFile(w.tmp.path());
    const QByteArray before = md5(userFile);
    openThroughMenu(w, userFile);
    // Drops the prompt that opening may have raised about the start-up capture.
    w.dialogs.shown.clear();
    EXPECT_EQ(w.capture(), kUserSamples) << "every view reads the whole capture";
    EXPECT_EQ(w.workingCapture().userFile(), userFile);
    // Save and then New, with nothing captured since the opening: neither may ask, and the file
    // must keep its content even through the Save.
    trigger(w, "KX_File_Save");
    trigger(w, "KX_File_New");
    EXPECT_EQ(unsavedPrompts(w), 0);
    EXPECT_TRUE(w.dialogs.saveRequests.isEmpty());
    EXPECT_EQ(md5(userFile), before);
}

struct AnswerCase {
    const char *name;
    const char *command; // what asks: New, or Open of another file
    Dialogs::Answer answer;
    // True for the Yes rows; after No and after Cancel the file must be as it was.
    bool fileGetsTheSamples;
};

class OpenedFileThenCaptured : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(OpenedFileThenCaptured, ChangesTheFileOnlyWhenTheUserSaves)
{
    const AnswerCase &c = GetParam();
    PtyWindow w;
    ASSERT_TRUE(w.ready());
    const QString userFile = makeUserFile(w.tmp.path());
    const QByteArray before = md5(userFile);
    const QByteArray captured = openAndCapture(w, userFile, 41);
    // If nothing had been captured, the file with and without the new samples would be equal, and
    // the checks below would prove nothing.
    ASSERT_FALSE(captured.isEmpty());
    w.dialogs.shown.clear();

    EXPECT_EQ(md5(userFile), before) << "nothing is written to the user's file while capturing";
    EXPECT_EQ(w.capture(), kUserSamples + captured) << "the views read the file's samples and the new ones";
    EXPECT_FALSE(w.workingCapture().isSaved());
    EXPECT_EQ(w.window->windowTitle(), QStringLiteral("mine.jtg - Kestrix")) << "the caption keeps the name";

    // Wrapped in a QByteArray because == on two char pointers compares addresses, not text. Open
    // has its own branch since it also needs a file to choose.
    if (QByteArray(c.command) == "KX_File_Open") {
        const QString other = w.tmp.path() + QStringLiteral("/other.jtg");
        writeFile(other, "\x01\x02");
        // The capture is unsaved here, so the helper queues the row's answer for the prompt.
        openThroughMenu(w, other, c.answer);
    } else {
        w.dialogs.answers.push_back(c.answer);
        trigger(w, c.command);
    }
    EXPECT_EQ(unsavedPrompts(w), 1);
    EXPECT_TRUE(w.dialogs.saveRequests.isEmpty()) << "Save goes back to the file, with no dialog";
    if (c.fileGetsTheSamples) {
        EXPECT_EQ(readAll(userFile), kUserSamples + captured) << "every sample is saved";
        EXPECT_EQ(readAll(userFile + QStringLiteral(".meta")), kUserMeta);
    } else {
        EXPECT_EQ(md5(userFile), before) << "byte for byte as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenedFileThenCaptured,
    ::testing::Values(AnswerCase{"no_at_new", "KX_File_New", Dialogs::Answer::No, false},
                      AnswerCase{"no_at_open", "KX_File_Open", Dialogs::Answer::No, false},
                      AnswerCase{"cancel_at_new", "KX_File_New", Dialogs::Answer::Cancel, false},
                      AnswerCase{"yes_at_new", "KX_File_New", Dialogs::Answer::Yes, true},
                      AnswerCase{"yes_at_open", "KX_File_Open", Dialogs::Answer::Yes, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Shares its name with the fixture class but does not use it; the parameterised tests run under
// Table/OpenedFileThenCaptured.
TEST(OpenedFileThenCaptured, SaveWritesEverySampleAndLaterSamplesWaitForTheNextSave)
{
    PtyWindow w;
    ASSERT_TRUE(w.ready());
    const QString userFile = makeUserFile(w.tmp.path());
    const QByteArray first = openAndCapture(w, userFile, 51);
    trigger(w, "KX_File_Save");
    EXPECT_TRUE(w.dialogs.saveRequests.isEmpty());
    EXPECT_EQ(readAll(userFile), kUserSamples + first);
    EXPECT_TRUE(w.workingCapture().isSaved());

    // Captures on after the save: the new samples go to the working capture and make it unsaved
    // again.
    w.clickOpenCom();
    ASSERT_TRUE(w.portOpen());
    const kx::sim::RunSummary more = w.run(faultyFrames(kFrames, 52));
    w.clickOpenCom();
    w.dialogs.shown.clear();
    EXPECT_EQ(readAll(userFile), kUserSamples + first) << "the saved file waits for the next save";
    EXPECT_FALSE(w.workingCapture().isSaved());
    w.dialogs.answers.push_back(Dialogs::Answer::No);
    // close() returns true when the window accepts the closing, which the answer No allows.
    EXPECT_TRUE(w.window->close());
    EXPECT_EQ(unsavedPrompts(w), 1) << "Exit asks as for a fresh capture";
    EXPECT_EQ(readAll(userFile), kUserSamples + first);
    // Shows that the file stayed the same although samples had come, not for want of them.
    EXPECT_FALSE(more.goodSamples.isEmpty());
}

TEST(SavedAsThenCaptured, TheSavedFileChangesOnlyAtTheNextSave)
{
    PtyWindow w;
    ASSERT_TRUE(w.ready());
    w.clickOpenCom();
    ASSERT_TRUE(w.portOpen());
    const QByteArray first = w.run(faultyFrames(kFrames, 61)).goodSamples;
    w.clickOpenCom();
    const QString saved = w.tmp.path() + QStringLiteral("/saved.jtg");
    // The capture has no file of its own yet, so Save As needs a path from the dialog.
    w.dialogs.saveChoices.push_back({true, saved, QStringLiteral("saved.jtg")});
    trigger(w, "KX_File_SaveAs");
    ASSERT_EQ(readAll(saved), first);
    const QByteArray before = md5(saved);

    w.clickOpenCom();
    const QByteArray second = w.run(faultyFrames(kFrames, 62)).goodSamples;
    w.clickOpenCom();
    EXPECT_EQ(md5(saved), before);
    EXPECT_FALSE(w.workingCapture().isSaved());
    w.dialogs.answers.push_back(Dialogs::Answer::No);
    trigger(w, "KX_File_New");
    EXPECT_EQ(md5(saved), before);
    // The one request is that of Save As; New, answered with No, must not ask for a name.
    EXPECT_EQ(w.dialogs.saveRequests.size(), 1);
    EXPECT_FALSE(second.isEmpty());
}

// The child's part: open, capture, write down what was accepted, die by SIGKILL.
TEST(OpenedFileCrash, ChildCapturesThenIsKilled)
{
    const QString userFile = qEnvironmentVariable(kChildEnv);
    // In an ordinary run the variable is not set and the test skips itself; the parent test sets
    // it and starts this one alone.
    if (userFile.isEmpty())
        GTEST_SKIP() << "runs only as the child of KeepsTheNewSamplesForRecovery";
    PtyWindow w;
    ASSERT_TRUE(w.ready());
    const QByteArray captured = openAndCapture(w, userFile, 71);
    // Written and closed before the kill, because SIGKILL leaves no chance to flush anything.
    writeFile(userFile + QStringLiteral(".expected"), captured);
    // Tells the parent where the scratch folder is. std::endl flushes the line, which would
    // otherwise be lost with the process.
    std::cout << "scratch=" << w.scratch.path().toStdString() << std::endl;
    ::raise(SIGKILL);
}

TEST(OpenedFileCrash, KeepsTheNewSamplesForRecovery)
{
    QTemporaryDir dir;
    const QString userFile = makeUserFile(dir.path());
    const QByteArray before = md5(userFile);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildEnv), userFile);
    child.setProcessEnvironment(env);
    // Errors go straight to the parent's own error output; standard output stays readable for the
    // scratch line.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs this same test program again, narrowed to the child's test.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=OpenedFileCrash.ChildCapturesThenIsKilled")});
    ASSERT_TRUE(child.waitForFinished(kChildWaitMs));
    // A normal exit would mean the child skipped or failed before it reached its SIGKILL.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const qsizetype at = out.indexOf(QStringLiteral("scratch="));
    ASSERT_GE(at, 0) << out.toStdString();
    // Skips the eight characters of "scratch=" and takes the rest of that line, so
    // "scratch=/tmp/a" followed by more output gives "/tmp/a".
    const QString scratch = out.mid(at + 8).section(u'\n', 0, 0).trimmed();
    const QByteArray captured = readAll(userFile + QStringLiteral(".expected"));
    ASSERT_FALSE(captured.isEmpty());

    EXPECT_EQ(md5(userFile), before) << "the crash left the user's file as it was";
    // Stands in for the next start of the program, on the folder the dead child left behind.
    kx::ScratchFolder next(scratch, scratch + QStringLiteral("-fallback"));
    ASSERT_TRUE(next.prepare());
    const QList<kx::LeftoverCapture> offered = next.leftovers();
    ASSERT_EQ(offered.size(), 1);
    // The user's samples come first: the leftover is the whole working capture, not just what was
    // added to the opened file. It is read before cleanUp().
    EXPECT_EQ(readAll(offered.first().path), kUserSamples + captured) << "every accepted sample is offered back";
    next.cleanUp();
    QDir(QFileInfo(scratch).path()).removeRecursively(); // the child's own temporary folder
}

} // namespace
