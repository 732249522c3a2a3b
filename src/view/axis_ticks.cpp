#include "axis_ticks.h"

#include <algorithm>
#include <cmath>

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
        AxisLabel label{t.x, t.number, sampleNumberText(t.number), QString()};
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
    if (time.hasTime() && !time.originOf)
        return byTime(v, length, *time.rateHz, textWidth, gapPx);
    return bySample(v, length, time, textWidth, gapPx);
}

} // namespace kx::view
