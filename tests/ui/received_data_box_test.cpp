#include "link/receive_path.h"
#include "ui/received_data_box.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(ReceivedDataBox, GathersEchoesAndPutsThemInWithinTheFlushInterval)
{
    QPlainTextEdit edit;
    kx::ReceivedDataBox box(&edit);
    box.appendEcho("AA ");
    box.appendEcho("05 ");
    EXPECT_EQ(edit.toPlainText(), "") << "not byte by byte";
    QTest::qWait(kx::ReceivedDataBox::kFlushMs * 3);
    EXPECT_EQ(edit.toPlainText(), "AA 05 ");
    edit.setEnabled(false);
    EXPECT_FALSE(box.echoEnabled());
}

TEST(ReceivedDataBox, KeepsOnlyTheNewestWholeBytesUpToTheCap)
{
    QPlainTextEdit edit;
    kx::ReceivedDataBox box(&edit);
    QByteArray batch(997, '\0');
    QString all;
    for (int round = 0; round < 120; ++round) {
        for (int i = 0; i < batch.size(); ++i)
            batch[i] = char((round * 31 + i) & 0xFF);
        const QString text = kx::ReceivePath::hexEcho(batch.constData(), batch.size());
        all += text;
        box.appendEcho(text);
        if (round % 7 == 0)
            box.flush();
    }
    const QString shown = box.text();
    EXPECT_LE(shown.size(), 64 * 1024);
    EXPECT_GT(shown.size(), 32 * 1024);
    EXPECT_TRUE(all.endsWith(shown)) << "the newest text, in order";
    EXPECT_EQ(shown.size() % 3, 0);
    EXPECT_EQ(shown[2], u' ') << "starts on a byte boundary";
}

TEST(ReceivedDataBox, TheNewestBytesStayInSight)
{
    QPlainTextEdit edit;
    edit.resize(270, 160);
    edit.show();
    kx::ReceivedDataBox box(&edit);
    QByteArray batch(4000, '\x5A');
    for (int i = 0; i < 10; ++i) {
        batch[batch.size() - 1] = char(i);
        box.appendEcho(kx::ReceivePath::hexEcho(batch.constData(), batch.size()));
        box.flush();
    }
    QApplication::processEvents();
    const int lastVisible = edit.cursorForPosition(edit.viewport()->rect().bottomRight() - QPoint(2, 2)).position();
    EXPECT_GE(lastVisible, edit.document()->characterCount() - 200);
}

} // namespace
