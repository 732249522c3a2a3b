#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kx {
class OriginMap;
}

// The texts under the mouse and between the markers, as plain functions.
namespace kx::view {

// How sample numbers become times: a known rate, and for a capture reduced
// to level changes the original sample number of each kept one.
struct TimeBase {
    std::optional<double> rateHz;
    std::function<std::int64_t(std::int64_t)> originOf; // kept 0-based -> original 0-based, -1 unknown
    // The runs behind originOf, where the axis is to go by original numbers.
    std::shared_ptr<const OriginMap> origins;

    bool hasTime() const { return rateHz && *rateHz > 0; }
    std::optional<double> originalAt(std::int64_t sample) const
    {
        const std::int64_t o = originOf ? originOf(sample) : sample;
        return o < 0 ? std::nullopt : std::optional<double>(static_cast<double>(o));
    }
    bool reduced() const { return static_cast<bool>(originOf); }
    // The number a 0-based sample goes by, counted from 1: a reduced
    // capture's original one, as kestrix-analyze prints it; none for a kept
    // sample its runs do not reach yet (a capture still growing).
    std::optional<std::int64_t> numberOf(std::int64_t sample) const
    {
        const std::int64_t o = originOf ? originOf(sample) : sample;
        return o < 0 ? std::nullopt : std::optional<std::int64_t>(o + 1);
    }
    std::optional<double> secondsAt(std::int64_t sample) const
    {
        const auto o = originalAt(sample);
        if (!hasTime() || !o)
            return std::nullopt;
        return *o / *rateHz;
    }
};

// "1 235": a 0-based sample's number as numberOf() gives it, or for one the
// runs do not reach yet "保留样本 151" (its place among the kept ones).
QString sampleNumberShown(std::int64_t sample, const TimeBase &time);
// How many samples [a, b] span, both 0-based: "1 224 样本", or where the
// original numbers are not known "140 个保留样本".
QString sampleSpanText(std::int64_t a, std::int64_t b, const TimeBase &time);

// The bits that carry TRST and SRST, as the capture's .meta declares them;
// -1 (or a bit that cannot carry one) where a line is not carried.
struct ResetLineBits {
    int trst = -1;
    int srst = -1;
};

// "样本 1 235  TCK 1  TMS 0  TDI 1  TDO 0  TRST 1  12.34 µs" for 0-based
// sample, with TRST and SRST where the capture carries them.
QString cursorText(std::int64_t sample, std::uint8_t levels, const TimeBase &time, bool gapBit,
                   ResetLineBits resets = {});
// "A 101  B 401  B−A 300 样本 (300 µs，1/Δt 3.33333 kHz)"; a marker's name
// follows its letter; empty without markers.
QString markerText(std::optional<std::int64_t> a, std::optional<std::int64_t> b, const TimeBase &time,
                   const QString &nameA = {}, const QString &nameB = {});

} // namespace kx::view
