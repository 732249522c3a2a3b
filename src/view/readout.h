#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The texts under the mouse and between the markers, as plain functions.
namespace kx::view {

// How sample numbers become times: a known rate, and for a capture reduced
// to level changes the original sample number of each kept one.
struct TimeBase {
    std::optional<double> rateHz;
    std::function<std::int64_t(std::int64_t)> originOf; // kept 0-based -> original 0-based, -1 unknown

    bool hasTime() const { return rateHz && *rateHz > 0; }
    std::optional<double> originalAt(std::int64_t sample) const
    {
        const std::int64_t o = originOf ? originOf(sample) : sample;
        return o < 0 ? std::nullopt : std::optional<double>(static_cast<double>(o));
    }
    std::optional<double> secondsAt(std::int64_t sample) const
    {
        const auto o = originalAt(sample);
        if (!hasTime() || !o)
            return std::nullopt;
        return *o / *rateHz;
    }
};

// "样本 1 235  TCK 1  TMS 0  TDI 1  TDO 0  12.34 µs" for 0-based sample.
QString cursorText(std::int64_t sample, std::uint8_t levels, const TimeBase &time, bool gapBit);
// "A 101  B 401  B−A 300 样本 (300 µs，1/Δt 3.33333 kHz)"; a marker's name
// follows its letter; empty without markers.
QString markerText(std::optional<std::int64_t> a, std::optional<std::int64_t> b, const TimeBase &time,
                   const QString &nameA = {}, const QString &nameB = {});

} // namespace kx::view
