/*
 * Runs New, Open, Save and Save As into refusals and failures over real files in a temporary
 * folder, and checks that the capture, its saved flag and the captions come out as they went in.
 * Each test builds a FilesWorld, brings the capture into a known state, queues the answers and
 * file choices, runs one command and then reads the boxes that were recorded. The queues must be
 * filled before the command, since it gets its answers from them while it runs. Three tables
 * supply the rows: commands refused while the port is open, names Open cannot take, and Save As
 * copies that fail.
 */
#include "files_world.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <functional>
#include <sys/stat.h>

namespace {

using Answer = kx::Dialogs::Answer;
using Buttons = kx::Dialogs::Buttons;
using Icon = kx::Dialogs::Icon;
using kxtest::choose;
using kxtest::FilesWorld;
using kxtest::readBytes;
using kxtest::writeBytes;
using namespace kxtest::texts;

const QByteArray kSamples("\x01\x0f\x08", 3);

// The text is left to the callers, because some rows know it exactly and others only that it names
// the file.
void expectErrorBox(const kxtest::ScriptedDialogs::Shown &box, const QString &title)
{
    EXPECT_EQ(box.title, title);
    EXPECT_EQ(box.icon, Icon::Error);
    EXPECT_EQ(box.buttons, Buttons::Ok);
}

// Every command that must not run with the port open.
struct RefusalCase {
    const char *name;
    // Called with the world's FileCommands as its one argument, so a pointer to a member function
    // fits as well as a lambda.
    std::function<void(kx::FileCommands &)> command;
    // Decides whether Open asks first: with false its row expects the unsaved prompt and then the
    // refusal, with true the refusal alone. The Save and Save As rows expect no prompt.
    bool saved;
    QStringList texts; // every box shown, in order
    QString title;     // of the refusal
};

class PortOpen : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PortOpen, RefusesAndChangesNothing)
{
    const RefusalCase &c = GetParam();
    FilesWorld w;
    w.captureSamples(kSamples);
    // Must come after captureSamples(), which itself clears the saved flag.
    w.capture().setSaved(c.saved);
    w.openPort();
    const QString beforePath = w.capture().path();
    const bool beforeSaved = w.capture().isSaved();
    // Used up by the unsaved prompt in the first row, where No lets Open go on to its refusal.
    w.dialogs.answers = {Answer::No};
    // Real choices are waiting in both queues, so a command that got past the refusal would leave
    // a request behind and could go on to change the path.
    w.dialogs.openChoices.push_back(choose(w.path(QStringLiteral("x.jtg"))));
    w.dialogs.saveChoices.push_back(choose(w.path(QStringLiteral("y.jtg"))));

    c.command(w.files);

