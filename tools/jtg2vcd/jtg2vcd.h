#pragma once

#include "vcd_encoder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>

class QIODevice;

namespace kx::vcd {

// Exit statuses of kestrix-jtg2vcd.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // the output could not be written
constexpr int kExitBadInput = 2; // bad usage, or the capture is missing or unreadable

// "-" for CAPTURE is standard input, for the output standard output.
inline const QByteArray kStandardStream = QByteArrayLiteral("-");

struct Outcome {
    int status = kExitOk;
    QString message; // one line, empty on success
    bool namesItsFile = false; // the message names the file it is about
};

// The original sample numbers of a reduced capture, read from its runs file
// (LEB128 run lengths, one a kept sample) as the samples go by, in constant
// memory.
class RunsReader {
public:
    // shownName names the runs file in messages.
    explicit RunsReader(QIODevice &runs, QString shownName = {}) : m_runs(runs), m_shownName(std::move(shownName)) {}
    const QString &shownName() const { return m_shownName; }
    // The origins of the next count samples into origins; false with *error
    // when the runs file ends first or is damaged.
    bool next(std::uint64_t *origins, std::size_t count, QString *error);
    // True when every run was used; the count of original samples is total().
    bool atEnd();
    std::uint64_t total() const { return m_next; }

private:
    bool byte(unsigned char *b);

    QIODevice &m_runs;
    QString m_shownName;
    QByteArray m_buffer;
    int m_at = 0;
    std::uint64_t m_next = 0; // the origin of the next sample
};

// Streams a whole capture from `in` to `out` as VCD text in constant memory;
// with runs, the samples are placed at their original numbers. The caller
// opened both; a read failure gives kExitBadInput.
Outcome convertStream(QIODevice &in, QIODevice &out, const VcdOptions &options, RunsReader *runs = nullptr);

// What the capture's side files say about the dump: NAME.jtg.meta's sample
// rate (the time scale, unless the command line gave one), its gap bit,
// TRST and SRST wires; whether NAME.jtg.runs is there. Warnings for a side
// file that cannot be used, which is then left out.
struct SideFiles {
    std::uint64_t rateHz = 0;
    std::uint8_t extraWires = 0;
    QByteArray runsName; // empty without a runs file
    QStringList warnings;
};
SideFiles readSideFiles(const QByteArray &captureName);

// Converts the capture file (or standard input, for "-") into outputName,
// or into `console` (standard output) when outputName is empty or "-". Names
// are the bytes given. An existing output file is replaced only once the
// whole conversion has succeeded; a device or FIFO is written in place.
Outcome convertFile(const QByteArray &captureName, const QByteArray &outputName, const VcdOptions &options,
                    QIODevice *console, const QByteArray &runsName = {});

} // namespace kx::vcd
