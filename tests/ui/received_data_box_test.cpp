/*
 * Runs the box against a real text widget and compares what the widget shows with what box.text()
 * holds. The two part while the widget is hidden, and echoes that still wait for a flush are not
 * in the widget yet. Every test makes its own widget and box, so no text carries over.
 */
#include "link/receive_path.h"
#include "ui/received_data_box.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(ReceivedDataBox, AHiddenBoxTakesItsTextWhenItShowsAgain)
{
    QPlainTextEdit edit;
    edit.show();
    kx::ReceivedDataBox box(&edit);
    box.appendEcho("AA ");
    box.flush();
    edit.hide();
    box.appendEcho("05 ");
    box.flush();
    EXPECT_EQ(edit.toPlainText(), "AA ") << "nothing is laid out while hidden";
    EXPECT_EQ(box.text(), "AA 05 ");
    edit.show();
    QTest::qWait(20);
    EXPECT_EQ(edit.toPlainText(), "AA 05 ");

    // Far more than the box keeps arrives while it is hidden.
    edit.hide();
    // At three characters a byte this echo is 120 000 characters long, so the oldest have to go.
    const QByteArray many(40000, '\x11');
    box.appendEcho(kx::ReceivePath::hexEcho(many.constData(), many.size()));
    edit.show();
    QTest::qWait(20);
    const QString shown = edit.toPlainText().remove(u'\n');
    EXPECT_LE(shown.size(), kx::ReceivedDataBox::kMaxChars);
    EXPECT_GT(shown.size(), kx::ReceivedDataBox::kMaxChars - 200) << "a line less at most";
    EXPECT_TRUE(shown.startsWith("11 11 "));
}

TEST(ReceivedDataBox, GathersEchoesAndPutsThemInWithinTheFlushInterval)
{
    QPlainTextEdit edit;
    edit.show();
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
    edit.show();
    kx::ReceivedDataBox box(&edit);
    QByteArray batch(997, '\0');
    // 120 rounds of 997 bytes make 358 920 characters, more than five times the cap.
    QString all;
    for (int round = 0; round < 120; ++round) {
        // The pattern starts 31 further on in each round, so a batch lost or out of order would
        // not match the end of all.
        for (int i = 0; i < batch.size(); ++i)
            batch[i] = char((round * 31 + i) & 0xFF);
        const QString text = kx::ReceivePath::hexEcho(batch.constData(), batch.size());
        all += text;
        box.appendEcho(text);
        // Up to seven batches, 20 937 characters, gather between flushes. Round 119 is a multiple
        // of 7, so the last batch is flushed too.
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
    // The text position two pixels in from the bottom right corner; 200 characters are about 66
    // bytes of slack.
    const int lastVisible = edit.cursorForPosition(edit.viewport()->rect().bottomRight() - QPoint(2, 2)).position();
    EXPECT_GE(lastVisible, edit.document()->characterCount() - 200);
}

} // namespace
