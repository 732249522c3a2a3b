/*
 * Runs the file commands (New, Open, Save, Save As and opening by name) against scripted dialogs
 * and real files in temporary folders. A test queues the answers and file choices first, then
 * calls the command, which takes them in order while the fake records each request and prompt. The
 * checks then compare those records, the window captions, the capture's path and saved flag, and
 * the bytes on disk. The port tests feed whole frames through a fake link, and the shutdown test
 * runs a program of its own to see what it deletes.
 */
#include "core/capture_file.h"
#include "core/capture_meta.h"
#include "files_world.h"
#include "link/receive_road.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

using Answer = kx::Dialogs::Answer;
using Buttons = kx::Dialogs::Buttons;
using Icon = kx::Dialogs::Icon;
using kxtest::choose;
using kxtest::FilesWorld;
using kxtest::readBytes;
using kxtest::writeBytes;
using namespace kxtest::texts;

// The length is given because the samples include a zero byte, which would end a plain string
// early.
const QByteArray kSamples("\x01\x0f\x08\x00\x05", 5);

// Save As of a capture with samples onto a name in a given state.
struct SaveAsCase {
    const char *name;
    const char *existing; // nullptr: no such file
    std::deque<Answer> answers;
    // True when the target already holds samples. A target that exists but is empty is replaced
    // without a question, as there is nothing to lose.
    bool prompted;
    bool saved;
};

class SaveAsOnto : public ::testing::TestWithParam<SaveAsCase> {};

TEST_P(SaveAsOnto, PromptsOnlyForSamplesAndWritesWhenAllowed)
{
    const SaveAsCase &c = GetParam();
    FilesWorld w;
    w.captureSamples(kSamples);
    // Noted before the command, since a successful Save As makes the chosen file the capture's
    // own. The last check needs the old path.
    const QString working = w.capture().path();
    const QString target = w.path(QStringLiteral("out.jtg"));
    // An empty string is not a null pointer, so the "existing_empty_file" case does create a file
    // of length 0.
    if (c.existing)
        writeBytes(target, c.existing);
    w.dialogs.answers = c.answers;
    w.dialogs.saveChoices.push_back(choose(target));

    w.files.saveAs();

    ASSERT_EQ(w.dialogs.saveRequests.size(), 1);
    EXPECT_EQ(w.dialogs.saveRequests[0].title, kSaveTitle);
    EXPECT_EQ(w.dialogs.saveRequests[0].filter, kFilter);
    ASSERT_EQ(w.dialogs.shown.size(), c.prompted ? 1 : 0);
    if (c.prompted) {
        EXPECT_EQ(w.dialogs.shown[0].text, QStringLiteral("文件out.jtg已经存在，是否覆盖？"));
        EXPECT_EQ(w.dialogs.shown[0].title, QString());
        EXPECT_EQ(w.dialogs.shown[0].icon, Icon::Question);
        EXPECT_EQ(w.dialogs.shown[0].buttons, Buttons::YesNoCancel);
    }
    if (c.saved) {
        EXPECT_EQ(readBytes(target), kSamples);
        EXPECT_EQ(w.capture().userFile(), target);
        EXPECT_TRUE(w.capture().isSaved());
        EXPECT_EQ(w.captions, QStringList{QStringLiteral("out.jtg - Kestrix")});
    } else {
        // After Cancel nothing may have moved: not the target's bytes, the working path, the saved
        // flag or the caption.
        EXPECT_EQ(readBytes(target), QByteArray(c.existing));
        EXPECT_EQ(w.capture().path(), working);
        EXPECT_FALSE(w.capture().isSaved());
        EXPECT_TRUE(w.captions.isEmpty());
    }
    // Save As copies and doesn't move, so the old working file keeps its samples in all the cases.
    EXPECT_EQ(readBytes(working), kSamples);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveAsOnto,
    ::testing::Values(SaveAsCase{"new_name", nullptr, {}, false, true},
                      SaveAsCase{"existing_empty_file", "", {}, false, true},
                      SaveAsCase{"samples_yes_replaces", "old", {Answer::Yes}, true, true},
                      SaveAsCase{"samples_cancel_changes_nothing", "old", {Answer::Cancel}, true,
                                 false}),
    [](const auto &info) { return std::string(info.param.name); });

