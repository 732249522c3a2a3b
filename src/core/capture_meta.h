#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace kx {

// What is known about a capture beyond its samples, kept beside it so the
// .jtg stays raw bytes that older readers understand:
//   NAME.jtg.meta  text, one "key=value" per line (sample_rate_hz, gap_bit)
//   NAME.jtg.runs  for a capture reduced to level changes: how many original
//                  samples each kept sample stood for, as LEB128 varints
// A capture without side files is one sample per clock of unknown rate.
struct CaptureMeta {
    std::optional<double> sampleRateHz;
    bool gapBit = false; // bit 4 means "samples were lost before this one"
    bool hasRuns = false;

    static QString metaPathFor(const QString &capturePath);
    static QString runsPathFor(const QString &capturePath);

    // Missing side files give the defaults; a damaged one gives the defaults
    // and a reason in *error.
    static CaptureMeta load(const QString &capturePath, QString *error = nullptr);
    bool save(const QString &capturePath, QString *error = nullptr) const;
};

} // namespace kx