    QStringList texts;
    for (const auto &box : w.dialogs.shown)
        texts << box.text;
    // Compares the whole list, so an extra box, a missing one or a wrong order fails too.
    EXPECT_EQ(texts, c.texts);
    expectErrorBox(w.dialogs.shown.last(), c.title);
    EXPECT_TRUE(w.dialogs.openRequests.isEmpty());
    EXPECT_TRUE(w.dialogs.saveRequests.isEmpty());
    EXPECT_EQ(w.capture().path(), beforePath);
    EXPECT_EQ(w.capture().isSaved(), beforeSaved);
    EXPECT_TRUE(w.captions.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortOpen,
    ::testing::Values(
        RefusalCase{"open_after_its_prompt", &kx::FileCommands::open, false,
                    {kUnsavedPrompt, kOpenRefused}, kOpenTitle},
        RefusalCase{"open_saved", &kx::FileCommands::open, true, {kOpenRefused}, kOpenTitle},
        RefusalCase{"save_unsaved", [](kx::FileCommands &f) { f.save(); }, false, {kSaveRefused}, kSaveTitle},
        RefusalCase{"save_saved", [](kx::FileCommands &f) { f.save(); }, true, {kSaveRefused}, kSaveTitle},
        RefusalCase{"save_as", [](kx::FileCommands &f) { f.saveAs(); }, false, {kSaveRefused}, kSaveTitle}),
    [](const auto &info) { return std::string(info.param.name); });

// The capture could not be saved, so New must not drop it.
TEST(PortOpen, YesAtNewsPromptShowsSavesRefusalAndNewStops)
{
    // Shares the suite name with the table above but is a plain TEST without a parameter. Yes at
    // New's prompt leads into Save, Save is refused because the port is open, and New has to take
    // that as a stop. That gives two boxes: the prompt, then the refusal under Save's title, not
    // New's.
    FilesWorld w;
    w.captureSamples(kSamples);
    w.openPort();
    const QString old = w.capture().path();
    w.dialogs.answers = {Answer::Yes};

    w.files.newCapture();

    ASSERT_EQ(w.dialogs.shown.size(), 2);
    EXPECT_EQ(w.dialogs.shown[0].text, kUnsavedPrompt);
    EXPECT_EQ(w.dialogs.shown[1].text, kSaveRefused);
    expectErrorBox(w.dialogs.shown[1], kSaveTitle);
    EXPECT_TRUE(w.dialogs.saveRequests.isEmpty());
    EXPECT_EQ(w.capture().path(), old);
    EXPECT_FALSE(w.capture().isSaved());
    EXPECT_TRUE(w.captions.isEmpty());
    // The samples are still on disk under the old name, so New has neither emptied nor removed the
    // file.
    EXPECT_EQ(readBytes(old), kSamples);
}

// Names that cannot become the working capture.
struct BadOpenCase {
    const char *name;
    // Runs inside the test, once the temporary folder exists, and may create what it names there.
    std::function<QString(const QString &dir)> make; // returns the name to choose
    bool needsPermissions;
};

class OpenRefuses : public ::testing::TestWithParam<BadOpenCase> {};

TEST_P(OpenRefuses, WithTheReasonAndChangesNothing)
{
    const BadOpenCase &c = GetParam();
    if (c.needsPermissions && !kxtest::permissionsBind())
        GTEST_SKIP() << "running as root";
    FilesWorld w;
    w.captureSamples(kSamples);
    // With the capture saved Open has nothing to ask, so the one box expected below can only be
    // the error.
    w.capture().setSaved(true);
    const QString beforePath = w.capture().path();
    const QString bad = c.make(w.tmp.path());
    w.dialogs.openChoices.push_back(choose(bad));

    w.files.open(); // a FIFO opened for reading would hang here

    ASSERT_EQ(w.dialogs.shown.size(), 1);
    expectErrorBox(w.dialogs.shown[0], kOpenTitle);
    // The full path has to appear, not just the last part of the name.
    EXPECT_TRUE(w.dialogs.shown[0].text.contains(bad)) << w.dialogs.shown[0].text.toStdString();
    EXPECT_EQ(w.capture().path(), beforePath);
    EXPECT_TRUE(w.capture().isSaved());
    EXPECT_TRUE(w.captions.isEmpty());
    // The dialog still remembers the name, as it would after any choice.
    EXPECT_EQ(w.files.commonDialog().fileName, bad);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenRefuses,
    ::testing::Values(
        BadOpenCase{"a_folder",
                    [](const QString &d) {
                        QDir(d).mkdir(QStringLiteral("folder.jtg"));
                        return d + QStringLiteral("/folder.jtg");
                    },
                    false},
        BadOpenCase{"a_fifo",
                    [](const QString &d) {
                        // Opening a FIFO for reading waits until a writer comes, and none ever
                        // does here, so Open has to look at the kind of file before it opens it.
                        const QString p = d + QStringLiteral("/pipe.jtg");
                        ::mkfifo(QFile::encodeName(p).constData(), 0600);
                        return p;
                    },
                    false},
        BadOpenCase{"a_device_node", [](const QString &) { return QStringLiteral("/dev/null"); },
                    false},
        BadOpenCase{"a_new_name_in_a_missing_folder",
                    [](const QString &d) { return d + QStringLiteral("/gone/new.jtg"); }, false},
        BadOpenCase{"an_unreadable_file",
                    [](const QString &d) {
                        const QString p = d + QStringLiteral("/locked.jtg");
                        writeBytes(p, "x");
                        // Leaves the file present and writable but not readable, so finding that
                        // it exists is not enough for Open to accept it.
                        QFile::setPermissions(p, QFileDevice::WriteOwner);
                        return p;
                    },
                    true}),
    [](const auto &info) { return std::string(info.param.name); });

// Save As targets the copy cannot be written to, and a working file gone.
struct BadCopyCase {
    const char *name;
    // Gets the whole world, not just the folder, because one row removes the working file itself.
    std::function<QString(FilesWorld &)> make; // returns the name to choose
    bool needsPermissions;
};

class FailedCopy : public ::testing::TestWithParam<BadCopyCase> {};

TEST_P(FailedCopy, ShowsTheFileAndReasonAndChangesNothing)
{
    const BadCopyCase &c = GetParam();
    if (c.needsPermissions && !kxtest::permissionsBind())
        GTEST_SKIP() << "running as root";
    FilesWorld w;
    const QString mine = w.path(QStringLiteral("mine.jtg"));
    writeBytes(mine, "old");
    // Makes mine.jtg the working file and clears the boxes, requests and captions this produced,
    // so the checks below see only what Save As did.
    w.openQuietly(mine);
    writeBytes(mine, kSamples);
    w.capture().setSaved(false); // new samples in the user's file
    // Has to run after the file is opened: the row that removes the working file needs
    // capture().path() to be mine.jtg by then.
    const QString target = c.make(w);
    const QFileInfo targetBefore(target);
    // For a target that is no ordinary file readBytes() gives a marker, "<missing>" for
    // gone/out.jtg and "<not a file>" for the folder and the FIFO. The same comparison therefore
    // works for every row and also notices a target that was created by mistake.
    const QByteArray targetContent = readBytes(target);
    // Two Yes answers are ready for questions asked on the way. How many boxes come is left open;
    // only the last one must be the error.
    w.dialogs.answers = {Answer::Yes, Answer::Yes};
    w.dialogs.saveChoices.push_back(choose(target));

    w.files.saveAs();

    ASSERT_FALSE(w.dialogs.shown.isEmpty());
    const auto &box = w.dialogs.shown.last();
    expectErrorBox(box, kSaveTitle);
    // The box names the target even in the row where it is the working file that is gone.
    EXPECT_TRUE(box.text.contains(target)) << box.text.toStdString();
    // A failed copy must not move the user over to the target: mine.jtg stays the user's file and
    // still counts as unsaved.
    EXPECT_EQ(w.capture().userFile(), mine);
    EXPECT_FALSE(w.capture().isSaved());
    EXPECT_TRUE(w.captions.isEmpty());
    EXPECT_EQ(QFileInfo(target).exists(), targetBefore.exists());
    EXPECT_EQ(readBytes(target), targetContent);
    // So that the temporary folder can be removed.
    QFile::setPermissions(QFileInfo(target).absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Makes a target whose folder allows no new, renamed or removed entries. The file is written
// first, since it could not be created once the folder is locked. Read and execute rights stay on
// the folder so that readBytes() can still reach out.jtg, and the file keeps its own write
// permission, so the refusal this row expects comes from the folder alone.
QString lockedFolderTarget(FilesWorld &w)
{
    const QString dir = w.path(QStringLiteral("locked"));
    QDir().mkdir(dir);
    writeBytes(dir + QStringLiteral("/out.jtg"), "keep");
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return dir + QStringLiteral("/out.jtg");
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedCopy,
    ::testing::Values(
        BadCopyCase{"a_folder",
                    [](FilesWorld &w) {
                        QDir().mkdir(w.path(QStringLiteral("dir.jtg")));
                        return w.path(QStringLiteral("dir.jtg"));
                    },
                    false},
        BadCopyCase{"a_fifo",
                    [](FilesWorld &w) {
                        // Opening a FIFO for writing waits for a reader, so a copy that simply
                        // opened its target would hang.
                        const QString p = w.path(QStringLiteral("pipe.jtg"));
                        ::mkfifo(QFile::encodeName(p).constData(), 0600);
                        return p;
                    },
                    false},
        BadCopyCase{"a_missing_folder",
                    [](FilesWorld &w) { return w.path(QStringLiteral("gone/out.jtg")); }, false},
        BadCopyCase{"the_working_file_gone",
                    [](FilesWorld &w) {
                        // The target exists with content of its own, so a copy that emptied it
                        // before finding its source gone would lose "keep".
                        QFile::remove(w.capture().path());
                        writeBytes(w.path(QStringLiteral("out.jtg")), "keep");
                        return w.path(QStringLiteral("out.jtg"));
                    },
                    false},
        BadCopyCase{"a_read_only_file",
                    [](FilesWorld &w) {
                        const QString p = w.path(QStringLiteral("ro.jtg"));
                        writeBytes(p, "keep");
                        QFile::setPermissions(p, QFileDevice::ReadOwner);
                        return p;
                    },
                    true},
        BadCopyCase{"a_file_in_a_read_only_folder", &lockedFolderTarget, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
