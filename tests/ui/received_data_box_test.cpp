#include "link/receive_path.h"
#include "ui/received_data_box.h"

#include <QPlainTextEdit>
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

} // namespace
