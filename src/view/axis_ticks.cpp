#include "axis_ticks.h"

#include "core/origin_map.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kx::view {

namespace {

constexpr std::int64_t kRoundFactors[] = {1, 2, 5};

double widestOf(const AxisLabel &label, const TextWidth &textWidth)
{
    return std::max(textWidth(label.sampleText), label.timeText.isEmpty() ? 0.0 : textWidth(label.timeText));
}

// The digits after the point that a step of resolutionSeconds needs in unit.
int decimalsFor(double resolutionSeconds, const TimeUnit &unit)
{
    const double res = resolutionSeconds / std::pow(10.0, unit.exponent);
    return std::clamp(static_cast<int>(std::ceil(-std::log10(res) - 1e-9)), 0, 9);
}

QString timeIn(double seconds, const TimeUnit &unit, int decimals)
{
    return QString::number(seconds / std::pow(10.0, unit.exponent), 'f', decimals) + QLatin1Char(' ')
           + QString::fromUtf8(unit.name);
}

// Round times: steps of m × 10^e seconds, at least one sample long.
AxisPlan byTime(const Viewport &v, std::int64_t length, double rate, const TextWidth &textWidth, double gapPx)
{
    AxisPlan plan;
    plan.byTime = true;
    plan.unit = unitForSpan(v.width * v.samplesPerPixel / rate);
    const double lastCentre = static_cast<double>(length) - 0.5;
    int e = static_cast<int>(std::floor(std::log10(1 / rate))) - 1;
    for (int guard = 0; guard < 60; ++guard, ++e) {
        for (const std::int64_t m : kRoundFactors) {
            const double stepSamples = static_cast<double>(m) * std::pow(10.0, e) * rate;
            if (stepSamples < 1 - 1e-9)
                continue;
            const double px = stepSamples / v.samplesPerPixel;
            // Tick k sits at the centre of the sample that begins at k × step.
            const double from = std::max(v.left - v.samplesPerPixel - 0.5, 0.0);
            const double to = std::min(v.right() + v.samplesPerPixel - 0.5, lastCentre - 0.5);
            const auto first = static_cast<std::int64_t>(std::ceil(from / stepSamples - 1e-9));
            const auto last = static_cast<std::int64_t>(std::floor(to / stepSamples + 1e-9));
            const int j = e - plan.unit.exponent; // the step is m × 10^j units
            auto labelOf = [&](std::int64_t k) {
                AxisLabel label;
                const double at = static_cast<double>(k) * stepSamples;
                label.number = static_cast<std::int64_t>(std::floor(at + 1e-6)) + 1;
                label.sample = label.number - 1;
                label.x = v.sampleToX(at + 0.5);
                label.sampleText = sampleNumberText(label.number);
                label.timeText = exactDecimal(k * m, j) + QLatin1Char(' ') + QString::fromUtf8(plan.unit.name);
                return label;
            };
            if (last < first)
                continue; // no tick of this step in view; a longer one may hold sample 0
            if (px < std::max(widestOf(labelOf(first), textWidth), widestOf(labelOf(last), textWidth)) + gapPx)
                continue;
            for (std::int64_t k = first; k <= last; ++k)
                plan.ticks.push_back(labelOf(k));
            return plan;
        }
    }
    return plan;
}

AxisPlan bySample(const Viewport &v, std::int64_t length, const TimeBase &time, const TextWidth &textWidth,
                  double gapPx)
{
    AxisPlan plan;
    int decimals = 0;
    if (time.hasTime()) {
        const auto a = time.secondsAt(std::max<std::int64_t>(0, v.sampleAt(0)));
        const auto b = time.secondsAt(std::clamp<std::int64_t>(v.sampleAt(v.width), 0, std::max<std::int64_t>(length - 1, 0)));
        plan.unit = unitForSpan(a && b ? *b - *a : v.width * v.samplesPerPixel / *time.rateHz);
        decimals = decimalsFor(1 / *time.rateHz, plan.unit);
    }
    auto labelOf = [&](const Tick &t) {
        AxisLabel label{t.x, t.number, t.number - 1, sampleNumberText(t.number), QString()};
        if (const auto seconds = time.secondsAt(t.number - 1))
            label.timeText = timeIn(*seconds, plan.unit, decimals);
        return label;
    };
    const AxisLabel widest = labelOf({std::max<std::int64_t>(length, 1), 0});
    const std::int64_t step = tickStep(v.samplesPerPixel, widestOf(widest, textWidth) + gapPx);
    for (const Tick &t : ticksFor(v, step, length))
        plan.ticks.push_back(labelOf(t));
    return plan;
}

// A reduced capture's kept samples against its original ones: kept sample
// k spans [k, k + 1) in the view and stands for the original samples
// [originOf(k), originOf(k + 1)), spread evenly over it.
class OriginalScale {
public:
    OriginalScale(const OriginMap &map, std::int64_t length)
        : m_map(map), m_kept(std::min<std::int64_t>(length, map.count()))
    {
    }
    std::int64_t kept() const { return m_kept; } // kept samples whose runs are known
    double originalEnd() const { return static_cast<double>(runEnd(m_kept - 1)); }

