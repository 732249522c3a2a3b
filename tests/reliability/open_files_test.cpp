// Files chosen in Open that the file-command tests leave out: an empty file,
// one beyond 2 GiB, and names with odd characters, through the whole window.

#include "core/capture_file.h"
#include "fakes.h"
#include "program_world.h"
#include "ui/main_window.h"
#include "ui/status_bar_panels.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr int kTickWaitMs = 200; // a few refresh ticks
// 2147483748, which is 101 more than a signed 32-bit integer holds. The cast comes before the
// shift because 1 << 31 does not fit an int.
constexpr qint64 kBeyond2GiB = (qint64(1) << 31) + 100;
constexpr int kTwipsPerPixel = 15;
constexpr int kTmsHighY = 200;
constexpr int kTmsLowY = 600;

// The window gets pointers to dialogs and link, so both are declared before it and outlive it when
// members are destroyed in reverse order.
struct OpenWindow : kxtest::ProgramWorld {
    kxtest::ScriptedDialogs dialogs;
    kxtest::FakeLink *link = nullptr;
    std::unique_ptr<kx::MainWindow> window;

    OpenWindow()
    {
        // Scratch folder, then program, then window: the window is built on a program that is
        // already initialised.
        scratch.prepare();
        program.initialise();
        window = std::make_unique<kx::MainWindow>(program, kx::WindowSeams{&dialogs, nullptr, kxtest::fakeLinkMaker(link)});
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("window not exposed");
    }

    // Runs the real Open action with a scripted answer, then lets a few ticks pass so the panels
    // and the view have caught up with the new file.
    void open(const QString &path)
    {
        program.capture.setSaved(true); // nothing to ask about
        // Queued before the action is triggered, because the dialog takes its answer while the
        // action runs.
        dialogs.openChoices.push_back({true, path, QFileInfo(path).fileName()});
        window->findChild<QAction *>(QStringLiteral("KX_File_Open"))->trigger();
        QTest::qWait(kTickWaitMs);
    }
    QString panel(int n) const { return window->status().panelText(n); }
    QImage view() const
    {
        return window->findChild<QWidget *>(QStringLiteral("picViewWindow"))->grab().toImage();
    }
};

bool isTrace(const QImage &image, int xTwips, int yTwips)
{
    // Turns twips into pixels by whole division: (75, 200) is pixel (5, 13). The mask drops the
    // alpha byte, so pure green matches whatever the alpha is.
    return (image.pixel(xTwips / kTwipsPerPixel, yTwips / kTwipsPerPixel) & 0xFFFFFF) == 0x00FF00;
}

TEST(OpenFile, AnEmptyFileOpensAndShowsAnEmptyCapture)
{
    OpenWindow w;
    const QString path = w.tmp.filePath(QStringLiteral("empty.jtg"));
    kx::capture::ensureExists(path);
    w.open(path);
    EXPECT_TRUE(w.dialogs.shown.isEmpty());
    EXPECT_EQ(w.program.capture.userFile(), path);
    EXPECT_EQ(w.panel(4), QStringLiteral("0 个采样"));
    EXPECT_FALSE(w.window->findChild<QScrollBar *>(QStringLiteral("fsbViewPos"))->isEnabled());
    EXPECT_EQ(w.window->windowTitle(), QStringLiteral("empty.jtg - Kestrix"));
}

TEST(OpenFile, AFileBeyond2GiBOpensAndItsStartIsDrawn)
{
    OpenWindow w;
    const QString path = w.tmp.filePath(QStringLiteral("huge.jtg"));
    {
        // The inner scope closes the file, and so flushes it, before the window opens it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte is one sample. The bytes added by the resize read as zero, so TMS is low from
        // the fifth sample on.
        f.write(QByteArray(4, '\x01')); // TMS high for the first four samples
        if (!f.resize(kBeyond2GiB)) // sparse: no disk is spent on it
            GTEST_SKIP() << "this file system takes no file of that size";
    }
    w.open(path);
    EXPECT_TRUE(w.dialogs.shown.isEmpty());
    // The count must come through in full; held in 32 bits it would turn negative.
    EXPECT_EQ(w.panel(4), QStringLiteral("%1 个采样").arg(kBeyond2GiB));
    EXPECT_TRUE(w.window->findChild<QScrollBar *>(QStringLiteral("fsbViewPos"))->isEnabled());
    const QImage shot = w.view();
    // A sample is 150 twips wide and is probed at its middle: sample 1 at 75, which is pixel 5,
    // and sample 9 at 1200 + 75 = 1275, which is pixel 85.
    EXPECT_TRUE(isTrace(shot, 75, kTmsHighY)) << "sample 1 high";
    EXPECT_TRUE(isTrace(shot, 8 * 150 + 75, kTmsLowY)) << "sample 9 low";
    QFile::remove(path);
}

// name becomes part of the test's name, where only letters, digits and underscores are allowed;
// fileName is the UTF-8 name on disk.
struct OddName {
    const char *name;
    const char *fileName;
};

class OddNames : public ::testing::TestWithParam<OddName> {};

TEST_P(OddNames, OpenAndTakeNewSamplesUnderTheirOwnName)
{
    OpenWindow w;
    const QString title = QString::fromUtf8(GetParam().fileName);
    const QString path = w.tmp.filePath(title);
    const QByteArray samples = QByteArray::fromHex("01020408");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(samples);
    }
    w.open(path);
    EXPECT_TRUE(w.dialogs.shown.isEmpty());
    EXPECT_EQ(w.program.capture.userFile(), path);
    EXPECT_EQ(w.window->windowTitle(), title + QStringLiteral(" - Kestrix"));
    EXPECT_EQ(w.panel(4), QStringLiteral("4 个采样"));

    // Of the three bytes delivered, the middle one, 05, ends up as a sample.
    w.link->deliver(QByteArray::fromHex("AA05FA"));
    // Asks for ten samples where five exist and expects just those five. The member function reads
    // the working capture, the free function below reads the user's file.
    EXPECT_EQ(w.program.capture.readRange(0, 10), samples + QByteArray("\x05"));
    EXPECT_EQ(kx::capture::readRange(path, 0, 10), samples) << "the file changes only when it is saved";
    w.window->findChild<QAction *>(QStringLiteral("KX_File_Save"))->trigger();
    EXPECT_EQ(kx::capture::readRange(path, 0, 10), samples + QByteArray("\x05")) << "saved under its own name";
}

// Blanks, quotes, leading dashes and shell characters are names that a command line would split or
// take for options.
INSTANTIATE_TEST_SUITE_P(
    Table, OddNames,
    ::testing::Values(OddName{"spaces", "my first capture.jtg"},
                      OddName{"quotes", "say \"hi\" it's.jtg"},
                      OddName{"chinese", "时序采样 一.jtg"},
                      OddName{"leading_dash", "-rf.jtg"},
                      OddName{"leading_dashes_and_blank", "-- -x.jtg"},
                      OddName{"shell_characters", "a;b|c$(d)`e`&.jtg"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
