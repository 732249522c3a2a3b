#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace kx {

// What is known about a capture beyond its samples, kept beside it so the
// .jtg stays raw bytes that older readers understand:
//   NAME.jtg.meta  text, one "key=value" per line (sample_rate_hz, gap_bit);
//                  lines with other keys are ignored, so later versions may
//                  add some
//   NAME.jtg.runs  for a capture reduced to level changes: how many original
//                  samples each kept sample stood for, as LEB128 varints
//                  (see origin_map.h)
// A capture without side files is one sample per clock of unknown rate.
struct CaptureMeta {
    std::optional<double> sampleRateHz;
    bool gapBit = false; // bit 4 means "samples were lost before this one"
    bool hasRuns = false;

    static QString metaPathFor(const QString &capturePath);
    static QString runsPathFor(const QString &capturePath);

    // Missing side files give the defaults; a damaged one gives the defaults
    // and a reason in *error. hasRuns tells whether a runs file is there.
    static CaptureMeta load(const QString &capturePath, QString *error = nullptr);
    // Writes the meta file (replacing it whole, or leaving the old one when
    // that fails). The runs file is written by whoever reduced the capture;
    // save() only removes a stale one when hasRuns is false, since it would
    // describe another capture.
    bool save(const QString &capturePath, QString *error = nullptr) const;

    // The meta file's text, and reading it back; parse gives false and a
    // reason for a damaged text, leaving *meta at the defaults.
    QByteArray toText() const;
    static bool parse(const QByteArray &text, CaptureMeta *meta, QString *error = nullptr);
};

} // namespace kx
