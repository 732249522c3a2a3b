/*
 * Checks the state diagram at three levels: the line and label tables, the widgets built from
 * them, and the pixels of a grabbed frame. The table tests treat the connectors as a graph and
 * search it for a path for each state change, so a line that is moved or restyled breaks a named
 * transition. The widget tests compare geometry in twips converted to pixels, with some slack for
 * fonts. The pixel tests sample along known lines, which ties what is painted back to the tables.
 */
#include "tap_panel_fixture.h"

#include "tap/tap_layout.h"
#include "tap/tap_table.h"

#include <QImage>

#include <numeric>
#include <string>

namespace {

using kxtest::TapPanelTest;
using namespace kx::tap;

// Expected end points are in drawing order, so swapping the two ends of a line counts as a
// difference even though it would look the same.
struct LineRow {
    const char *name;
    int x1, y1, x2, y2;
    bool dotted;
};

// Short names keep the table below readable: S is solid and D is dotted.
constexpr bool S = false;
constexpr bool D = true;

// The drawing as it has always looked, twips from the frame's corner.
const LineRow kLines[] = {
    {"Line1", 840, 570, 840, 900, D},     {"Line2", 1440, 960, 1680, 960, S},
    {"Line3", 2970, 960, 3210, 960, S},   {"Line4", 4560, 990, 4710, 990, S},
    {"Line5", 4710, 990, 4710, 480, S},   {"Line6", 1710, 480, 4710, 480, S},
    {"Line7", 2070, 1050, 2070, 1350, D}, {"Line8", 2070, 1470, 2070, 1710, D},
    {"Line9", 1680, 1410, 1530, 1410, S}, {"Line10", 1530, 1410, 1530, 2220, S},
    {"Line11", 1680, 2220, 1530, 2220, S}, {"Line12", 2070, 1860, 2070, 2160, S},
    {"Line13", 2430, 2220, 2670, 2220, S}, {"Line14", 2670, 2220, 2670, 3480, S},
    {"Line15", 2550, 3480, 2670, 3480, S}, {"Line16", 2070, 2280, 2070, 2580, D},
    {"Line17", 2070, 2700, 2070, 2970, S}, {"Line18", 1680, 3060, 1440, 3060, D},
    {"Line19", 1440, 3060, 1440, 1770, D}, {"Line20", 1680, 1770, 1440, 1770, D},
    {"Line21", 2070, 3090, 2070, 3390, S}, {"Line22", 1560, 960, 1020, 1500, S},
    {"Line23", 2070, 3540, 1950, 3660, S}, {"Line24", 1020, 1500, 1020, 3660, S},
    {"Line25", 1020, 3660, 3510, 3660, S}, {"Line26", 840, 1050, 840, 3840, D},
    {"Line27", 840, 3810, 3780, 3810, D}, {"Line28", 2220, 3540, 2220, 3810, D},
    {"Line29", 3630, 3540, 3510, 3660, S}, {"Line30", 3780, 3540, 3780, 3810, D},
    {"Line31", 3600, 1470, 3600, 1710, D}, {"Line32", 3600, 1050, 3600, 1350, D},
    {"Line33", 3600, 1860, 3600, 2130, S}, {"Line34", 3600, 2280, 3600, 2610, D},
    {"Line35", 3600, 2700, 3600, 3000, S}, {"Line36", 3600, 3120, 3600, 3390, S},
    {"Line37", 3210, 2220, 3060, 2220, S}, {"Line38", 3060, 1380, 3060, 2220, S},
    {"Line39", 3210, 1380, 3060, 1380, S}, {"Line40", 3180, 1770, 2940, 1770, D},
    {"Line41", 2940, 3060, 2940, 1770, D}, {"Line42", 3180, 3060, 2940, 3060, D},
    {"Line43", 4140, 3480, 4260, 3480, S}, {"Line44", 4260, 2220, 4260, 3480, S},
    {"Line45", 4020, 2220, 4260, 2220, S},
};

TEST(TapDiagram, ConnectorLinesHaveTheirEndPointsAndStyles)
{
    // Stops the test on a mismatch, because the loop uses one index for both tables and could run
    // past the end of the shorter one.
    ASSERT_EQ(std::size(kLines), kConnectorLines.size());
    int dotted = 0;
    for (std::size_t i = 0; i < kConnectorLines.size(); ++i) {
        const ConnectorLine &got = kConnectorLines[i];
        const LineRow &want = kLines[i];
        SCOPED_TRACE(want.name);
        EXPECT_STREQ(got.name, want.name);
        EXPECT_EQ(got.x1, want.x1);
        EXPECT_EQ(got.y1, want.y1);
        EXPECT_EQ(got.x2, want.x2);
        EXPECT_EQ(got.y2, want.y2);
        EXPECT_EQ(got.dotted, want.dotted);
        dotted += got.dotted ? 1 : 0;
    }
    // 17 dotted and 28 solid make up the 45 rows above.
    EXPECT_EQ(dotted, 17);
    EXPECT_EQ(static_cast<int>(kConnectorLines.size()) - dotted, 28);
}

// Connectors are read off the line table: segments of one style join where
// an end of one lies on another, and a segment serves a label when one of its
// ends lies in the label's box or just beside it.
constexpr int kBesideTwips = 90;

bool onSegment(int px, int py, const ConnectorLine &l)
{
    // A zero cross product puts the point on the infinite line, and the range checks then confine
    // it to the segment, ends included. Line23 ends at (1950, 3660); against Line25, from (1020,
    // 3660) to (3510, 3660), the product is 2490 * 0 - 0 * 930 = 0 and 1020 <= 1950 <= 3510, so it
    // lies on it.
    const long long cross = 1LL * (l.x2 - l.x1) * (py - l.y1) - 1LL * (l.y2 - l.y1) * (px - l.x1);
    return cross == 0 && px >= std::min(l.x1, l.x2) && px <= std::max(l.x1, l.x2)
        && py >= std::min(l.y1, l.y2) && py <= std::max(l.y1, l.y2);
}

// Tries the ends of both lines, since in a T-junction only one of the two has an end on the other.
// Lines that merely cross in their middles are not joined.
bool joined(const ConnectorLine &a, const ConnectorLine &b)
{
    return onSegment(a.x1, a.y1, b) || onSegment(a.x2, a.y2, b) || onSegment(b.x1, b.y1, a)
        || onSegment(b.x2, b.y2, a);
}

// Widens the label's box by the margin on all four sides, with the border itself counted as near.
// The state must be a valid index into the label table.
bool nearLabel(int x, int y, int state)
{
    const kx::TwipRect &r = kLabelPlaces[static_cast<std::size_t>(state)];
    return x >= r.left - kBesideTwips && x <= r.left + r.width + kBesideTwips && y >= r.top - kBesideTwips
        && y <= r.top + r.height + kBesideTwips;
}

// Either end will do, so the direction in which a line was drawn plays no part.
bool servesLabel(const ConnectorLine &l, int state)
{
    return nearLabel(l.x1, l.y1, state) || nearLabel(l.x2, l.y2, state);
}

// Lines of one style reachable from the label `from`, as a set of indices.
std::vector<bool> reachable(int from, bool dotted)
{
    const std::size_t n = kConnectorLines.size();
    std::vector<bool> hit(n, false);
    std::vector<std::size_t> todo;
    // Seeds the search with the lines that touch the starting label; with none, the result stays
    // all false.
    for (std::size_t i = 0; i < n; ++i)
        if (kConnectorLines[i].dotted == dotted && servesLabel(kConnectorLines[i], from)) {
            hit[i] = true;
            todo.push_back(i);
        }
    // Spreads from line to line until no new one is found. A line is marked before it is queued,
    // so it is queued once at most and closed loops of lines still end.
    while (!todo.empty()) {
        const std::size_t i = todo.back();
        todo.pop_back();
        for (std::size_t j = 0; j < n; ++j)
            if (!hit[j] && kConnectorLines[j].dotted == dotted && joined(kConnectorLines[i], kConnectorLines[j])) {
                hit[j] = true;
                todo.push_back(j);
            }
    }
    return hit;
}

// Looks for a chain of lines in the right style from each state to its successor. The chain may
// have several segments, as with a connector that turns corners.
TEST(TapDiagram, EveryTransitionBetweenTwoStatesHasItsConnector)
{
    int solid = 0;
    int dotted = 0;
    for (int s = 0; s < kStateCount; ++s) {
        for (bool tms : {false, true}) {
            const int next = transition(s, tms).next;
            // A state that keeps itself has no connector to look for.
            if (next == s)
                continue;
            SCOPED_TRACE(std::string(kTapTable[static_cast<std::size_t>(s)].name) + " to "
                         + kTapTable[static_cast<std::size_t>(next)].name);
            // Dotted lines stand for TMS 0 and solid ones for TMS 1, hence the negation.
            const std::vector<bool> hit = reachable(s, !tms);
            bool arrives = false;
            for (std::size_t i = 0; i < hit.size(); ++i)
                arrives = arrives || (hit[i] && servesLabel(kConnectorLines[i], next));
            // The chain arrives when one of the reached lines also has an end at the successor's
            // label.
            EXPECT_TRUE(arrives);
            (tms ? solid : dotted) += 1;
        }
    }
    // The 16 states of the TAP controller have 32 moves, of which 6 stay put: one on TMS 1
    // (Test-Logic-Reset) and five on TMS 0. That leaves 16 - 1 = 15 solid and 16 - 5 = 11 dotted.
    EXPECT_EQ(solid, 15);
    EXPECT_EQ(dotted, 11);
}

// A line with both ends at one label would connect nothing, so the label margin must stay small
// enough to tell the two ends of even a short line apart.
TEST(TapDiagram, NoLineStartsAndEndsAtTheSameLabel)
{
    for (const ConnectorLine &l : kConnectorLines)
        for (int s = 0; s < kStateCount; ++s)
            EXPECT_FALSE(nearLabel(l.x1, l.y1, s) && nearLabel(l.x2, l.y2, s))
                << l.name << " at " << kTapTable[static_cast<std::size_t>(s)].name;
}

TEST_F(TapPanelTest, LabelsStandInTheirPlacesWithCentredCaptions)
{
    for (int s = 0; s < kStateCount; ++s) {
        const StateRow &row = kTapTable[static_cast<std::size_t>(s)];
        SCOPED_TRACE(row.labelName);
        const QLabel *l = label(row.labelName);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->parentWidget(), frame);
        EXPECT_EQ(l->text(), QString::fromLatin1(row.name));
        EXPECT_EQ(l->alignment(), Qt::AlignCenter);
        const kx::TwipRect &place = kLabelPlaces[static_cast<std::size_t>(s)];
        // The box follows from the caption at 90 twips a character, so an 8-character name such as
        // Shift-DR is 720 wide.
        EXPECT_EQ(place.width, 90 * static_cast<int>(std::strlen(row.name)));
        EXPECT_EQ(place.height, 180);
        const QRect want = kx::twipRect(place);
        // A font that needs more room grows the box about the same centre.
        EXPECT_GE(l->width(), want.width());
        EXPECT_GE(l->height(), want.height());
        // One pixel of slack covers the rounding when a box grows by an odd amount.
        EXPECT_LE(std::abs(l->geometry().center().x() - want.center().x()), 1);
        EXPECT_LE(std::abs(l->geometry().center().y() - want.center().y()), 1);
        // Where the text fits the planned width, the label has to match the table exactly; the
        // same goes for the height below.
        if (l->sizeHint().width() <= want.width()) {
            EXPECT_EQ(l->x(), want.x());
            EXPECT_EQ(l->width(), want.width());
        }
        if (l->sizeHint().height() <= want.height()) {
            EXPECT_EQ(l->y(), want.y());
            EXPECT_EQ(l->height(), want.height());
        }
        // Whatever the font, the caption must not be cut off.
        EXPECT_GE(l->width(), l->sizeHint().width());
        EXPECT_GE(l->height(), l->sizeHint().height());
    }
}

