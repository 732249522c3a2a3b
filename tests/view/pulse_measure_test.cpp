/*
 * Checks pulse measurement and edge snapping against a small synthetic clock whose edges can be
 * worked out by hand. Both tests read the same 80 samples through a BufferReader; one looks up the
 * pulse around a sample and formats it as text, the other asks for the closest edge within a
 * radius. Runs that touch either end of the capture count as cut off, so they carry a minimum
 * width and no period.
 */
#include "view/pulse_measure.h"

#include <gtest/gtest.h>

using namespace kx::view;

namespace {

constexpr std::uint8_t kTck = 0x08;

// TCK low for 3 samples, high for 5, ten times; TMS (bit 0) high from 40 on.
QByteArray clock()
{
    QByteArray data;
    // Cycle i is low from 8i to 8i+2 and high from 8i+3 to 8i+7, so TCK rises at 3, 11, 19 and
    // falls at 8, 16, 24.
    for (int i = 0; i < 10; ++i)
        data += QByteArray(3, '\0') + QByteArray(5, '\x08');
    for (int i = 40; i < data.size(); ++i)
        data[i] = static_cast<char>(data[i] | 0x01);
    return data;
}

TEST(PulseMeasure, WidthPeriodAndFrequencyAgainstTheClockDrawnByHand)
{
    const QByteArray data = clock();
    const BufferReader reader(data);
    TimeBase time;
    time.rateHz = 10e6; // 100 ns a sample
    struct Case {
        std::int64_t sample;
        std::uint8_t bit;
        // The end is exclusive: 11 to 16 is five samples, 11 through 15.
        std::int64_t start, end;
        bool high;
        std::optional<std::int64_t> period;
        const char *text;
    };
    const Case cases[] = {
        {13, kTck, 11, 16, true, 8, "TCK 高 5 样本 (500 ns)  周期 8 样本 (800 ns)  1.25 MHz"},
        {17, kTck, 16, 19, false, 8, "TCK 低 3 样本 (300 ns)  周期 8 样本 (800 ns)  1.25 MHz"},
        {1, kTck, 0, 3, false, std::nullopt, "TCK 低 ≥ 3 样本 (300 ns)"},       // the capture begins inside it
        {79, kTck, 75, 80, true, std::nullopt, "TCK 高 ≥ 5 样本 (500 ns)"},     // and ends inside this one
        {50, 0x01, 40, 80, true, std::nullopt, "TMS 高 ≥ 40 样本 (4.0 µs)"},
    };
    for (const Case &c : cases) {
        const auto p = pulseAt(reader, data.size(), c.sample, c.bit);
        ASSERT_TRUE(p) << c.sample;
        EXPECT_EQ(p->start, c.start) << c.sample;
        EXPECT_EQ(p->end, c.end) << c.sample;
        EXPECT_EQ(p->high, c.high);
        EXPECT_EQ(p->period(), c.period) << c.sample;
        EXPECT_EQ(pulseText(c.bit == kTck ? QStringLiteral("TCK") : QStringLiteral("TMS"), *p, time).toStdString(), c.text);
    }
    // Without a rate, samples only; a short reach says "at least".
    const auto p = pulseAt(reader, data.size(), 13, kTck);
    EXPECT_EQ(pulseText(QStringLiteral("TCK"), *p, TimeBase{}), QStringLiteral("TCK 高 5 样本  周期 8 样本"));
    // A reach of 4 takes four samples either side of 50 plus 50 itself, although the run is
    // longer.
    const auto near = pulseAt(reader, data.size(), 50, 0x01, 4);
    ASSERT_TRUE(near);
    EXPECT_EQ(near->width(), 9); // 46 to 54
    // The samples run from 0 to 79, so 80 is already past the end.
    EXPECT_FALSE(pulseAt(reader, data.size(), 80, kTck));
}

TEST(PulseMeasure, MarkersSnapToTheNearestEdgeWithinReach)
{
    const QByteArray data = clock();
    const BufferReader reader(data);
    struct Case {
        std::int64_t sample, radius;
        std::optional<std::int64_t> edge;
    };
    // Sample 13 lies 2 from the edge at 11 and 3 from 16, so radius 3 still picks 11 and radius 1
    // finds none. From 79 the answer is 75: the capture's end at 80 is no edge.
    const Case cases[] = {
        {12, 2, 11}, {14, 2, 16}, {13, 2, 11}, {13, 3, 11}, {15, 1, 16}, {13, 1, std::nullopt}, {0, 3, 3}, {79, 10, 75},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nearestEdge(reader, data.size(), c.sample, kTck, c.radius), c.edge) << c.sample << " " << c.radius;
    EXPECT_EQ(frequencyText(416666.667), QStringLiteral("416.667 kHz"));
    EXPECT_EQ(frequencyText(0.5), QStringLiteral("0.5 Hz"));
}

} // namespace
