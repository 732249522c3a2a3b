#include "axis_ticks.h"

#include <algorithm>
#include <cmath>

namespace kx::view {

std::int64_t tickStep(double samplesPerPixel, double minSpacingPx)
{
    const double wanted = std::clamp(samplesPerPixel * minSpacingPx, 1.0, 1e18);
    std::int64_t decade = 1;
    for (int guard = 0; guard < 18; ++guard) {
        for (const std::int64_t m : {1, 2, 5}) {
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

int labelChars(std::int64_t length)
{
    return sampleNumberText(std::max<std::int64_t>(length, 1)).size();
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
    struct Unit {
        double scale;
        const char *name;
    };
    static const Unit kUnits[] = {{1, "s"}, {1e-3, "ms"}, {1e-6, "µs"}, {1e-9, "ns"}};
    const double magnitude = std::max(std::fabs(seconds), std::fabs(resolutionSeconds));
    const Unit *unit = &kUnits[3];
    for (const Unit &u : kUnits) {
        if (magnitude >= u.scale) {
            unit = &u;
            break;
        }
    }
    const double res = resolutionSeconds > 0 ? resolutionSeconds / unit->scale : 1;
    const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(res) - 1e-9)), 0, 9);
    return QString::number(seconds / unit->scale, 'f', decimals) + QLatin1Char(' ')
           + QString::fromUtf8(unit->name);
}

} // namespace kx::view
