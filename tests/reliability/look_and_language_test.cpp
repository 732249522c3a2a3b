// What the user sees of states and language: disabled lists look disabled,
// a missing Chinese font is named with its package, and Qt's own dialog
// texts are Chinese.

#include "gui/app_font.h"
#include "gui/qt_translations.h"
#include "window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using kxtest::WindowFixture;

// Compared for exact equality, so a shade mixed by antialiasing does not count as this blue.
const QColor kListBlue(0x00, 0x00, 0xFF);

// Renders the widget into an image and stops at the first pixel of exactly this colour. One pixel
// is enough, so a true result says nothing about how much is painted in it.
bool shows(QWidget *w, const QColor &c)
{
    const QImage image = w->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == c)
                return true;
    return false;
}

TEST(PortLists, LookDisabledWhileThePortIsOpenAndBlueOtherwise)
{
    WindowFixture f;
    f.show();
    for (const char *name : {"cmbComPort", "cmbBoudRate"}) {
        auto *combo = f.child<QComboBox>(name);
        EXPECT_TRUE(shows(combo, kListBlue)) << name;
    }
    // The same button opens and closes the port, so the second click further down turns the lists
    // blue again.
    QTest::mouseClick(f.child("cmdOpenCom"), Qt::LeftButton);
    ASSERT_TRUE(f.link->isOpen());
    for (const char *name : {"cmbComPort", "cmbBoudRate"}) {
        auto *combo = f.child<QComboBox>(name);
        // Stops here if the list is still enabled, as the two colour checks below are about the
        // disabled look.
        ASSERT_FALSE(combo->isEnabled());
        EXPECT_FALSE(shows(combo, kListBlue)) << name << ": greyed text, as every disabled list";
        // The pixel search only proves the text is not blue. Comparing with the application's
        // palette also catches a disabled colour set to something else.
        EXPECT_EQ(combo->palette().color(QPalette::Disabled, QPalette::ButtonText),
                  QApplication::palette(combo).color(QPalette::Disabled, QPalette::ButtonText));
    }
    QTest::mouseClick(f.child("cmdOpenCom"), Qt::LeftButton);
    EXPECT_TRUE(shows(f.child<QComboBox>("cmbComPort"), kListBlue)) << "blue again once closed";
}

TEST(ChineseFont, FoundHereAndNamedWithItsPackageWhenMissing)
{
    EXPECT_TRUE(kx::missingCjkFontMessage().isEmpty())
        << "fonts-wqy-microhei is among the packages the tests install";
    EXPECT_EQ(kx::familyCovering({"WenQuanYi Micro Hei"}, kx::kCjkSampleText), "WenQuanYi Micro Hei");
    // Latin-only families, and one not installed that fontconfig would replace.
    const QStringList without{"DejaVu Sans", "No Such Family Anywhere"};
    EXPECT_TRUE(kx::familyCovering(without, kx::kCjkSampleText).isEmpty());
    // Passing the candidate families makes the font count as missing even on a machine that has
    // it.
    const QString message = kx::missingCjkFontMessage(without);
    EXPECT_TRUE(message.contains("fonts-wqy-microhei")) << message.toStdString();
    EXPECT_TRUE(message.contains("install the package")) << "readable without the font";
}

TEST(QtTranslations, MakeTheStandardButtonsChinese)
{
    // Loaded before the box is built, so its button texts are looked up with the translations in
    // place.
    ASSERT_TRUE(kx::loadQtTranslations(*qApp)) << "qt6-translations-l10n is installed";
    QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Only the start is compared, because Qt may add a shortcut such as (&Y) behind the word.
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().startsWith(QStringLiteral("是")))
        << box.button(QMessageBox::Yes)->text().toStdString();
    EXPECT_TRUE(box.button(QMessageBox::No)->text().startsWith(QStringLiteral("否")));
    EXPECT_TRUE(box.button(QMessageBox::Cancel)->text().startsWith(QStringLiteral("取消")));
    // Looks the label up by context and source text, without opening a file dialog.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:").left(3), QStringLiteral("文件名"));
}

} // namespace
