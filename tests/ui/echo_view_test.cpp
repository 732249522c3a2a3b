#include "fakes.h"
#include "ui/echo_view.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <limits>

namespace {

QString hexOf(const QByteArray &bytes)
{
    QString s;
    for (const char c : bytes)
        s += QStringLiteral("%1 ").arg(quint8(c), 2, 16, QLatin1Char('0')).toUpper();
    return s;
}

TEST(EchoView, KeepsTheNewestWholeLinesUpToItsBoundInOrder)
{
    kx::EchoView view;
    view.resize(270, 160);
    view.show();
    QByteArray all;
    for (int round = 0; round < 120; ++round) {
        QByteArray batch(997, '\0');
        for (int i = 0; i < batch.size(); ++i)
            batch[i] = char((round * 31 + i) & 0xFF);
        all += batch;
        view.appendBytes(batch);
    }
    const QString shown = view.text();
    EXPECT_LE(shown.size(), 3 * kx::EchoView::kMaxBytes);
    EXPECT_GT(shown.size(), 3 * (kx::EchoView::kMaxBytes - view.bytesPerLine()));
    EXPECT_TRUE(hexOf(all).endsWith(shown)) << "the newest bytes, in order";
    EXPECT_EQ(shown.size() % 3, 0);
}

// Bytes arrive at every 50 ms tick for a second of the view's clock; it
// repaints at most every 100 ms while shown, not at all while another tab
// hides it, and at the same pace once shown again. The clock starts just
// before the tick count turns negative, which must not upset the pace.
TEST(EchoView, RepaintsAtItsOwnPaceAcrossHideAndShow)
{
    kxtest::FixedTicks ticks(std::numeric_limits<qint32>::max() - 420);
    kx::EchoView view;
    view.setTicks(&ticks);
    view.resize(270, 160);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    auto feedForMs = [&](int ms) {
        for (int t = 0; t < ms; t += 50) {
            view.appendBytes(QByteArray(9 * 3 * 50, '\x5A'));
            QApplication::processEvents(); // paints what was asked for
            ticks.value = qint32(quint32(ticks.value) + 50);
        }
    };
    const int before = view.repaints();
    feedForMs(1000);
    const int shownRepaints = view.repaints() - before;
    EXPECT_GE(shownRepaints, 9) << "the newest bytes show while they come";
    EXPECT_LE(shownRepaints, 10) << "at most one per 100 ms";

    view.hide();
    const int hidden = view.repaints();
    feedForMs(300);
    EXPECT_EQ(view.repaints(), hidden) << "nothing painted while hidden";

    view.show();
    QApplication::processEvents();
    const int shownAgain = view.repaints();
    feedForMs(1000);
    EXPECT_GE(view.repaints() - shownAgain, 9);
    EXPECT_LE(view.repaints() - shownAgain, 10) << "a show does not turn the pace to every loop turn";
}

TEST(EchoView, FollowsTheNewestUnlessScrolledBackAndADoubleClickClears)
{
    kx::EchoView view;
    view.resize(270, 160);
    view.show();
    QScrollBar *bar = view.verticalScrollBar();
    view.appendBytes(QByteArray(4000, '\x11'));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_GT(bar->maximum(), 0);
    bar->setValue(3);
    view.appendBytes(QByteArray(500, '\x22'));
    EXPECT_EQ(bar->value(), 3) << "the user's place is kept";
    bar->setValue(bar->maximum());
    view.appendBytes(QByteArray(500, '\x33'));
    EXPECT_EQ(bar->value(), bar->maximum());

    QTest::mouseDClick(view.viewport(), Qt::LeftButton);
    EXPECT_TRUE(view.text().isEmpty());
    EXPECT_EQ(bar->maximum(), 0);
}

} // namespace
