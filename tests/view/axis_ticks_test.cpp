#include "view/axis_ticks.h"

#include "core/origin_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace kx::view;

namespace {

TEST(AxisTicks, StepIsTheSmallestRoundNumberThatLeavesRoomForLabels)
{
    struct Case {
        double spp, spacing;
        std::int64_t step;
    };
    const Case cases[] = {
        {1.0 / 64, 80, 2},   // 64 px per sample: every other sample
        {1.0 / 64, 40, 1},
        {1.0 / 100, 80, 1},  // never below one sample
        {1, 80, 100},
        {1, 100, 100},
        {1, 101, 200},
        {3, 80, 500},
        {1e6, 80, 100000000},
        {1e9 / 1500, 120, 100000000},
        {7e15, 100, 1000000000000000000LL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tickStep(c.spp, c.spacing), c.step) << "spp " << c.spp << " spacing " << c.spacing;
}

TEST(AxisTicks, TicksSitOnSampleCentresWithinTheViewAndTheCapture)
{
    const Viewport v{0, 0.1, 100}; // samples 0..10 visible, 10 px each
    const auto ticks = ticksFor(v, 2, 7);
    ASSERT_EQ(ticks.size(), 3u); // 2, 4, 6: none past the last sample
    EXPECT_EQ(ticks[0].number, 2);
    EXPECT_DOUBLE_EQ(ticks[0].x, 15); // sample 2 is offset 1, centre 1.5
    EXPECT_EQ(ticks[2].number, 6);

    const Viewport far{1e9 - 1e6, 1000, 1000};
    const auto big = ticksFor(far, tickStep(far.samplesPerPixel, 100), 1000000000);
    ASSERT_FALSE(big.empty());
    EXPECT_EQ(big.back().number, 1000000000);
    for (const Tick &t : big) {
        EXPECT_EQ(t.number % 100000, 0);
        EXPECT_GE(t.x, -1000);
        EXPECT_LE(t.x, 1001);
    }
    EXPECT_TRUE(ticksFor(v, 2, 0).empty());
}

TEST(AxisTicks, NumbersAndTimesReadWell)
{
    EXPECT_EQ(sampleNumberText(1), "1");
    EXPECT_EQ(sampleNumberText(1000), "1 000");
    EXPECT_EQ(sampleNumberText(1234567890), "1 234 567 890");
    struct Case {
        double seconds, resolution;
        const char *text;
    };
    const Case cases[] = {
        {0, 1e-6, "0 µs"}, {1.5e-6, 1e-7, "1.5 µs"}, {2.5, 0.5, "2.5 s"},
        {0.001234, 1e-6, "1.234 ms"}, {3e-9, 1e-9, "3 ns"}, {120, 10, "120 s"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(timeText(c.seconds, c.resolution).toStdString(), c.text) << c.seconds;
    EXPECT_EQ(exactDecimal(1875, -1), "187.5");
    EXPECT_EQ(exactDecimal(-5, -3), "-0.005");
    EXPECT_EQ(exactDecimal(0, -1), "0.0");
    EXPECT_EQ(exactDecimal(12, 2), "1200");
    EXPECT_EQ(exactDecimal(0, 2), "0");
}

double charsWide(const QString &text, double px) { return text.size() * px; }

std::vector<std::string> timeLabels(const AxisPlan &plan)
{
    std::vector<std::string> out;
    for (const AxisLabel &t : plan.ticks)
        out.push_back(t.timeText.toStdString());
    return out;
}

TEST(AxisPlan, RoundTimesReadExactlyInOneUnit)
{
    struct Case {
        double rate;
        Viewport view;
        std::int64_t length;
        double charPx, gap;
        std::vector<std::string> labels;
    };
    using L = std::vector<std::string>;
    const Case cases[] = {
        // 1 MHz, the first millisecond on 1000 px: 100 µs steps read in ms.
        {1e6, {0, 1, 1000}, 1000, 7, 18,
         L{"0.0 ms", "0.1 ms", "0.2 ms", "0.3 ms", "0.4 ms", "0.5 ms", "0.6 ms", "0.7 ms", "0.8 ms", "0.9 ms"}},
        // 8 Hz: whole seconds, never the 1.25 s of a sample-number step.
        {8, {0, 0.1, 400}, 40, 7, 18, L{"0 s", "1 s", "2 s", "3 s", "4 s"}},
        // Half-second ticks keep their half.
        {2, {370, 0.05, 200}, 1000, 2, 0,
         L{"185.0 s", "185.5 s", "186.0 s", "186.5 s", "187.0 s", "187.5 s", "188.0 s", "188.5 s", "189.0 s",
           "189.5 s"}},
        // A span over a second stays in seconds, past "1000 ms".
        {1e3, {0, 1500.0 / 600, 600}, 1600, 7, 18,
         L{"0.0 s", "0.2 s", "0.4 s", "0.6 s", "0.8 s", "1.0 s", "1.2 s", "1.4 s"}},
        // 100 MHz at 64 px a sample: nanoseconds, one tick per sample.
        {1e8, {0, 1.0 / 64, 640}, 100, 7, 18,
         L{"0 ns", "10 ns", "20 ns", "30 ns", "40 ns", "50 ns", "60 ns", "70 ns", "80 ns", "90 ns"}},
    };
    for (const Case &c : cases) {
        TimeBase time;
        time.rateHz = c.rate;
        const AxisPlan plan = axisPlan(c.view, c.length, time, [&](const QString &t) { return charsWide(t, c.charPx); }, c.gap);
        EXPECT_TRUE(plan.byTime);
        EXPECT_EQ(timeLabels(plan), c.labels) << "rate " << c.rate;
    }
}

TEST(AxisPlan, TicksSitOnTheirSamplesAndLabelsNeverCrowd)
{
    // Many zooms and places at awkward rates: each tick's sample number and
    // place agree with its time, and neighbours leave room for their labels.
    for (const double rate : {3.0, 12e6, 24e6, 48e6, 1e9}) {
        for (const double spp : {1.0 / 64, 0.37, 1.0, 13.0, 4096.0, 1e6}) {
            for (const double left : {0.0, 12345.6, 9.9e8}) {
                const Viewport v = clamped({left, spp, 1200}, 1000000000);
                TimeBase time;
                time.rateHz = rate;
                const AxisPlan plan = axisPlan(v, 1000000000, time, [](const QString &t) { return charsWide(t, 7); }, 18);
                for (std::size_t i = 0; i < plan.ticks.size(); ++i) {
                    const AxisLabel &t = plan.ticks[i];
                    const QString unitName = QString::fromUtf8(plan.unit.name);
                    ASSERT_TRUE(t.timeText.endsWith(QLatin1Char(' ') + unitName)) << t.timeText.toStdString();
                    const double seconds = t.timeText.chopped(unitName.size() + 1).toDouble() * std::pow(10.0, plan.unit.exponent);
                    const double at = seconds * rate; // where that time begins, in samples
                    EXPECT_NEAR(t.x, v.sampleToX(at + 0.5), 1e-3 * std::max(1.0, 1 / spp));
                    EXPECT_EQ(t.number, static_cast<std::int64_t>(std::floor(at + 1e-6)) + 1);
                    if (i > 0) {
                        EXPECT_GE(t.x - plan.ticks[i - 1].x, 7 * std::max(t.timeText.size(), t.sampleText.size()) + 18 - 1e-6)
                            << "rate " << rate << " spp " << spp;
                    }
                }
                EXPECT_FALSE(plan.ticks.empty()) << "rate " << rate << " spp " << spp << " left " << left;
            }
        }
    }
}

TEST(AxisPlan, WithoutARateTicksAreRoundSampleNumbers)
{
    const Viewport v{0, 1, 1000};
    const AxisPlan plain = axisPlan(v, 1000, TimeBase{}, [](const QString &t) { return charsWide(t, 7); }, 18);
    EXPECT_FALSE(plain.byTime);
    ASSERT_FALSE(plain.ticks.empty());
    for (const AxisLabel &t : plain.ticks) {
        EXPECT_EQ(t.number % 100, 0);
        EXPECT_TRUE(t.timeText.isEmpty());
    }
}

// A capture reduced to its changes: bursts of one-sample runs around idle
// stretches of very different lengths, as a debugger at rest leaves them.
std::shared_ptr<const kx::OriginMap> reducedRuns(std::vector<std::int64_t> &runs)
{
    runs.clear();
    for (const std::int64_t idle : {1000000, 37, 250000, 5}) {
        for (int i = 0; i < 200; ++i)
            runs.push_back(1);
        runs.push_back(idle);
    }
    QByteArray bytes;
    for (const std::int64_t r : runs)
        kx::RunsEncoder::appendVarint(bytes, static_cast<quint64>(r));
    auto map = std::make_shared<kx::OriginMap>();
    EXPECT_TRUE(map->parse(bytes, static_cast<qint64>(runs.size())));
    return map;
}

std::vector<std::string> sampleLabels(const AxisPlan &plan)
{
    std::vector<std::string> out;
    for (const AxisLabel &t : plan.ticks)
        out.push_back(t.sampleText.toStdString());
    return out;
}

TEST(AxisPlan, AReducedCaptureIsLabelledWithItsOriginalNumbersAndTimes)
{
    std::vector<std::int64_t> runs;
    const auto map = reducedRuns(runs);
    const auto length = static_cast<std::int64_t>(runs.size());
    const auto width = [](const QString &t) { return charsWide(t, 7); };
    using L = std::vector<std::string>;
    // Numbers where no rate is known: the bursts either side of the long
    // idle run (kept samples 150-199 and 201-349, 4 px each) go by the
    // numbers their samples were taken at, on the step a plain axis would
    // take; the idle run's one column by a round number inside it.
    TimeBase numbers;
    numbers.origins = map;
    numbers.originOf = [map](std::int64_t k) { return map->originOf(k); };
    const AxisPlan wide = axisPlan({150, 0.25, 800}, length, numbers, width, 18);
    EXPECT_FALSE(wide.byTime);
    EXPECT_EQ(sampleLabels(wide), (L{"150", "1 000 000", "1 000 250", "1 000 300", "1 000 350"}));
    // With a rate the ticks stand at round original times.
    TimeBase timed = numbers;
    timed.rateHz = 1e6;
    const AxisPlan byTime = axisPlan({150, 0.25, 800}, length, timed, width, 18);
    EXPECT_TRUE(byTime.byTime);
    std::vector<std::string> times;
    for (const AxisLabel &t : byTime.ticks)
        times.push_back(t.timeText.toStdString());
    EXPECT_EQ(times, (L{"0.00015 s", "1.00000 s", "1.00025 s", "1.00030 s", "1.00035 s"}));
    EXPECT_EQ(sampleLabels(byTime), (L{"151", "1 000 001", "1 000 251", "1 000 301", "1 000 351"}));

    // At many zooms and places, with and without a rate: each tick names an
    // original sample its kept sample stood for, stands within that kept
    // sample's column, and leaves room for its neighbours' labels.
    for (const TimeBase *time : {&numbers, &timed}) {
        for (const double spp : {1.0 / 64, 0.3, 1.0, 7.0}) {
            for (const double left : {0.0, 190.0, 400.5, 602.0, 700.0}) {
                const Viewport v = clamped({left, spp, 1200}, length);
                const AxisPlan plan = axisPlan(v, length, *time, width, 18);
                ASSERT_FALSE(plan.ticks.empty()) << "spp " << spp << " left " << left;
                for (std::size_t i = 0; i < plan.ticks.size(); ++i) {
                    const AxisLabel &t = plan.ticks[i];
                    const std::int64_t from = map->originOf(t.sample);
                    const std::int64_t to = from + runs[static_cast<std::size_t>(t.sample)];
                    EXPECT_GT(t.number, from) << t.sampleText.toStdString();
                    EXPECT_LE(t.number, to) << t.sampleText.toStdString();
                    EXPECT_GE(t.x, v.sampleToX(static_cast<double>(t.sample)) - 1e-6);
                    EXPECT_LE(t.x, v.sampleToX(static_cast<double>(t.sample + 1)) + 1e-6);
                    if (time->hasTime()) {
                        const QString unitName = QLatin1Char(' ') + QString::fromUtf8(plan.unit.name);
                        ASSERT_TRUE(t.timeText.endsWith(unitName)) << t.timeText.toStdString();
                        const double seconds = t.timeText.chopped(unitName.size()).toDouble() * std::pow(10.0, plan.unit.exponent);
                        EXPECT_EQ(t.number, static_cast<std::int64_t>(std::floor(seconds * 1e6 + 1e-6)) + 1)
                            << t.timeText.toStdString();
                    }
                    if (i > 0) {
                        const AxisLabel &before = plan.ticks[i - 1];
                        EXPECT_GE(t.x - before.x, 7.0 * std::max({t.sampleText.size(), t.timeText.size(),
                                                                  before.sampleText.size(), before.timeText.size()}) + 18 - 1e-6)
                            << "spp " << spp << " left " << left;
                    }
                }
            }
        }
    }
    EXPECT_TRUE(axisPlan({0, 1, 1000}, 0, timed, width, 0).ticks.empty());
}

} // namespace