// Answering No goes round again instead of giving up: the dialog returns, the second name is free
// and is saved without another prompt.
TEST(SaveAs, NoAtTheOverwritePromptOpensTheDialogAgainAtTheSameName)
{
    FilesWorld w;
    w.captureSamples(kSamples);
    const QString taken = w.path(QStringLiteral("taken.jtg"));
    const QString other = w.path(QStringLiteral("other.jtg"));
    writeBytes(taken, "old");
    w.dialogs.answers = {Answer::No};
    w.dialogs.saveChoices = {choose(taken), choose(other)};

    w.files.saveAs();

    ASSERT_EQ(w.dialogs.saveRequests.size(), 2);
    EXPECT_EQ(w.dialogs.saveRequests[0].fileName, QString());
    // The second dialog starts at the refused name, so the user can edit it instead of typing it
    // again.
    EXPECT_EQ(w.dialogs.saveRequests[1].fileName, taken);
    EXPECT_EQ(w.dialogs.shown.size(), 1);
    EXPECT_EQ(readBytes(taken), "old");
    EXPECT_EQ(readBytes(other), kSamples);
    EXPECT_EQ(w.capture().userFile(), other);
    EXPECT_TRUE(w.capture().isSaved());
}

// Source and target are the same file here. Emptying the target before reading the source would
// destroy the capture, so the content is checked after a Yes to overwriting.
TEST(SaveAs, OntoTheWorkingFileItselfKeepsItsContent)
{
    FilesWorld w;
    const QString mine = w.path(QStringLiteral("mine.jtg"));
    writeBytes(mine, kSamples);
    w.openQuietly(mine);
    w.capture().setSaved(false); // as after a sample appended
    w.dialogs.answers = {Answer::Yes};
    w.dialogs.saveChoices.push_back(choose(mine));

    w.files.saveAs();

    EXPECT_EQ(w.dialogs.shown.size(), 1); // the overwrite prompt, nothing else
    EXPECT_EQ(readBytes(mine), kSamples);
    EXPECT_EQ(w.capture().userFile(), mine);
    EXPECT_TRUE(w.capture().isSaved());
    EXPECT_EQ(w.captions, QStringList{QStringLiteral("mine.jtg - Kestrix")});
}

// A new capture counts as unsaved even with no samples, so Save still asks for a name and creates
// a file of length 0.
TEST(Save, RightAfterStartUpWritesAnEmptyFile)
{
    FilesWorld w;
    ASSERT_EQ(w.capture().length(), 0);
    const QString target = w.path(QStringLiteral("empty.jtg"));
    w.dialogs.saveChoices.push_back(choose(target));

    w.files.save();

    ASSERT_EQ(w.dialogs.saveRequests.size(), 1);
    // No Open has run yet, so the shared dialog flags are still 0. After an Open they are not, as
    // the Dialog test below shows.
    EXPECT_EQ(w.dialogs.saveRequests[0].flags, 0u);
    EXPECT_TRUE(w.dialogs.shown.isEmpty());
    ASSERT_TRUE(QFileInfo(target).isFile());
    EXPECT_EQ(QFileInfo(target).size(), 0);
    EXPECT_EQ(w.capture().userFile(), target);
    EXPECT_TRUE(w.capture().isSaved());
}

// Opening a file leaves the capture saved, and Save then returns without a dialog, a prompt or a
// caption change.
TEST(Save, WhileSavedDoesNothing)
{
    FilesWorld w;
    const QString mine = w.path(QStringLiteral("mine.jtg"));
    writeBytes(mine, kSamples);
    w.openQuietly(mine);

    w.files.save();

    EXPECT_TRUE(w.dialogs.saveRequests.isEmpty());
    EXPECT_TRUE(w.dialogs.shown.isEmpty());
    EXPECT_TRUE(w.captions.isEmpty());
    EXPECT_EQ(w.capture().userFile(), mine);
    EXPECT_TRUE(w.capture().isSaved());
}

