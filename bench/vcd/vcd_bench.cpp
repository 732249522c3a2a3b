// How long kestrix-jtg2vcd takes for a 100 000 000-sample capture (target:
// under 5 s), writing the dump to a file beside the capture and to /dev/null.
#include "verdicts.h"
#include "jtg2vcd.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

constexpr qint64 kSamples = 100000000;
constexpr qint64 kBlock = 1 << 20;

// A busy JTAG session: TCK toggles on every sample, TMS, TDI and TDO change
// at random while TCK is low, so every sample writes at least one change.
bool writeCapture(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator gen(7);
    std::vector<char> block(kBlock);
    for (qint64 done = 0; done < kSamples; done += kBlock) {
        for (qint64 i = 0; i < kBlock; i += 2) {
            const char low = static_cast<char>(gen.bounded(8));
            block[i] = low;
            block[i + 1] = static_cast<char>(low | 0x08);
        }
        const qint64 n = std::min(kBlock, kSamples - done);
        if (f.write(block.data(), n) != n)
            return false;
    }
    return true;
}

double secondsFor(const QString &capture, const QString &output, QIODevice *console)
{
    QElapsedTimer t;
    t.start();
    const kx::vcd::Outcome done = kx::vcd::convertFile(QFile::encodeName(capture), QFile::encodeName(output), {}, console);
    if (done.status != kx::vcd::kExitOk) {
        std::fprintf(stderr, "vcd_bench: %s\n", qPrintable(done.message));
        return -1;
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("big.jtg"));
    if (!dir.isValid() || !writeCapture(capture)) {
        std::fprintf(stderr, "vcd_bench: cannot write the test capture\n");
        return 1;
    }
    const QString vcd = dir.filePath(QStringLiteral("big.vcd"));
    const double toFile = secondsFor(capture, vcd, nullptr);
    const qint64 vcdBytes = QFile(vcd).size();
    QFile::remove(vcd);

    QFile devNull(QStringLiteral("/dev/null"));
    devNull.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    const double toNull = secondsFor(capture, QString(), &devNull);
    if (toFile < 0 || toNull < 0)
        return 1;
    kxbench::Verdicts verdicts("vcd_bench");
    verdicts.check(kxbench::format("jtg2vcd of %lld samples to a VCD file < 5 s", static_cast<long long>(kSamples)),
                   kxbench::format("%.2f s, %lld bytes", toFile, static_cast<long long>(vcdBytes)), toFile < 5);
    std::printf("jtg2vcd, %lld samples -> /dev/null:        %.2f s (%.0f million samples/s)\n",
                static_cast<long long>(kSamples), toNull, kSamples / toNull / 1e6);
    return verdicts.exitCode();
}
