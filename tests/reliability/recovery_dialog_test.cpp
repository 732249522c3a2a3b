// The question about captures left by runs that died, driven as a user would.

#include "ui/recovery_dialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Choice = kx::RecoveryDialog::Choice;

// Listed newest first, and the tests rely on that order: row 0 is the one offered when the user
// picks nothing. The single-digit times and the small count are there to show the padding in the
// row texts.
const QList<kx::LeftoverCapture> kLeft{
    {QStringLiteral("/scratch/2000.jtg"), 123456, QDateTime(QDate(2026, 12, 21), QTime(17, 5, 9))},
    {QStringLiteral("/scratch/1000.jtg"), 7, QDateTime(QDate(2026, 12, 20), QTime(8, 0, 0))},
};

// One row of the table: what the user does, and what the dialog must then report. The path is
// empty unless the choice is Open, while accepted is true for Delete as well.
struct ActCase {
    const char *name;
    std::function<void(kx::RecoveryDialog &)> act;
    Choice choice;
    QString path;
    bool accepted;
};

class RecoveryAnswer : public ::testing::TestWithParam<ActCase> {};

QPushButton *button(kx::RecoveryDialog &d, const char *name)
{
    // Widgets are found by object name, so renaming one in the dialog breaks these tests.
    return d.findChild<QPushButton *>(QString::fromLatin1(name));
}

QListWidget *list(kx::RecoveryDialog &d) { return d.findChild<QListWidget *>("lstLeftovers"); }

TEST_P(RecoveryAnswer, GivesTheUsersChoice)
{
    kx::RecoveryDialog dialog(kLeft);
    dialog.show();
    // The acts send mouse and key events, so the window has to be on screen and laid out first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    GetParam().act(dialog);
    // Nothing here closes the dialog, so each act must have done that by itself.
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.choice(), GetParam().choice);
    EXPECT_EQ(dialog.chosenPath(), GetParam().path);
    EXPECT_EQ(dialog.result() == QDialog::Accepted, GetParam().accepted);
}

void clickRow(kx::RecoveryDialog &d, int row, bool twice)
{
    QListWidget *l = list(d);
    // The item's rectangle is in viewport coordinates, which is why the clicks go to the viewport
    // and not to the list widget.
    const QPoint at = l->visualItemRect(l->item(row)).center();
    // The single click comes first in both cases, so the double click lands on a row that was
    // already clicked.
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, at);
    if (twice)
        QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, at);
}

// The expected paths come from the same list the dialog is given: clicking row 1 must yield
// kLeft[1].path, and acts that touch no row must yield kLeft[0].path if they open. The last
// argument turns each name into a test name, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RecoveryAnswer,
    ::testing::Values(
        ActCase{"open_the_newest_as_offered",
                [](kx::RecoveryDialog &d) { QTest::mouseClick(button(d, "cmdOpen"), Qt::LeftButton); },
                Choice::Open, kLeft[0].path, true},
        ActCase{"open_another",
                [](kx::RecoveryDialog &d) {
                    clickRow(d, 1, false);
                    QTest::mouseClick(button(d, "cmdOpen"), Qt::LeftButton);
                },
                Choice::Open, kLeft[1].path, true},
        ActCase{"double_click_opens", [](kx::RecoveryDialog &d) { clickRow(d, 1, true); },
                Choice::Open, kLeft[1].path, true},
        ActCase{"enter_opens", [](kx::RecoveryDialog &d) { QTest::keyClick(&d, Qt::Key_Return); },
                Choice::Open, kLeft[0].path, true},
        ActCase{"keep", [](kx::RecoveryDialog &d) { QTest::mouseClick(button(d, "cmdKeep"), Qt::LeftButton); },
                Choice::Keep, QString(), false},
        ActCase{"escape_keeps", [](kx::RecoveryDialog &d) { QTest::keyClick(&d, Qt::Key_Escape); },
                Choice::Keep, QString(), false},
        ActCase{"closing_keeps", [](kx::RecoveryDialog &d) { d.close(); }, Choice::Keep, QString(), false},
        ActCase{"delete",
                [](kx::RecoveryDialog &d) { QTest::mouseClick(button(d, "cmdDelete"), Qt::LeftButton); },
                Choice::Delete, QString(), true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RecoveryDialog, ShowsEachCapturesTimeAndSampleCountInItsTexts)
{
    kx::RecoveryDialog dialog(kLeft);
    EXPECT_EQ(dialog.windowTitle(), kx::RecoveryDialog::kTitle);
    EXPECT_EQ(dialog.findChild<QLabel *>("lblPrompt")->text(), kx::RecoveryDialog::kPrompt);
    // Checked with ASSERT because the lines below dereference items 0 and 1, which are null in a
    // shorter list.
    ASSERT_EQ(list(dialog)->count(), 2);
    // The time is padded to two digits, so 17, 5, 9 reads 17:05:09, and the count stands
    // ungrouped.
    EXPECT_EQ(list(dialog)->item(0)->text(), "2026-12-21 17:05:09    123456 个采样");
    EXPECT_EQ(list(dialog)->item(1)->text(), "2026-12-20 08:00:00    7 个采样");
    // The row text leaves the path out; the tooltip is where it can be seen.
    EXPECT_EQ(list(dialog)->item(1)->toolTip(), kLeft[1].path);
    EXPECT_EQ(button(dialog, "cmdOpen")->text(), kx::RecoveryDialog::kOpenText);
    EXPECT_EQ(button(dialog, "cmdKeep")->text(), kx::RecoveryDialog::kKeepText);
    EXPECT_EQ(button(dialog, "cmdDelete")->text(), kx::RecoveryDialog::kDeleteText);
    // The mask joins both hints, so either button alone fails the check.
    EXPECT_FALSE(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

} // namespace