TEST(Open, AMissingNameAcceptedAtTheCreatePromptBecomesAnEmptyWorkingFile)
{
    FilesWorld w;
    // Marked as saved to keep the unsaved prompt out of the way. The test expects no message at
    // all.
    w.capture().setSaved(true);
    const QString fresh = w.path(QStringLiteral("new.jtg"));
    w.dialogs.openChoices.push_back(choose(fresh));

    w.files.open();

    ASSERT_EQ(w.dialogs.openRequests.size(), 1);
    EXPECT_EQ(w.dialogs.openRequests[0].title, kOpenTitle);
    EXPECT_EQ(w.dialogs.openRequests[0].filter, kFilter);
    EXPECT_EQ(w.dialogs.openRequests[0].flags, 8193u);
    EXPECT_TRUE(w.dialogs.shown.isEmpty());
    EXPECT_EQ(w.capture().userFile(), fresh);
    EXPECT_TRUE(w.capture().isSaved());
    EXPECT_EQ(w.captions, QStringList{QStringLiteral("new.jtg - Kestrix")});
    EXPECT_EQ(kx::capture::length(fresh), 0);
}

// Open and Save As share one dialog state. The name chosen in one is where the other starts, and
// flags set by Open are still there when Save As runs.
TEST(Dialog, EachDialogOpensAtTheLastChosenNameWithTheFlagsOpenLeft)
{
    FilesWorld w;
    const QString first = w.path(QStringLiteral("first.jtg"));
    const QString second = w.path(QStringLiteral("second.jtg"));
    writeBytes(first, kSamples);
    w.openQuietly(first);
    w.capture().setSaved(false);
    w.dialogs.saveChoices.push_back(choose(second));
    w.files.saveAs();
    // No file choice is queued for this Open, so the last chosen name must still be the second one
    // afterwards.
    w.files.open(); // the unsaved prompt is not shown: Save As saved

    ASSERT_EQ(w.dialogs.saveRequests.size(), 1);
    EXPECT_EQ(w.dialogs.saveRequests[0].fileName, first);
    EXPECT_EQ(w.dialogs.saveRequests[0].flags, 8193u);
    ASSERT_EQ(w.dialogs.openRequests.size(), 1);
    EXPECT_EQ(w.dialogs.openRequests[0].fileName, second);
    EXPECT_EQ(w.files.commonDialog().fileName, second);
}

// The unsaved prompt of New and Open: Yes saves and goes on whatever Save did.
struct PromptCase {
    const char *name;
    bool open; // Open, else New
    std::deque<Answer> answers;
    // True for the Yes cases: the capture has no user file yet, so saving has to ask for a name.
    bool saveDialog;
    // False after Cancel, and also after Yes when the save dialog is then cancelled. True here
    // only for No, which gives up the unsaved samples.
    bool goesOn;
};

class UnsavedPrompt : public ::testing::TestWithParam<PromptCase> {};