    double originalAt(double kept) const
    {
        const auto k = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(kept)), 0, m_kept - 1);
        const auto a = static_cast<double>(m_map.originOf(k));
        return a + std::clamp(kept - static_cast<double>(k), 0.0, 1.0) * (static_cast<double>(runEnd(k)) - a);
    }
    double keptAt(double original) const
    {
        const auto o = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(original)), 0,
                                                runEnd(m_kept - 1) - 1);
        const std::int64_t k = std::min<std::int64_t>(m_map.keptIndexAt(o), m_kept - 1);
        const auto a = static_cast<double>(m_map.originOf(k));
        const double run = static_cast<double>(runEnd(k)) - a;
        return static_cast<double>(k) + std::clamp((original - a) / run, 0.0, 1.0);
    }

    // Whether one kept sample stands for more than half of the original
    // samples [a, b): such a run holds the middle.
    bool oneRunHoldsMostOf(double a, double b) const
    {
        const auto middle = std::clamp<std::int64_t>(static_cast<std::int64_t>((a + b) / 2), 0, runEnd(m_kept - 1) - 1);
        const std::int64_t k = std::min<std::int64_t>(m_map.keptIndexAt(middle), m_kept - 1);
        return static_cast<double>(runEnd(k) - m_map.originOf(k)) > (b - a) / 2;
    }

private:
    std::int64_t runEnd(std::int64_t k) const { return k + 1 < m_map.count() ? m_map.originOf(k + 1) : m_map.totalOrigin(); }

    const OriginMap &m_map;
    std::int64_t m_kept;
};

// The largest step of 1, 2 or 5 times a power of ten (at least minStep)
// that value is a multiple of; 0 is a multiple of any.
std::int64_t roundnessOf(std::int64_t value, std::int64_t minStep)
{
    if (value == 0)
        return std::numeric_limits<std::int64_t>::max();
    std::int64_t best = 0;
    for (std::int64_t decade = 1; decade <= value && decade <= std::numeric_limits<std::int64_t>::max() / 10; decade *= 10)
        for (const std::int64_t m : kRoundFactors)
            if (decade * m >= minStep && value % (decade * m) == 0)
                best = decade * m;
    return best;
}

// The roundest whole number in [lo, hi) on a step of 1, 2 or 5 times a
// power of ten no smaller than minStep; none when it holds no multiple of minStep.
std::optional<std::int64_t> roundestIn(std::int64_t lo, std::int64_t hi, std::int64_t minStep)
{
    std::optional<std::int64_t> best;
    for (std::int64_t decade = 1; decade <= std::numeric_limits<std::int64_t>::max() / 10; decade *= 10) {
        bool any = false;
        for (const std::int64_t m : kRoundFactors) {
            const std::int64_t step = decade * m;
            if (step < minStep)
                continue;
            const std::int64_t first = (lo <= 0 ? -(-lo / step) : (lo + step - 1) / step) * step;
            if (first < hi) {
                best = first;
                any = true;
            }
        }
        if (!any && best)
            break; // a longer step fits no better
        if (decade > hi && decade > -lo)
            break;
    }
    return best;
}

struct Candidate {
    std::int64_t value = 0;     // the number, or the time in units of 10^exponent s
    std::int64_t roundness = 0; // see roundnessOf()
    double position = 0;        // original sample coordinate of the tick
};

