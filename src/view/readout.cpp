#include "readout.h"

#include "axis_ticks.h"
#include "core/sample_bits.h"

#include <cmath>

namespace kx::view {

namespace {

struct Signal {
    const char *name;
    std::uint8_t bit;
};
constexpr Signal kSignals[] = {{"TCK", sample::kTck}, {"TMS", sample::kTms}, {"TDI", sample::kTdi}, {"TDO", sample::kTdo}};

} // namespace

QString cursorText(std::int64_t sample, std::uint8_t levels, const TimeBase &time, bool gapBit)
{
    QString text = QStringLiteral("样本 %1").arg(sampleNumberText(sample + 1));
    for (const Signal &s : kSignals)
        text += QStringLiteral("  %1 %2").arg(QLatin1String(s.name)).arg((levels & s.bit) ? 1 : 0);
    if (gapBit && (levels & sample::kGap))
        text += QStringLiteral("  此前丢失样本");
    if (const auto seconds = time.secondsAt(sample))
        text += QStringLiteral("  ") + timeText(*seconds, 1 / *time.rateHz);
    return text;
}

QString markerText(std::optional<std::int64_t> a, std::optional<std::int64_t> b, const TimeBase &time)
{
    QString text;
    if (a)
        text += QStringLiteral("A %1").arg(sampleNumberText(*a + 1));
    if (b)
        text += QStringLiteral("%1B %2").arg(text.isEmpty() ? QString() : QStringLiteral("  ")).arg(sampleNumberText(*b + 1));
    if (a && b) {
        text += QStringLiteral("  B−A %1 样本").arg(sampleNumberText(*b - *a));
        const auto ta = time.secondsAt(*a);
        const auto tb = time.secondsAt(*b);
        if (ta && tb)
            text += QStringLiteral(" (%1)").arg(timeText(*tb - *ta, 1 / *time.rateHz));
    }
    return text;
}

} // namespace kx::view