TEST_P(UnsavedPrompt, DecidesWhetherTheCommandGoesOn)
{
    const PromptCase &c = GetParam();
    FilesWorld w;
    w.captureSamples(kSamples);
    const QString working = w.capture().path();
    const QString other = w.path(QStringLiteral("other.jtg"));
    writeBytes(other, "x");
    w.dialogs.answers = c.answers;
    // Queued for the New cases as well, where it goes unused. No save choice is queued, so a save
    // dialog that opens ends without a name.
    w.dialogs.openChoices.push_back(choose(other));

    if (c.open)
        w.files.open();
    else
        w.files.newCapture();

    ASSERT_FALSE(w.dialogs.shown.isEmpty());
    EXPECT_EQ(w.dialogs.shown[0].text, kUnsavedPrompt);
    EXPECT_EQ(w.dialogs.shown[0].title, QString());
    EXPECT_EQ(w.dialogs.shown[0].icon, Icon::Question);
    EXPECT_EQ(w.dialogs.shown[0].buttons, Buttons::YesNoCancel);
    EXPECT_EQ(w.dialogs.shown.size(), 1);
    EXPECT_EQ(w.dialogs.saveRequests.size(), c.saveDialog ? 1 : 0);
    // The old working file keeps its samples even when the command goes on. Moving to another
    // capture doesn't delete it.
    EXPECT_EQ(readBytes(working), kSamples);
    if (!c.goesOn) {
        EXPECT_EQ(w.capture().path(), working);
        EXPECT_FALSE(w.capture().isSaved());
        EXPECT_TRUE(w.captions.isEmpty());
    } else if (c.open) {
        EXPECT_EQ(w.capture().userFile(), other);
        EXPECT_TRUE(w.capture().isSaved());
        EXPECT_EQ(w.captions, QStringList{QStringLiteral("other.jtg - Kestrix")});
    } else {
        // New switches to a different file in the scratch folder, not yet saved, and the caption
        // drops the file name.
        EXPECT_NE(w.capture().path(), working);
        EXPECT_EQ(QFileInfo(w.capture().path()).absolutePath(), w.scratch.path());
        EXPECT_FALSE(w.capture().isSaved());
        EXPECT_EQ(w.captions, QStringList{QStringLiteral("Kestrix")});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnsavedPrompt,
    ::testing::Values(PromptCase{"new_no", false, {Answer::No}, false, true},
                      PromptCase{"new_cancel", false, {Answer::Cancel}, false, false},
                      // A save that did not happen keeps the capture: the command stops.
                      PromptCase{"new_yes_then_dialog_cancelled", false, {Answer::Yes}, true, false},
                      PromptCase{"open_no", true, {Answer::No}, false, true},
                      PromptCase{"open_cancel", true, {Answer::Cancel}, false, false},
                      PromptCase{"open_yes_then_dialog_cancelled", true, {Answer::Yes}, true,
                                 false}),
    [](const auto &info) { return std::string(info.param.name); });

// The port stays open throughout. Samples follow the capture's current file, so the switch made by
// New decides where each one lands.
TEST(New, WithThePortOpenIsNotRefusedAndLaterSamplesGoIntoTheNewFile)
{
    FilesWorld w;
    w.openPort();
    // A frame is the header AA, the sample and its complement: 05 xor FF = FA. The frames for 06
    // and 0A below end in F9 and F5 in the same way.
    w.link.deliver(QByteArray("\xAA\x05\xFA", 3));
    const QString old = w.capture().path();
    ASSERT_EQ(readBytes(old), QByteArray("\x05", 1));
    w.dialogs.answers = {Answer::No};
    // A sample that arrives while the prompt waits belongs to the old capture.
    w.dialogs.whileShown = [&] { w.link.deliver(QByteArray("\xAA\x06\xF9", 3)); };

    w.files.newCapture();
    w.link.deliver(QByteArray("\xAA\x0A\xF5", 3));

    EXPECT_EQ(w.dialogs.shown.size(), 1); // the unsaved prompt only
    EXPECT_NE(w.capture().path(), old);
    // 06 came in while the prompt was up, before the switch, so it joins 05 in the old file. 0A
    // came after and is alone in the new one.
    EXPECT_EQ(readBytes(old), QByteArray("\x05\x06", 2));
    EXPECT_EQ(readBytes(w.capture().path()), QByteArray("\x0A", 1));
}

// Builds its own Program so that run() returns inside the test and its cleanup can be checked.
TEST(ShutDown, AfterSaveAsKeepsTheSavedFileAndDeletesOnlyTheScratchFiles)
{
    QTemporaryDir tmp;
    kxtest::MemorySettingsStore store;
    kxtest::FixedTicks ticks;
    kx::ScratchFolder scratch(tmp.path() + QStringLiteral("/TempData"),
                              tmp.path() + QStringLiteral("/cache/TempData"));
    kx::Program program(store, ticks, scratch);
    kxtest::ScriptedDialogs dialogs;
    const QString saved = tmp.path() + QStringLiteral("/kept.jtg");
    QString firstWorking;
    QString laterWorking;

    // The road, link and commands live inside the callback because they refer to the program's
    // capture and session. They are gone before run() returns.
    program.run([&](kx::Program &m) {
        kx::ReceiveRoad road(m.capture);
        kxtest::FakeLink link(road);
        kx::FileCommands files(m, dialogs, m.session, [](const QString &) {});
        firstWorking = m.capture.path();
        writeBytes(firstWorking, kSamples);
        dialogs.saveChoices.push_back(choose(saved));
        files.saveAs();
        // The second working file is made at a later tick than the first.
        ++ticks.value;
        files.newCapture();
        laterWorking = m.capture.path();
        writeBytes(laterWorking, "\x03");
    });

    EXPECT_EQ(readBytes(saved), kSamples);
    // Both scratch files must go, the one already saved elsewhere and the one never saved, and so
    // must their folder. The file the user named stays.
    EXPECT_FALSE(QFileInfo::exists(firstWorking));
    EXPECT_FALSE(QFileInfo::exists(laterWorking));
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + QStringLiteral("/TempData")));
}

} // namespace