AxisPlan byOriginal(const Viewport &v, std::int64_t length, const TimeBase &time, const TextWidth &textWidth,
                    double gapPx)
{
    AxisPlan plan;
    const OriginalScale scale(*time.origins, length);
    if (scale.kept() <= 0)
        return plan;
    const double rate = time.hasTime() ? *time.rateHz : 0;
    const double total = scale.originalEnd();
    // Times are whole numbers of a unit a tenth of a sample or finer; a tick
    // stands at least one sample from the next.
    const int exponent = rate > 0 ? static_cast<int>(std::floor(std::log10(1 / rate))) - 1 : 0;
    const double unitSeconds = std::pow(10.0, exponent);
    const std::int64_t minStep = rate > 0 ? tickStep(1.0, 1 / (rate * unitSeconds) - 1e-9) : 1;
    plan.byTime = rate > 0;
    const double shownFrom = scale.originalAt(std::max(v.left, 0.0));
    const double shownTo = scale.originalAt(std::min(v.right(), static_cast<double>(scale.kept())));
    if (rate > 0)
        plan.unit = unitForSpan((shownTo - shownFrom) / rate);
    const int timeDigits = exponent - plan.unit.exponent; // a value is value × 10^timeDigits units

    const auto widthOf = [&](const QString &sample, const QString &timeLabel) {
        return std::max(textWidth(sample), timeLabel.isEmpty() ? 0.0 : textWidth(timeLabel));
    };
    const auto numberAt = [](double position) { return static_cast<std::int64_t>(std::floor(position)) + 1; };
    const auto timeLabelOf = [&](std::int64_t value, int decimals) {
        // value × 10^timeDigits, written with `decimals` digits after the point.
        const int drop = std::max(0, -timeDigits - decimals);
        std::int64_t mantissa = value;
        for (int i = 0; i < drop; ++i)
            mantissa /= 10;
        return exactDecimal(mantissa, timeDigits + drop) + QLatin1Char(' ') + QString::fromUtf8(plan.unit.name);
    };
    const auto decimalsOf = [&](std::int64_t value) {
        int zeros = 0;
        for (std::int64_t rest = value; rest != 0 && rest % 10 == 0 && zeros < -timeDigits; rest /= 10)
            ++zeros;
        return value == 0 ? 0 : std::max(0, -timeDigits - zeros);
    };
    // Every stretch of the width as wide as the widest label gets its roundest tick.
    const QString widestTime = rate > 0 ? timeLabelOf(static_cast<std::int64_t>(total / rate / unitSeconds), 3) : QString();
    const double spacing = std::max(widthOf(sampleNumberText(numberAt(total)), widestTime) + gapPx, 1.0);
    const double startX = v.sampleToX(0);
    const double endX = v.sampleToX(static_cast<double>(scale.kept()));
    // The stretches keep their place on the samples, so a pan moves the ticks with them.
    const auto firstSlot = static_cast<std::int64_t>(std::floor((std::max(startX, -spacing) - startX) / spacing));
    const auto lastSlot = static_cast<std::int64_t>(std::ceil((std::min(endX, v.width + spacing) - startX) / spacing));
    std::vector<Candidate> candidates;
    // Where the original samples are spread evenly the ticks keep one step,
    // the one a plain axis of that density would take; a stretch that is
    // mostly one long run gets the roundest number within it instead.
    const auto pick = [&](std::int64_t lo, std::int64_t hi, double a, double b, double perPixel) {
        const std::int64_t even = std::max(minStep, tickStep(perPixel, spacing));
        std::optional<std::int64_t> value = roundestIn(lo, hi, even);
        if (!value && scale.oneRunHoldsMostOf(a, b))
            value = roundestIn(lo, hi, minStep);
        return value;
    };
    for (std::int64_t slot = firstSlot; slot < lastSlot; ++slot) {
        const double a = scale.originalAt(v.xToSample(startX + static_cast<double>(slot) * spacing));
        const double b = scale.originalAt(v.xToSample(startX + static_cast<double>(slot + 1) * spacing));
        Candidate c;
        if (rate > 0) {
            // The tick of a time stands in the middle of the sample it begins in.
            const auto lo = static_cast<std::int64_t>(std::ceil((a - 0.5) / rate / unitSeconds - 1e-6));
            const auto hi = static_cast<std::int64_t>(std::ceil((b - 0.5) / rate / unitSeconds - 1e-6));
            const auto value = pick(std::max<std::int64_t>(lo, 0), hi, a, b, (b - a) / rate / unitSeconds / spacing);
            if (!value)
                continue;
            c.value = *value;
            const double at = static_cast<double>(c.value) * unitSeconds * rate;
            if (at >= total)
                continue;
            c.position = std::min(at + 0.5, total);
        } else {
            const auto value = pick(std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(a + 0.5)), 1),
                                    static_cast<std::int64_t>(std::ceil(b + 0.5)), a, b, (b - a) / spacing);
            if (!value)
                continue;
            c.value = *value;
            c.position = static_cast<double>(c.value) - 0.5;
        }
        c.roundness = roundnessOf(c.value, minStep);
        candidates.push_back(c);
    }
    const auto labelOf = [&](const Candidate &c, int decimals) {
        AxisLabel label;
        const double kept = scale.keptAt(c.position);
        label.x = v.sampleToX(kept);
        label.sample = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(kept)), scale.kept() - 1);
        label.number = rate > 0 ? numberAt(c.position - 0.5 + 1e-6) : c.value;
        label.sampleText = sampleNumberText(label.number);
        if (rate > 0)
            label.timeText = timeLabelOf(c.value, decimals);
        return label;
    };
    const auto decimalsFor = [&](const std::vector<Candidate> &of) {
        int decimals = 0;
        for (const Candidate &c : of)
            decimals = std::max(decimals, rate > 0 ? decimalsOf(c.value) : 0);
        return decimals;
    };
    // Neighbours too close for their labels: the rounder stays.
    const int decimals = decimalsFor(candidates);
    std::vector<Candidate> kept;
    std::vector<AxisLabel> labels;
    for (const Candidate &c : candidates) {
        const AxisLabel label = labelOf(c, decimals);
        if (!labels.empty()) {
            const AxisLabel &before = labels.back();
            const double room = std::max(widthOf(label.sampleText, label.timeText), widthOf(before.sampleText, before.timeText)) + gapPx;
            if (label.x - before.x < room) {
                if (c.roundness > kept.back().roundness) {
                    kept.back() = c;
                    labels.back() = label;
                }
                continue;
            }
        }
        kept.push_back(c);
        labels.push_back(label);
    }
    const int shownDecimals = decimalsFor(kept);
    for (const Candidate &c : kept)
        plan.ticks.push_back(labelOf(c, shownDecimals));
    return plan;
}

} // namespace

