/*
 * Measures the pulse around a sample, finds the level change nearest to one, and words the results
 * for display. Searches read the capture in bounded pieces through SampleReader and stop at a
 * given reach, so a signal that holds still costs a limited read. An edge is numbered by the first
 * sample at the new level.
 */
#include "pulse_measure.h"

#include "axis_ticks.h"

#include <algorithm>
#include <cmath>

namespace kx::view {

namespace {

constexpr std::int64_t kReadPiece = 1 << 16;

// bit is a mask, not a bit number; a sample is one byte.
bool levelAt(const QByteArray &piece, std::int64_t i, std::uint8_t bit)
{
    return (static_cast<std::uint8_t>(piece[static_cast<qsizetype>(i)]) & bit) != 0;
}

// The first sample from `from` (going forward, or backward) whose level of
// bit differs from `level`, within reach; -1 when none.
std::int64_t findChange(const SampleReader &reader, std::int64_t length, std::int64_t from, bool forward,
                        bool level, std::uint8_t bit, std::int64_t reach)
{
    std::int64_t done = 0;
    std::int64_t at = from;
    while (done < reach && at >= 0 && at < length) {
        const std::int64_t count = std::min({kReadPiece, reach - done, forward ? length - at : at + 1});
        // Going backward, the piece ends at `at` and is scanned from its last sample down, so the
        // change nearest to the start is met first.
        const std::int64_t first = forward ? at : at - count + 1;
        const QByteArray piece = reader.read(first, count);
        if (piece.size() < count)
            return -1;
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int64_t i = forward ? k : count - 1 - k;
            if (levelAt(piece, i, bit) != level)
                return first + i;
        }
        done += count;
        at = forward ? at + count : at - count;
    }
    return -1;
}

QString samplesAndTime(std::int64_t samples, const TimeBase &time)
{
    QString text = QStringLiteral("%1 样本").arg(sampleNumberText(samples));
    if (time.hasTime() && !time.originOf)
        text += QStringLiteral(" (%1)").arg(timeText(static_cast<double>(samples) / *time.rateHz, 1 / *time.rateHz));
    return text;
}

} // namespace

std::optional<Pulse> pulseAt(const SampleReader &reader, std::int64_t length, std::int64_t sample, std::uint8_t bit,
                             std::int64_t reach)
{
    if (sample < 0 || sample >= length)
        return std::nullopt;
    const QByteArray one = reader.read(sample, 1);
    if (one.isEmpty())
        return std::nullopt;
    Pulse p;
    p.high = levelAt(one, 0, bit);
    const std::int64_t before = findChange(reader, length, sample - 1, false, p.high, bit, reach);
    // Without an edge, start is the earliest sample searched: sample 100 with reach 50 gives 50,
    // and end, which is exclusive, becomes 151.
    p.start = before >= 0 ? before + 1 : std::max<std::int64_t>(0, sample - reach);
    p.startIsEdge = before >= 0;
    const std::int64_t after = findChange(reader, length, sample + 1, true, p.high, bit, reach);
    p.end = after >= 0 ? after : std::min(length, sample + 1 + reach);
    p.endIsEdge = after >= 0;
    if (p.endIsEdge) {
        // From the first sample past the pulse, looks for the return to the pulse's own level,
        // with a full reach again.
        const std::int64_t back = findChange(reader, length, p.end, true, !p.high, bit, reach);
        if (back >= 0)
            p.nextStart = back;
    }
    return p;
}

std::optional<std::int64_t> nearestEdge(const SampleReader &reader, std::int64_t length, std::int64_t sample,
                                        std::uint8_t bit, std::int64_t radius)
{
    // Sample 0 has no predecessor to differ from, so candidates start at 1. The read takes one
    // sample more in front: sample 100 and radius 5 compare 95 to 105 and read from 94.
    const std::int64_t first = std::max<std::int64_t>(1, sample - radius);
    const std::int64_t end = std::min(length, sample + radius + 1);
    if (first >= end)
        return std::nullopt;
    const QByteArray piece = reader.read(first - 1, end - first + 1);
    std::optional<std::int64_t> best;
    for (std::int64_t s = first; s < end && s - first + 1 < piece.size(); ++s) {
        if (levelAt(piece, s - first, bit) == levelAt(piece, s - first + 1, bit))
            continue;
        // On a tie the later edge wins: 103 over 97 for sample 100.
        if (!best || std::llabs(s - sample) <= std::llabs(*best - sample))
            best = s;
    }
    return best;
}

QString frequencyText(double hertz)
{
    struct Unit {
        double scale;
        const char *name;
    };
    static const Unit kUnits[] = {{1e9, "GHz"}, {1e6, "MHz"}, {1e3, "kHz"}, {1, "Hz"}};
    for (const Unit &u : kUnits) {
        // The Hz row takes whatever is left, so 0.5 still gets a unit.
        if (hertz >= u.scale || u.scale == 1)
            return QString::number(hertz / u.scale, 'g', 6) + QLatin1Char(' ') + QLatin1String(u.name);
    }
    return {};
}

QString pulseText(const QString &signal, const Pulse &pulse, const TimeBase &time)
{
    // With either end cut off by the search, the width is only a lower bound.
    const QString more = pulse.startIsEdge && pulse.endIsEdge ? QString() : QStringLiteral("≥ ");
    QString text = QStringLiteral("%1 %2 %3%4")
                       .arg(signal, pulse.high ? QStringLiteral("高") : QStringLiteral("低"), more,
                            samplesAndTime(pulse.width(), time));
    if (const auto period = pulse.period()) {
        text += QStringLiteral("  周期 %1").arg(samplesAndTime(*period, time));
        // Sample rate over period in samples: 100 MHz and 40 samples give 2.5 MHz.
        if (time.hasTime() && !time.originOf)
            text += QStringLiteral("  ") + frequencyText(*time.rateHz / static_cast<double>(*period));
    }
    return text;
}

} // namespace kx::view