namespace {

// "kestrix FILE.jtg" and a double click in a file manager.
TEST(OpenNamed, AdoptsTheFileAsOpenWouldAndRefusesWhatCannotBeOne)
{
    // The name contains a space, which must reach the caption unchanged.
    FilesWorld w;
    const QString mine = w.path(QStringLiteral("bench run.jtg"));
    writeBytes(mine, "\x01\x02");
    ASSERT_TRUE(w.files.openNamed(mine));
    EXPECT_EQ(w.capture().userFile(), mine);
    EXPECT_TRUE(w.capture().isSaved());
    EXPECT_EQ(w.capture().length(), 2);
    EXPECT_EQ(w.captions, QStringList{QStringLiteral("bench run.jtg - Kestrix")});
    EXPECT_TRUE(w.dialogs.shown.isEmpty());

    // Two kinds of refusal: a name with no file behind it, and a folder.
    for (const QString &bad : {w.path(QStringLiteral("missing.jtg")), w.tmp.path()}) {
        w.captions.clear();
        EXPECT_FALSE(w.files.openNamed(bad));
        ASSERT_FALSE(w.dialogs.shown.isEmpty());
        // The messages of both rounds pile up in the same list, so the newest one is looked at.
        EXPECT_EQ(w.dialogs.shown.last().title, kOpenTitle);
        EXPECT_EQ(w.capture().userFile(), mine) << "the capture stays as it was";
        EXPECT_TRUE(w.captions.isEmpty());
    }
    // Unlike the Open dialog, which accepts a new name, opening by name must not create the file.
    EXPECT_FALSE(QFileInfo::exists(w.path(QStringLiteral("missing.jtg")))) << "nothing is made";
}

} // namespace

namespace {

// A capture's sample rate and runs live beside it and go where it goes.
TEST(SaveAs, TakesTheSideFilesAlongAndLeavesNoStaleOnes)
{
    FilesWorld w;
    const QString imported = w.path(QStringLiteral("import.jtg"));
    writeBytes(imported, "\x01\x02\x03");
    // The sample rate is stored beside the imported file before it is opened, so that Save As has
    // something to take along.
    kx::CaptureMeta meta;
    meta.sampleRateHz = 24e6;
    ASSERT_TRUE(meta.save(imported));
    w.openQuietly(imported);
    w.capture().setSaved(false);

    const QString copy = w.path(QStringLiteral("copy.jtg"));
    w.dialogs.saveChoices.push_back(choose(copy));
    ASSERT_TRUE(w.files.saveAs());
    EXPECT_EQ(kx::CaptureMeta::load(copy).sampleRateHz, std::optional<double>(24e6));

    // A capture without side files saved over one that had them.
    w.files.newCapture();
    // New raised no prompt, because the Save As before it left the capture saved. The Yes queued
    // below is therefore there for the overwrite prompt.
    w.captureSamples("\x07");
    w.dialogs.answers = {kx::Dialogs::Answer::Yes}; // overwrite
    w.dialogs.saveChoices.push_back(choose(copy));
    ASSERT_TRUE(w.files.saveAs());
    // The side file of the replaced capture has to go. If it stayed, the new sample would be read
    // with the old rate of 24 MHz.
    EXPECT_FALSE(QFileInfo::exists(kx::CaptureMeta::metaPathFor(copy)));
    EXPECT_FALSE(kx::CaptureMeta::load(copy).sampleRateHz.has_value());
}

} // namespace
