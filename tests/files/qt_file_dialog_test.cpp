/*
 * Runs the real Qt file dialogs and message boxes of QtDialogs with a scripted user in place of a
 * person. showOpen() and showSave() block in a modal event loop, so each test fills User::steps
 * first; a timer in User then fires inside that loop and plays one step for each window. The steps
 * note what the window showed before they act on it, and the test compares those notes and the
 * returned choice afterwards. An unexpected count of 0 shows that no window came up beyond the
 * script.
 */
#include "gui/qt_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

namespace {

using kx::Dialogs;
using kx::QtDialogs;

const QString kFilter = QStringLiteral("JTAG时序文件 (*.JTG)|*.JTG|All Files (*.*)|*.*");
const QString kTitle = QStringLiteral("打开JTAG时序文件");

// What a file dialog showed when it came up.
struct Seen {
    QString directory;
    QStringList selected;
    QStringList filters;
    QString boxText;
    QString boxTitle;
};

// Plays the user: each modal window that comes up gets the next step. A
// window with no step left is cancelled, so a wrong turn fails, not hangs.
class User {
public:
    using Step = std::function<void(QWidget *, Seen &)>;

    // Needs a running QApplication. The timer starts at once but can fire only when an event loop
    // runs, which is when a dialog blocks.
    User()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { act(); });
        m_timer.start();
    }

    static Step chooses(const QString &name)
    {
        // The name is captured by value, as the step runs long after this call has returned.
        return [name](QWidget *w, Seen &seen) {
            auto *d = qobject_cast<QFileDialog *>(w);
            ASSERT_NE(d, nullptr);
            // Read before selectFile() below, which would overwrite the state the dialog opened
            // with.
            seen.directory = d->directory().absolutePath();
            seen.selected = d->selectedFiles();
            seen.filters = d->nameFilters();
            d->selectFile(name);
            static_cast<QDialog *>(d)->accept(); // QFileDialog hides it
        };
    }
    // Presses the real button, so the box closes as it would under a mouse click.
    static Step answers(QMessageBox::StandardButton button)
    {
        return [button](QWidget *w, Seen &seen) {
            auto *b = qobject_cast<QMessageBox *>(w);
            ASSERT_NE(b, nullptr);
            seen.boxText = b->text();
            seen.boxTitle = b->windowTitle();
            b->button(button)->click();
        };
    }

    std::deque<Step> steps;
    QList<Seen> seen;
    int unexpected = 0;

private:
    void act()
    {
        QWidget *w = QApplication::activeModalWidget();
        // The timer goes on firing while a window is up, so a window already served is passed
        // over. A file dialog that comes back after No must therefore be a new widget to get its
        // next step.
        if (!w || !w->isVisible() || w->property("kxHandled").toBool())
            return;
        // Marked before the step runs, because a step may open another window whose event loop
        // calls act() again.
        w->setProperty("kxHandled", true);
        if (steps.empty()) {
            ++unexpected;
            w->close();
            return;
        }
        // Copied and removed from the queue before it runs, for the same reason: a nested act()
        // must find the following step at the front.
        Step step = steps.front();
        steps.pop_front();
        seen.push_back({});
        // The reference holds only until another entry is appended, which a nested act() may do.
        // Steps must therefore fill it in before they accept or click.
        step(w, seen.last());
    }

    QTimer m_timer;
};

TEST(QtOpenDialog, AMissingNameIsAskedAboutAndNoGoesBackToTheDialog)
{
    QTemporaryDir tmp;
    const QString missing = tmp.path() + QStringLiteral("/new.jtg");
    User user;
    // Four windows in turn: dialog, prompt, dialog again, prompt again. Their notes land in
    // seen[0] to seen[3].
    user.steps = {User::chooses(missing), User::answers(QMessageBox::No), User::chooses(missing),
                  User::answers(QMessageBox::Yes)};
    QtDialogs dialogs;

    const Dialogs::FileChoice choice =
        dialogs.showOpen({kTitle, kFilter, Dialogs::kFlagReadOnly | Dialogs::kFlagCreatePrompt, {}});

    EXPECT_EQ(user.unexpected, 0);
    ASSERT_EQ(user.seen.size(), 4);
    EXPECT_EQ(user.seen[1].boxText, QtDialogs::createPrompt(QStringLiteral("new.jtg")));
    EXPECT_EQ(user.seen[1].boxTitle, kTitle);
    EXPECT_EQ(user.seen[2].directory, tmp.path());
    // After No the dialog starts from the name just typed, although no such file exists.
    EXPECT_EQ(user.seen[2].selected, QStringList{missing});
    EXPECT_TRUE(choice.chosen);
    EXPECT_EQ(choice.fileName, missing);
    EXPECT_EQ(choice.fileTitle, QStringLiteral("new.jtg"));
    EXPECT_FALSE(QFile::exists(missing)); // the command creates it, not the dialog
}

TEST(QtOpenDialog, CancelAtTheCreatePromptChoosesNothing)
{
    QTemporaryDir tmp;
    User user;
    user.steps = {User::chooses(tmp.path() + QStringLiteral("/new.jtg")),
                  User::answers(QMessageBox::Cancel)};
    QtDialogs dialogs;

    const Dialogs::FileChoice choice =
        dialogs.showOpen({kTitle, kFilter, Dialogs::kFlagCreatePrompt, {}});

    // Cancel, unlike No, must not bring the file dialog back: a second one would find no step left
    // and be counted here.
    EXPECT_EQ(user.unexpected, 0);
    EXPECT_FALSE(choice.chosen);
}

TEST(QtOpenDialog, StartsAtTheRememberedNameAndTakesAnExistingFileUnasked)
{
    QTemporaryDir tmp;
    const QString remembered = tmp.path() + QStringLiteral("/last.jtg");
    const QString other = tmp.path() + QStringLiteral("/other.JTG");
    // Both files have to exist, or the create prompt would come up and take the place of a plain
    // choice.
    for (const QString &f : {remembered, other}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    User user;
    user.steps = {User::chooses(other)};
    QtDialogs dialogs;

    const Dialogs::FileChoice choice =
        dialogs.showOpen({kTitle, kFilter, Dialogs::kFlagCreatePrompt, remembered});

    EXPECT_EQ(user.unexpected, 0);
    ASSERT_EQ(user.seen.size(), 1);
    EXPECT_EQ(user.seen[0].directory, tmp.path());
    // The remembered file was preselected, yet the result below is the other one, with its
    // upper-case extension kept.
    EXPECT_EQ(user.seen[0].selected, QStringList{remembered});
    EXPECT_EQ(user.seen[0].filters, QtDialogs::qtNameFilters(kFilter));
    EXPECT_EQ(choice.fileName, other);
}

TEST(QtSaveDialog, ANameTypedWithoutAnExtensionGetsJtg)
{
    QTemporaryDir tmp;
    User user;
    user.steps = {User::chooses(tmp.path() + QStringLiteral("/capture"))};
    QtDialogs dialogs;

    const Dialogs::FileChoice choice =
        dialogs.showSave({QStringLiteral("保存JTAG时序文件"), kFilter, 0, {}});

    EXPECT_EQ(user.unexpected, 0);
    EXPECT_TRUE(choice.chosen);
    // The added extension shows in both the full name and the title, so a caller can use either.
    EXPECT_EQ(choice.fileName, tmp.path() + QStringLiteral("/capture.jtg"));
    EXPECT_EQ(choice.fileTitle, QStringLiteral("capture.jtg"));
}

} // namespace