// The inner loop starts at a + 1, so each pair is compared once and no label is compared with
// itself. This guards against boxes that grow into each other with a larger font.
TEST_F(TapPanelTest, LabelsDoNotOverlap)
{
    for (int a = 0; a < kStateCount; ++a)
        for (int b = a + 1; b < kStateCount; ++b)
            EXPECT_FALSE(label(kTapTable[static_cast<std::size_t>(a)].labelName)
                             ->geometry()
                             .intersects(label(kTapTable[static_cast<std::size_t>(b)].labelName)->geometry()))
                << kTapTable[static_cast<std::size_t>(a)].name << " / " << kTapTable[static_cast<std::size_t>(b)].name;
}

TEST_F(TapPanelTest, ButtonsStackAtTheLowerLeft)
{
    struct ButtonRow {
        const char *name;
        QString caption;
        int top;
    };
    // The tops are 300 twips apart and the buttons 285 high, which leaves a gap of 15 between
    // them.
    const ButtonRow rows[] = {
        {"cmdResetTAP", QStringLiteral("RESET"), 2940},
        {"cmdTMSHigh", QStringLiteral("\u201C1\u201D"), 3240},
        {"cmdTMSLow", QStringLiteral("\u201C0\u201D"), 3540},
    };
    for (const ButtonRow &r : rows) {
        SCOPED_TRACE(r.name);
        const auto *b = frame->findChild<QPushButton *>(QString::fromLatin1(r.name));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), r.caption);
        EXPECT_EQ(b->geometry(), kx::twipRect({90, r.top, 675, 285}));
    }
}

