/*
 * Checks an action log bound to a text box from both sides: the text and line count it reports,
 * and the edits it makes to the box's document. The first test runs a table of small fill
 * functions against one log. The second listens to the document's change signal over thousands of
 * appends, so a rewrite of earlier text shows up even when the final text is right.
 */
#include "tap/action_log.h"

#include <QPlainTextEdit>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <functional>

namespace {

struct LogCase {
    const char *name;
    // Runs on a log that has just been cleared and leaves it in the state to compare.
    std::function<void(kx::ActionLog &)> fill;
    QString text;
    int lines;
};

class ActionLogTest : public ::testing::Test {
protected:
    QPlainTextEdit box;
    kx::ActionLog log{&box};
};

TEST_F(ActionLogTest, TextIsEveryLineFollowedByCrLf)
{
    const LogCase cases[] = {
        {"empty", [](kx::ActionLog &) {}, QString(), 0},
        {"one line", [](kx::ActionLog &l) { l.appendLine("[Keep Shift-DR]"); }, "[Keep Shift-DR]\r\n", 1},
        {"two lines", [](kx::ActionLog &l) { l.appendLine("A"); l.appendLine("B"); }, "A\r\nB\r\n", 2},
        {"an empty line is still a line",
         [](kx::ActionLog &l) { l.appendLine(""); l.appendLine("B"); }, "\r\nB\r\n", 2},
        {"many at once", [](kx::ActionLog &l) { l.appendLine("A"); l.appendLines({"B", "C"}); },
         "A\r\nB\r\nC\r\n", 3},
        {"none at once", [](kx::ActionLog &l) { l.appendLines({}); }, QString(), 0},
        {"cleared", [](kx::ActionLog &l) { l.appendLines({"A", "B"}); l.clear(); }, QString(), 0},
        {"after a clear", [](kx::ActionLog &l) { l.appendLine("A"); l.clear(); l.appendLine("B"); }, "B\r\n", 1},
    };
    for (const LogCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one log, so lines of the previous case would otherwise be counted in
        // this one.
        log.clear();
        c.fill(log);
        EXPECT_EQ(log.text(), c.text);
        EXPECT_EQ(log.lineCount(), c.lines);
    }
}

// The log grows for as long as the window is open: a line is added where the
// text ends and nothing before it is rewritten, and nothing piles up for undo.
TEST_F(ActionLogTest, AppendingOnlyInsertsAtTheEnd)
{
    QTextDocument *doc = box.document();
    int changes = 0;
    bool onlyAtEnd = true;
    int lengthBefore = 0;
    QObject::connect(doc, &QTextDocument::contentsChange, [&](int pos, int removed, int added) {
        // An empty document has a character count of 1, its closing paragraph break, so the first
        // insert is expected at position 0.
        ++changes;
        // The document's last paragraph break is where the new text goes.
        onlyAtEnd = onlyAtEnd && removed == 0 && pos == lengthBefore - 1 && added > 0;
    });
    constexpr int kSteps = 3000;
    for (int i = 0; i < kSteps; ++i) {
        // Taken before the append, because the slot compares against the length the document had
        // then.
        lengthBefore = doc->characterCount();
        log.appendLine(QStringLiteral("[Keep Pause-IR]"));
    }
    EXPECT_TRUE(onlyAtEnd);
    EXPECT_EQ(changes, kSteps);
    EXPECT_EQ(log.lineCount(), kSteps);
    EXPECT_FALSE(doc->isUndoRedoEnabled());

    changes = 0;
    lengthBefore = doc->characterCount();
    // A list has to arrive as one insertion: 500 lines, one change signal.
    log.appendLines(QStringList(500, QStringLiteral("[Enter Shift-IR]")));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(onlyAtEnd);
    EXPECT_EQ(log.lineCount(), kSteps + 500);

    log.clear();
    // Clearing must not switch the undo history back on.
    EXPECT_FALSE(doc->isUndoRedoEnabled());
}

} // namespace
