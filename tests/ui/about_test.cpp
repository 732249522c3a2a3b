/*
 * Checks the About box with a recording URL opener in place of a browser: its fixed size, texts
 * and colours, then the link's colour under the mouse, then its clicks.
 */
#include "ui/about_box.h"
#include "fakes.h"
#include "gui/twips.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QColor textColour(QLabel *l) { return l->palette().color(QPalette::WindowText); }

TEST(About, LayoutAndTexts)
{
    kxtest::RecordingUrlOpener urls;
    kx::AboutBox about(urls);
    EXPECT_EQ(about.windowTitle(), "关于我们");
    EXPECT_EQ(about.size(), QSize(kx::tw(7260), kx::tw(4545)));
    EXPECT_FALSE(about.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(about.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(about.findChild<QLabel *>("Label1")->text(), "Kestrix");
    EXPECT_EQ(about.findChild<QLabel *>("Label5")->text(), "Version 1.00 beta");
    EXPECT_TRUE(about.findChild<QLabel *>("Label3")->text().startsWith("Made by"));
    EXPECT_EQ(textColour(about.findChild<QLabel *>("Label1")), QColor(0, 0, 0xFF));
    EXPECT_TRUE(about.link()->font().underline());
    EXPECT_FALSE(about.link()->toolTip().isEmpty());
    EXPECT_EQ(about.link()->pos(), kx::twipPoint(5040, 3720));
}

TEST(About, LinkTurnsRedOverItAndBlueOnlyOverTheBareForm)
{
    kxtest::RecordingUrlOpener urls;
    kx::AboutBox about(urls);
    // Shown and exposed before the mouse moves, as the hover colour depends on events reaching
    // real widgets.
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    QLabel *link = about.link();
    EXPECT_EQ(textColour(link), QColor(0, 0, 0xFF));
    QTest::mouseMove(link, link->rect().center());
    EXPECT_EQ(textColour(link), QColor(0xFF, 0, 0));
    // Red outlasts the link itself: moving on to these labels and the frame leaves it, and the
    // link turns blue again when the mouse meets the form's own surface.
    for (const char *other : {"Label3", "Label5", "Frame2", "Label1"}) {
        QWidget *w = about.findChild<QWidget *>(other);
        QTest::mouseMove(w, w->rect().center());
        EXPECT_EQ(textColour(link), QColor(0xFF, 0, 0)) << other;
    }
    // Five pixels in from the bottom-left corner, so the form gets the move and not a child.
    QTest::mouseMove(&about, QPoint(5, about.height() - 5));
    EXPECT_EQ(textColour(link), QColor(0, 0, 0xFF));
}

TEST(About, EveryClickOnTheLinkOpensTheSite)
{
    kxtest::RecordingUrlOpener urls;
    kx::AboutBox about(urls);
    about.show();
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(about.link(), Qt::LeftButton);
    // Asserted first, since first() needs a list that isn't empty.
    ASSERT_EQ(urls.opened.size(), 3);
    EXPECT_EQ(urls.opened.first(), kx::AboutBox::kSite);
    EXPECT_TRUE(about.isVisible()) << "the box stays open";
}

} // namespace
