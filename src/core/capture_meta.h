#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace kx {

// What is known about a capture beyond its samples, kept beside it so the
// .jtg stays raw bytes that older readers understand:
//   NAME.jtg.meta  text, one "key=value" per line (sample_rate_hz, gap_bit,
//                  gap_window, trst, srst, chain); lines with other keys are kept
//                  as they are through every rewrite, so later versions and
//                  other tools may add some
//   NAME.jtg.runs  for a capture reduced to level changes: how many original
//                  samples each kept sample stood for, as LEB128 varints
//                  (see origin_map.h)
// A capture without side files is one sample per clock of unknown rate.
struct CaptureMeta {
    // Rates outside this range belong to no real capture; a .meta giving one
    // keeps its other keys and the rate is ignored with a note.
    static constexpr double kMinRateHz = 1;
    static constexpr double kMaxRateHz = 100e9;
    // The gap window W a sniffer may declare (the firmware's W fits a byte).
    static constexpr int kMaxGapWindow = 255;

    std::optional<double> sampleRateHz;
    bool gapBit = false; // bit 4 means "samples were lost before this one"
    // How many samples before a gap mark may belong after the gap: the
    // sniffer firmware's window W. Unset means the shipped builds' 64.
    std::optional<int> gapWindow;
    // The sample bits carrying TRST and SRST (active low), where the source
    // had them (core/sample_bits.h: 5 and 6).
    std::optional<int> trstBit;
    std::optional<int> srstBit;
    // The chain's IR lengths, device 0 nearest TDO, as the user set them in
    // the analyzer window; empty when not set.
    QList<int> chain;
    bool hasRuns = false;
    // Lines with keys this version does not know, written back as they were.
    QList<QByteArray> otherLines;
    // Keys that were there but could not be used (a rate out of range), for
    // a message; the rest of the file is still read.
    QStringList notes;

    // "4,5": IR lengths of 1 to kMaxIrLength bits, at most kMaxChainDevices.
    static constexpr int kMaxIrLength = 1024;
    static constexpr int kMaxChainDevices = 64;
    static bool parseChain(const QByteArray &text, QList<int> *lengths);

    // Whether a rate is one a capture can have.
    static bool isPlausibleRate(double hz);

    static QString metaPathFor(const QString &capturePath);
    static QString runsPathFor(const QString &capturePath);

    // Missing side files give the defaults; a damaged one gives the defaults
    // and a reason in *error. hasRuns tells whether a runs file is there.
    static CaptureMeta load(const QString &capturePath, QString *error = nullptr);
    // The same from a meta file read by the caller (up to kMaxMetaBytes + 1
    // bytes of it), for a reader that opens the side files by their bytes;
    // shownName names it in *error.
    static constexpr qint64 kMaxMetaBytes = 64 * 1024;
    static CaptureMeta fromFileText(const QByteArray &text, const QString &shownName, bool hasRuns,
                                    QString *error = nullptr);
    // Writes the meta file (replacing it whole, or leaving the old one when
    // that fails). The runs file is written by whoever reduced the capture;
    // save() only removes a stale one when hasRuns is false, since it would
    // describe another capture.
    // *reason gets the system's words alone, for a message that names the file itself.
    bool save(const QString &capturePath, QString *error = nullptr, QString *reason = nullptr) const;

    // The meta file's text, and reading it back; parse gives false and a
    // reason for a damaged text, leaving *meta at the defaults.
    QByteArray toText() const;
    static bool parse(const QByteArray &text, CaptureMeta *meta, QString *error = nullptr);
};

} // namespace kx