// Splits at half brightness, so slightly blended pixels still count as ink or as background. The
// point must lie inside the image.
bool dark(const QImage &img, QPoint p) { return qGray(img.pixel(p)) < 128; }

// Pixels along a vertical line from y0 to y1 (twips) at x (twips).
std::vector<bool> column(const QImage &img, int x, int y0, int y1)
{
    // Walks device pixels, not twips, so that each pixel in the range is read once, with both ends
    // included.
    std::vector<bool> px;
    for (int y = kx::tw(y0); y <= kx::tw(y1); ++y)
        px.push_back(dark(img, QPoint(kx::tw(x), y)));
    return px;
}

TEST_F(TapPanelTest, GrabShowsDottedLinesDottedAndSolidLinesSolid)
{
    const QImage img = frame->grab().toImage();
    // Line26, dotted, down the left side, away from labels and crossings.
    const std::vector<bool> dots = column(img, 840, 1110, 3600);
    const int on = static_cast<int>(std::count(dots.begin(), dots.end(), true));
    // The share of dark pixels is kept between a fifth and four fifths, which rules out a missing
    // line and a solid one without fixing the exact dot pattern.
    EXPECT_GT(on, static_cast<int>(dots.size()) / 5);
    EXPECT_LT(on, static_cast<int>(dots.size()) * 4 / 5);
    int run = 0;
    int longest = 0;
    for (bool d : dots) {
        // A light pixel restarts the count, so the longest unbroken stretch of ink is what
        // remains.
        run = d ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // The share alone would also accept long dashes; a run of two pixels at most makes them dots.
    EXPECT_LE(longest, 2);
    // Line24, solid, beside it.
    const std::vector<bool> solid = column(img, 1020, 1560, 3600);
    // One light pixel anywhere along the stretch would mean a break in the line.
    EXPECT_EQ(std::count(solid.begin(), solid.end(), false), 0);
    // Between the two, nothing is drawn.
    const std::vector<bool> gap = column(img, 930, 1560, 3600);
    // 930 lies midway between the columns at 840 and 1020, so ink here would mean that a line is
    // too thick or misplaced.
    EXPECT_EQ(std::count(gap.begin(), gap.end(), true), 0);
}

TEST_F(TapPanelTest, GrabShowsEveryLineWhereTheTableSaysAndOnePixelWide)
{
    const QImage img = frame->grab().toImage();
    for (const ConnectorLine &l : kConnectorLines) {
        SCOPED_TRACE(l.name);
        const QPoint a = kx::twipPoint(l.x1, l.y1);
        const QPoint b = kx::twipPoint(l.x2, l.y2);
        int drawn = 0;
        // Around the middle, where no label or crossing line is near.
        for (int k = -2; k <= 2; ++k) {
            // Samples at 0.4, 0.45, 0.5, 0.55 and 0.6 of the way along the line.
            const double t = 0.5 + k / 20.0;
            const QPoint p(qRound(a.x() + t * (b.x() - a.x())), qRound(a.y() + t * (b.y() - a.y())));
            drawn += dark(img, p) ? 1 : 0;
        }
        // One hit is enough, because samples on a dotted line may fall into its gaps.
        EXPECT_GE(drawn, 1);
        // Slanted lines are left out: a pixel beside one point of such a line can belong to the
        // line itself.
        if (a.x() == b.x() || a.y() == b.y()) {
            // One pixel wide: the pixels either side stay blank (off the
            // middle, where Line40 crosses Line38).
            const QPoint mid = a + (b - a) * 0.4;
            // Steps sideways, at right angles to the line.
            const QPoint side = a.x() == b.x() ? QPoint(1, 0) : QPoint(0, 1);
            EXPECT_FALSE(dark(img, mid + side));
            EXPECT_FALSE(dark(img, mid - side));
        }
    }
}

TEST_F(TapPanelTest, OnlyTestLogicResetIsDrawnRedAtStart)
{
    const QImage img = frame->grab().toImage();
    for (int s = 0; s < kStateCount; ++s) {
        const QRect box = kx::twipRect(kLabelPlaces[static_cast<std::size_t>(s)]);
        bool red = false;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // Wide limits for red let through text edges that are blended with the background,
                // while black and grey fail on the red limit or the other two.
                red = red || (c.red() > 180 && c.green() < 80 && c.blue() < 80);
            }
        // Compares both ways: the starting state must show red and each other state must show
        // none.
        EXPECT_EQ(red, s == TestLogicReset) << kTapTable[static_cast<std::size_t>(s)].name;
    }
}

} // namespace
