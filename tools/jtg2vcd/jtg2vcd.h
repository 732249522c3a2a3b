#pragma once

#include "vcd_encoder.h"

#include <QString>

class QIODevice;

namespace kx::vcd {

// Exit statuses of kestrix-jtg2vcd.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;     // bad usage, or the output could not be written
constexpr int kExitBadInput = 2;   // the capture is missing or unreadable

// "-" for CAPTURE is standard input, for the output standard output.
inline const QString kStandardStream = QStringLiteral("-");

struct Outcome {
    int status = kExitOk;
    QString message; // one line, empty on success
};

// Streams a whole capture from `in` to `out` as VCD text in constant memory.
// The caller opened both; a read failure gives kExitBadInput.
Outcome convertStream(QIODevice &in, QIODevice &out, const VcdOptions &options);

// Converts the capture file (or standard input, for "-") into outputPath,
// or into `console` (standard output) when outputPath is empty or "-". An
// existing output file is replaced only once the whole conversion has
// succeeded; a device or FIFO is written in place.
Outcome convertFile(const QString &capturePath, const QString &outputPath,
                    const VcdOptions &options, QIODevice *console);

} // namespace kx::vcd
