#pragma once

#include "core/channel_map.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <optional>

class QIODevice;

namespace kx::import {

enum class InputFormat { Unknown, SigrokSession, Vcd };

// By the name's ending (.sr, .vcd in any case), else by the first bytes.
InputFormat detectFormat(const QString &path);

struct ImportOptions {
    ChannelMap map;           // by default the channels named TCK, TMS, TDI, TDO
    bool changesOnly = false; // one sample per change of the four levels, and a runs file
    // Called on the importing thread after each block of the input and each
    // packet of samples: samples read so far and the part of the input done,
    // 0..1, or -1 where that is not known (a session file, or samples
    // libsigrok still makes after the whole input was read).
    std::function<void(qint64 samplesRead, double fraction)> progress;
    const std::atomic<bool> *cancel = nullptr; // checked after each block
};

enum class ImportOutcome { Complete, Cancelled, BadInput, OutputFailed };

struct ImportResult {
    ImportOutcome outcome = ImportOutcome::BadInput;
    QString error;        // one line, empty when Complete
    QStringList warnings; // the import went through, but the user should know
    qint64 inputSamples = 0;
    qint64 keptSamples = 0;
    std::optional<double> sampleRateHz;
    // The sample bits that carry TRST and SRST, where the input had them.
    std::optional<int> trstBit;
    std::optional<int> srstBit;
    QStringList channels; // the input's logic channels, as far as they were read
};

// Reads a sigrok session (.sr) or a VCD through libsigrok and writes it as a
// capture to outputPath, with its side files beside it (CaptureMeta: the
// sample rate; with changesOnly the runs). The files are written under
// temporary names and put in place only at the end, so a failure or a
// cancel leaves what was at outputPath as it was; the input is only read,
// and an output that is the input (or one of its side files would be) is
// refused. outputPath "-" writes the samples to console (standard output)
// and no side files. Blocks; run it on a worker thread for a window.
ImportResult importCapture(const QString &inputPath, const QString &outputPath, const ImportOptions &options,
                           QIODevice *console = nullptr);

// The logic channels and sample rate of an input, without its samples, for a
// mapping dialog. Outcome BadInput with the reason when it cannot be read.
ImportResult probeInput(const QString &inputPath);

} // namespace kx::import