std::int64_t tickStep(double samplesPerPixel, double minSpacingPx)
{
    const double wanted = std::clamp(samplesPerPixel * minSpacingPx, 1.0, 1e18);
    std::int64_t decade = 1;
    for (int guard = 0; guard < 18; ++guard) {
        for (const std::int64_t m : kRoundFactors) {
            if (static_cast<double>(decade * m) >= wanted)
                return decade * m;
        }
        decade *= 10;
    }
    return decade;
}

std::vector<Tick> ticksFor(const Viewport &v, std::int64_t step, std::int64_t length)
{
    std::vector<Tick> ticks;
    if (step <= 0 || length <= 0)
        return ticks;
    // Number n sits at coordinate n - 0.5.
    const double firstNumber = std::max(v.left - v.samplesPerPixel, 0.0) + 0.5;
    const double lastNumber = std::min(v.right() + v.samplesPerPixel + 0.5, static_cast<double>(length));
    std::int64_t n = static_cast<std::int64_t>(std::ceil(firstNumber / static_cast<double>(step))) * step;
    n = std::max(n, step);
    for (; static_cast<double>(n) <= lastNumber; n += step)
        ticks.push_back({n, v.sampleToX(static_cast<double>(n) - 0.5)});
    return ticks;
}

QString sampleNumberText(std::int64_t number)
{
    QString digits = QString::number(number < 0 ? -number : number);
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(' '));
    return number < 0 ? QStringLiteral("-") + digits : digits;
}

QString timeText(double seconds, double resolutionSeconds)
{
    const TimeUnit unit = unitForSpan(std::max(std::fabs(seconds), std::fabs(resolutionSeconds)));
    return timeIn(seconds, unit, resolutionSeconds > 0 ? decimalsFor(resolutionSeconds, unit) : 0);
}

QString exactDecimal(std::int64_t mantissa, int exponent)
{
    const bool negative = mantissa < 0;
    QString digits = QString::number(negative ? -mantissa : mantissa);
    if (exponent >= 0) {
        if (mantissa != 0)
            digits += QString(exponent, QLatin1Char('0'));
    } else {
        const int decimals = -exponent;
        if (digits.size() <= decimals)
            digits = QString(decimals - digits.size() + 1, QLatin1Char('0')) + digits;
        digits.insert(digits.size() - decimals, QLatin1Char('.'));
    }
    return negative ? QStringLiteral("-") + digits : digits;
}

TimeUnit unitForSpan(double seconds)
{
    static const TimeUnit kUnits[] = {{0, "s"}, {-3, "ms"}, {-6, "µs"}, {-9, "ns"}};
    for (const TimeUnit &u : kUnits) {
        if (std::fabs(seconds) >= std::pow(10.0, u.exponent) * (1 - 1e-12))
            return u;
    }
    return kUnits[3];
}

AxisPlan axisPlan(const Viewport &v, std::int64_t length, const TimeBase &time, const TextWidth &textWidth,
                  double gapPx)
{
    if (length <= 0)
        return {};
    if (time.origins)
        return byOriginal(v, length, time, textWidth, gapPx);
    if (time.hasTime() && !time.originOf)
        return byTime(v, length, *time.rateHz, textWidth, gapPx);
    return bySample(v, length, time, textWidth, gapPx);
}

} // namespace kx::view
