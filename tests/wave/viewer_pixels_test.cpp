/*
 * Checks the traces, edges and numbers of the viewer by reading pixels from a grab of its view.
 * Each test writes a capture, runs a tick by hand and then grabs; positions are worked out in
 * twips as sample index times scale and turned into pixels by the rig's helpers. Scrolling or
 * clicking the value box wipes the view, so such steps come before the tick whose picture is
 * judged.
 */
#include "viewer_fixture.h"
#include "wave/trace_drawer.h"

#include <QCheckBox>
#include <QFile>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using kxtest::ViewerRig;
using kxtest::anyTrace;
using kxtest::isTrace;
using kxtest::pixel;
using kxtest::px;

namespace {

// Every combination of the four signals, and runs where nothing changes.
const QByteArray kKnown = QByteArray::fromHex("000f050a030c0906000008080f0f01020407");

// Bit r of a sample is the level of row r: 0x05 puts rows 0 and 2 high.
bool bit(char sample, size_t row) { return (quint8(sample) >> row) & 1; }

TEST(Traces, EachCellSitsOnItsLevelAndEdgesOnlyWhereALevelChanges)
{
    ViewerRig rig;
    rig.writeCapture(kKnown);
    rig.tick();
    const QImage shot = rig.grab();
    for (int i = 0; i < kKnown.size(); ++i) {
        for (size_t r = 0; r < kx::wave::kRows.size(); ++r) {
            const kx::wave::TraceRow &row = kx::wave::kRows[r];
            const bool high = bit(kKnown[i], r);
            // Mid-cell lies clear of the edges: for i = 2 it is 375, with edges possible at 300
            // and 450.
            const int mid = i * 150 + 75;
            SCOPED_TRACE(testing::Message() << "sample " << i + 1 << " row " << r);
            EXPECT_TRUE(isTrace(pixel(shot, mid, high ? row.highY : row.lowY)));
            EXPECT_FALSE(isTrace(pixel(shot, mid, high ? row.lowY : row.highY)));
            if (i == 0)
                continue;
            const bool changed = high != bit(kKnown[i - 1], r);
            // Halfway between the levels only an edge can be green; without one, the grid line at
            // the same x is seen.
            const QRgb edge = pixel(shot, i * 150, (row.highY + row.lowY) / 2);
            EXPECT_EQ(isTrace(edge), changed);
            if (!changed) {
                EXPECT_EQ(edge, kxtest::kGrid);
            }
        }
    }
}

// Sample 80 is made low while the last picture ended high. Had the old level been carried over, an
// edge would stand at x = 0.
TEST(Traces, TheFirstCellHasNoEdgeWhateverTheLastWindowEndedOn)
{
    ViewerRig rig;
    rig.writeCapture(QByteArray(200, '\x0F'));
    rig.tick();
    rig.bar()->setValue(80); // wipes; the next window starts low
    QByteArray lows(200, '\x0F');
    // Index 79 is sample 80, the first in the window, as the bar counts from 1.
    lows[79] = '\0';
    rig.writeCapture(lows);
    rig.tick();
    const QImage shot = rig.grab();
    EXPECT_FALSE(isTrace(pixel(shot, 0, 400)));
    EXPECT_TRUE(isTrace(pixel(shot, 150, 400))); // the edge up to sample 81
}

TEST(Traces, TheUpperFourBitsAreNeverDrawn)
{
    QByteArray noisy = kKnown;
    // Two of every three samples get all four upper bits. Indices 0, 3, 6 and 9 get only 0x10,
    // 0x80, 0x40 and 0x20, so each upper bit is also tried by itself.
    for (int i = 0; i < noisy.size(); ++i)
        noisy[i] = char(quint8(noisy[i]) | quint8(0x10 << (i % 4)) | (i % 3 ? 0xF0 : 0));
    ViewerRig clean, upper;
    clean.writeCapture(kKnown);
    upper.writeCapture(noisy);
    clean.tick();
    upper.tick();
    EXPECT_EQ(clean.grab(), upper.grab());
}

// Pixels of the value text printed in a cell's row, leaving out the cell's edges.
QRect textBand(int index, int scale, int textY)
{
    return QRect(px(index * scale) + 1, px(textY), px(scale) - 2, px(135));
}

struct ValueCase {
    const char *name;
    int scale;
    bool ticked;
    bool printed;
};
class ValueTexts : public ::testing::TestWithParam<ValueCase> {};

// The bands must lie clear of the traces too, or the cases without numbers would find green in
// them.
TEST_P(ValueTexts, ArePrintedOnlyAbove200WithTheBoxTicked)
{
    ViewerRig rig;
    rig.settings.waveSize = qint16(GetParam().scale);
    rig.viewer.drawBackground();
    if (GetParam().ticked)
        rig.clickShowValue();
    rig.writeCapture(kKnown);
    rig.tick();
    const QImage shot = rig.grab();
    for (int i = 0; i < kKnown.size(); ++i)
        for (const auto &row : kx::wave::kRows)
            EXPECT_EQ(anyTrace(shot, textBand(i, GetParam().scale, row.textY)), GetParam().printed)
                << "cell " << i << " text y " << row.textY;
}

INSTANTIATE_TEST_SUITE_P(Table, ValueTexts,
                         ::testing::Values(ValueCase{"At250Ticked", 250, true, true},
                                           ValueCase{"At250Unticked", 250, false, false},
                                           ValueCase{"At200Ticked", 200, true, false},
                                           ValueCase{"At600Ticked", 600, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// First and last trace-coloured columns in the area, -1 when there is none.
std::pair<int, int> inkColumns(const QImage &shot, const QRect &area)
{
    std::pair<int, int> cols{-1, -1};
    for (int x = area.left(); x <= area.right(); ++x)
        if (anyTrace(shot, QRect(x, area.top(), 1, area.height()))) {
            if (cols.first < 0)
                cols.first = x;
            cols.second = x;
        }
    return cols;
}

TEST(ValueTexts, SampleNumbersAreCentredFromTheirLength)
{
    ViewerRig rig;
    rig.settings.waveSize = 250;
    rig.clickShowValue();
    // Equal samples leave no vertical edges, so the ink found in the bands comes from the digits.
    rig.writeCapture(QByteArray(20, '\0'));
    rig.tick();
    const QImage shot = rig.grab();
    const int tckText = kx::wave::kRows[kx::wave::kTckRow].textY;
    // "1" at x = 85 in the first cell, "10" at x = 2295 in the tenth: both
    // start with the same glyph, so their ink starts at the same offset.
    const auto one = inkColumns(shot, textBand(0, 250, tckText));
    const auto ten = inkColumns(shot, textBand(9, 250, tckText));
    ASSERT_GE(one.first, 0);
    ASSERT_GE(ten.first, 0);
    EXPECT_EQ(ten.first - px(2295), one.first - px(85));
    EXPECT_GE(one.first - px(85), 0);
    EXPECT_LE(one.first - px(85), 2);
    EXPECT_GT(ten.second - ten.first, one.second - one.first); // two digits
}

// A file of `size` bytes whose last bytes are `tail`; the rest is a hole.
bool writeSparse(const QString &path, qint64 size, const QByteArray &tail)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.resize(size))
        return false;
    // With size 1000000000 and a tail of three bytes the write starts at offset 999999997, so the
    // tail holds samples N-2 to N.
    return f.seek(size - tail.size()) && f.write(tail) == tail.size();
}

// The first tick sets the bar's range from the file length, without which there would be no end to
// scroll to; the second draws the end. The last cell starts at 45 * 250 = 11250 and the view is
// 11355 wide, so only 105 twips of it show, and its pixel is taken at + 50, not + 200.
TEST(LongCaptureView, ABillionSamplesScrollToTheLastOnes)
{
    ViewerRig rig;
    const qint64 n = 1000000000;
    ASSERT_TRUE(writeSparse(rig.capture.path(), n, QByteArray("\x01\x00\x01", 3)));
    rig.settings.waveSize = 250;
    rig.clickShowValue();
    rig.tick();
    EXPECT_TRUE(rig.bar()->isEnabled());
    EXPECT_EQ(rig.bar()->maximum(), n - 45);
    rig.bar()->setValue(rig.bar()->maximum());
    rig.tick();
    const QImage shot = rig.grab();
    // Samples N-2, N-1 and N at indices 43, 44, 45: TMS high, low, high.
    EXPECT_TRUE(isTrace(pixel(shot, 43 * 250 + 200, 200)));
    EXPECT_TRUE(isTrace(pixel(shot, 44 * 250 + 200, 600)));
    EXPECT_TRUE(isTrace(pixel(shot, 45 * 250 + 50, 200)));
    // Ten-digit numbers start four characters left of their cell.
    const int tckText = kx::wave::kRows[kx::wave::kTckRow].textY;
    // The number is centred on the last cell: 11250 + 125 - 400 = 10975 for ten characters of 80
    // twips.
    EXPECT_TRUE(anyTrace(shot, QRect(px(10975), px(tckText), px(100), px(135))));
    EXPECT_EQ(rig.status.panelText(4), QStringLiteral("1000000000 个采样"));
}

} // namespace
