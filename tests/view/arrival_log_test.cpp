#include "view/arrival_log.h"

#include <gtest/gtest.h>

#include <optional>

using kx::view::ArrivalLog;

namespace {

TEST(ArrivalLog, ASampleTakesTheMomentOfTheBatchThatBroughtIt)
{
    ArrivalLog log;
    EXPECT_FALSE(log.arrivedAt(0));
    log.note(100, 7.0); // the window opens on 100 samples
    EXPECT_TRUE(log.isEmpty());
    log.note(150, 7.05);
    log.note(150, 7.10); // nothing came
    log.note(400, 7.00); // a clock that went back
    log.note(400, 7.15);
    struct Case {
        std::int64_t sample;
        std::optional<double> seconds;
    } cases[] = {
        {0, std::nullopt},  // held before the first note: when is not known
        {99, std::nullopt},
        {100, 0.05},
        {149, 0.05},
        {150, 0.15},
        {399, 0.15},
        {400, std::nullopt}, // not come yet
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sample);
        const auto got = log.arrivedAt(c.sample);
        ASSERT_EQ(got.has_value(), c.seconds.has_value());
        if (got) {
            EXPECT_NEAR(*got, *c.seconds, 1e-9);
        }
    }
    EXPECT_EQ(kx::view::arrivalText(0.15), QStringLiteral("+0.15 s"));
    log.clear();
    EXPECT_FALSE(log.arrivedAt(120));
}

TEST(ArrivalLog, ALongWatchIsThinnedButNoSampleIsGivenAnEarlierMoment)
{
    ArrivalLog log;
    const auto notes = static_cast<std::int64_t>(3 * ArrivalLog::kMostArrivals);
    for (std::int64_t i = 0; i <= notes; ++i)
        log.note(10 * i, 0.05 * static_cast<double>(i)); // sample s came at 0.05 * (s / 10 + 1)
    for (std::int64_t s = 0; s < 10 * notes; s += 997) {
        SCOPED_TRACE(s);
        const auto got = log.arrivedAt(s);
        ASSERT_TRUE(got);
        const double came = 0.05 * static_cast<double>(s / 10 + 1);
        EXPECT_GE(*got, came - 1e-9);
        // 9 830 s in 2^16 moments: kept about 0.3 s apart, whatever their age.
        EXPECT_LE(*got, came + 0.5);
    }
}

} // namespace
