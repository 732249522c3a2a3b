/*
 * Builds the one-line Chinese texts for a cursor position and for a pair of markers. Samples come
 * in 0-based and pass through the TimeBase, which yields a number counted from 1, a time, or
 * nothing. A missing number falls back to kept-sample wording, and a missing time is left out. No
 * state is kept between calls.
 */
#include "readout.h"

#include "axis_ticks.h"
#include "pulse_measure.h"

#include <QStringList>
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

QString sampleNumberShown(std::int64_t sample, const TimeBase &time)
{
    if (const auto n = time.numberOf(sample))
        return sampleNumberText(*n);
    return QStringLiteral("保留样本 %1").arg(sampleNumberText(sample + 1));
}

QString sampleSpanText(std::int64_t a, std::int64_t b, const TimeBase &time)
{
    const auto na = time.numberOf(a);
    const auto nb = time.numberOf(b);
    // Both ends need a known number: a difference between an original number and a kept one would
    // mean nothing.
    if (na && nb)
        return QStringLiteral("%1 样本").arg(sampleNumberText(std::llabs(*nb - *na)));
    return QStringLiteral("%1 个保留样本").arg(sampleNumberText(std::llabs(b - a)));
}

QString cursorText(std::int64_t sample, std::uint8_t levels, const TimeBase &time, bool gapBit, ResetLineBits resets)
{
    // The fallback text brings its own label, so the prefix is added only when the number is
    // known.
    QString text = time.numberOf(sample) ? QStringLiteral("样本 %1").arg(sampleNumberShown(sample, time))
                                         : sampleNumberShown(sample, time);
    for (const Signal &s : kSignals)
        text += QStringLiteral("  %1 %2").arg(QLatin1String(s.name)).arg((levels & s.bit) ? 1 : 0);
    const std::pair<const char *, int> lines[] = {{"TRST", resets.trst}, {"SRST", resets.srst}};
    for (const auto &[name, bit] : lines) {
        // A line that is not carried may hold -1, which must not reach the shift below.
        if (sample::isResetLineBit(bit))
            text += QStringLiteral("  %1 %2").arg(QLatin1String(name)).arg((levels >> bit) & 1);
    }
    if (gapBit && (levels & sample::kGap))
        text += QStringLiteral("  此前丢失样本");
    // secondsAt gives a value only when the rate is set and above zero, so the dereference and the
    // division hold here and in markerText.
    if (const auto seconds = time.secondsAt(sample))
        text += QStringLiteral("  ") + timeText(*seconds, 1 / *time.rateHz);
    return text;
}

QString markerText(std::optional<std::int64_t> a, std::optional<std::int64_t> b, const TimeBase &time,
                   const QString &nameA, const QString &nameB)
{
    const auto one = [&time](const char *letter, const QString &name, std::int64_t sample) {
        // Both values go into one arg call, so a name that itself contains %1 is not substituted
        // again.
        const QString who = name.isEmpty() ? QString::fromLatin1(letter) : QStringLiteral("%1 %2").arg(QLatin1String(letter), name);
        return QStringLiteral("%1 %2").arg(who, sampleNumberShown(sample, time));
    };
    QStringList parts;
    if (a)
        parts << one("A", nameA, *a);
    if (b)
        parts << one("B", nameB, *b);
    if (a && b) {
        // A distance, whichever marker lies first.
        QString span = QStringLiteral("%1 %2").arg(*b >= *a ? QStringLiteral("B−A") : QStringLiteral("A−B"),
                                                   sampleSpanText(*a, *b, time));
        const auto ta = time.secondsAt(*a);
        const auto tb = time.secondsAt(*b);
        if (ta && tb) {
            const double seconds = std::fabs(*tb - *ta);
            span += QStringLiteral(" (%1").arg(timeText(seconds, 1 / *time.rateHz));
            // Markers on the same sample are zero seconds apart and get no frequency. Samples 100
            // and 400 at 1 MHz give 300 µs, hence about 3333 Hz.
            if (seconds > 0)
                span += QStringLiteral("，1/Δt %1").arg(frequencyText(1 / seconds));
            span += QLatin1Char(')');
        }
        parts << span;
    }
    return parts.join(QStringLiteral("  "));
}

} // namespace kx::view
