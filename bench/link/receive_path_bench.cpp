// Receiver plus append, in-process: input bytes per second with one append
// per receive event against one open per accepted sample.

#include "core/capture_file.h"
#include "core/globals.h"
#include "link/frame_receiver.h"
#include "link/receive_path.h"
#include "link/serial_component.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int kFullBufferFrames = 1365; // 4095 bytes: one full 4 KiB receive buffer
// 256000 / 30 / 1000 = 8.5 frames, rounded up to 9.
constexpr int kBurstFrames = 9;         // 1 ms of line time at 256000 baud
constexpr int kBatchesPerFile = 2048;   // start the file afresh now and then

class NullOutput : public kx::ByteOutput {
public:
    // Counts the reply bytes and reports success, so the timings hold no cost of sending.
    bool Output(const char *, qint64 len) override
    {
        bytes += len;
        return true;
    }
    qint64 bytes = 0;
};

// The fixed seed gives the same bytes on each run. A sample of 5A becomes AA 5A A5. Batches hold
// whole frames only, so none is left half read between iterations.
QByteArray goodFrames(int frames)
{
    std::mt19937 rng(1);
    QByteArray out;
    for (int i = 0; i < frames; ++i) {
        const auto s = static_cast<quint8>(rng());
        out.append(char(0xAA));
        out.append(char(s));
        out.append(char(~s));
    }
    return out;
}

// What the receive event did before: length, open, one byte, close, per sample.
void appendOneByOne(const QString &path, quint8 sample)
{
    const qint64 at = QFileInfo(path).size();
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return;
    // ReadWrite keeps the existing content but starts at offset 0, so without the seek each sample
    // would overwrite the first byte.
    f.seek(at);
    f.write(reinterpret_cast<const char *>(&sample), 1);
}

// Acts on batches 2048, 4096 and so on, with the clock stopped for the removal. With full buffers
// the file thus stays at or below 2048 * 1365 = 2 795 520 samples. The counter belongs to the
// caller and must live across iterations.
void freshFile(benchmark::State &state, const QString &path, qint64 &batches)
{
    if (++batches % kBatchesPerFile != 0)
        return;
    state.PauseTiming();
    QFile::remove(path);
    state.ResumeTiming();
}

void BM_ReceivePath_OneAppendPerEvent(benchmark::State &state)
{
    QTemporaryDir dir;
    kx::Globals g;
    g.strCaptureFile = dir.filePath(QStringLiteral("batched.jtg"));
    NullOutput replies;
    kx::ReceivePath path(g, replies);
    const QByteArray batch = goodFrames(int(state.range(0)));
    qint64 batches = 0;
    for (auto _ : state) {
        path.handleBatch(batch);
        freshFile(state, g.strCaptureFile, batches);
    }
    // Counts input bytes, not stored samples: 4095 per full batch, of which 1365 are samples.
    state.SetBytesProcessed(state.iterations() * batch.size());
}

void BM_ReceivePath_OneOpenPerSample(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("per-sample.jtg"));
    NullOutput replies;
    kx::FrameReceiver receiver(replies);
    const QByteArray batch = goodFrames(int(state.range(0)));
    qint64 batches = 0;
    for (auto _ : state) {
        // Inside the timed loop, because freshFile() may have removed the file after the previous
        // batch.
        kx::capture::ensureExists(file);
        quint8 sample = 0;
        for (const char c : batch) {
            if (receiver.FrameCheckStatueMachineEngine(static_cast<quint8>(c), sample))
                appendOneByOne(file, sample);
        }
        freshFile(state, file, batches);
    }
    state.SetBytesProcessed(state.iterations() * batch.size());
}

} // namespace

// Both benchmarks get the same two batch sizes, so their results can be compared pair by pair.
BENCHMARK(BM_ReceivePath_OneAppendPerEvent)->Arg(kFullBufferFrames)->Arg(kBurstFrames);
BENCHMARK(BM_ReceivePath_OneOpenPerSample)->Arg(kFullBufferFrames)->Arg(kBurstFrames);
BENCHMARK_MAIN();
