#include "wave/draw_list.h"

#include <gtest/gtest.h>

namespace {

using kx::wave::DrawList;

void drawWindow(DrawList &l, int level)
{
    l.line(0, level, 150, level, 0x00FF00);
    l.text(35, 400, QStringLiteral("1"));
}

// Repeating the list that was laid last changes no pixel, so it is skipped;
// anything else, even a list laid earlier, is laid again.
TEST(DrawList, SkipsOnlyARepeatOfTheListLaidLast)
{
    DrawList l;
    drawWindow(l, 200);
    EXPECT_EQ(l.take().size(), 2u);
    drawWindow(l, 200);
    EXPECT_TRUE(l.take().empty());
    drawWindow(l, 600);
    EXPECT_EQ(l.take().size(), 2u);
    drawWindow(l, 200);
    EXPECT_EQ(l.take().size(), 2u);
    l.forgetLaid();
    drawWindow(l, 200);
    EXPECT_EQ(l.take().size(), 2u);
    l.clear();
    drawWindow(l, 200);
    EXPECT_EQ(l.take().size(), 3u);
    EXPECT_TRUE(l.take().empty()); // nothing new drawn
}

} // namespace
