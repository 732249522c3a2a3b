#pragma once

#include "debug_index.h"
#include "decode_index.h"
#include "index_catch_up.h"
#include "sample_reader.h"
#include "summary_index.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace kx::view {

// Keeps the summary and the decoded rows' index level with the capture, in
// slices between events so the window stays responsive; a different capture
// starts both afresh. The summary goes first: it is many times faster than
// the decoder on dense traffic, so the traces of a big file show at once and
// the decoded rows follow.
class CaptureFollower : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kSliceBytes = 32 << 20; // summary work in one turn of the event loop
    static constexpr qint64 kDecodeShare = 8;        // the decoder's slice is this much smaller
    static constexpr qint64 kReadBytes = 4 << 20;

    // A capture at least this long, not decoded yet, has its rows decoded
    // in parts on threads beside the traces (IndexCatchUp).
    static constexpr qint64 kCatchUpSamples = qint64(32) << 20;
    static constexpr int kCatchUpTickMs = 250;

    explicit CaptureFollower(const SampleReader &reader, QObject *parent = nullptr);
    ~CaptureFollower() override;
    // How many threads decode a big capture's rows (0: as many as the
    // machine gives, at most 8; 1: none, as the samples come, on this
    // thread), from how long a stretch not decoded yet, in parts of how
    // many samples: the defaults but for tests and benchmarks.
    void setCatchUp(int threads, qint64 fromSamples = kCatchUpSamples, qint64 partSamples = IndexCatchUp::kPartSamples)
    {
        m_catchUpThreads = threads;
        m_catchUpFrom = fromSamples;
        m_catchUpPart = partSamples;
    }

    // The capture is now path with length samples.
    void sync(const QString &path, qint64 length);
    // The decode as the capture's .meta configures it; a change starts the
    // index afresh.
    void setDecoderOptions(const analyzer::DecoderOptions &options);
    // The ARM debug layers' options, with the protocol to decode (Auto:
    // detected); a change decodes them afresh.
    void setDebugOptions(const analyzer::DebugAnalysisOptions &options);
    // Whether the capture is whole (a file, not a capture still being
    // taken): once the debug layers reach its end, they end there too.
    void setWhole(bool whole);
    // The IR lengths the .meta or the user gives (device 0 nearest TDO); a
    // change decodes the rows anew.
    void setGivenChain(const std::vector<int> &irLengths);
    // Reads up to budget bytes of what is not indexed yet; true while more is left.
    bool step(qint64 budget = kSliceBytes);
    // Steps until the index is level with the capture, waiting for the
    // rows decoded on threads.
    void runToEnd();
    // Whether the rows are being decoded on threads; step() then has
    // nothing to do for them until the threads are done.
    bool isCatchingUp() const { return m_catchUp != nullptr; }
    // The samples whose rows are decoded, those of the threads' work too.
    qint64 decodeProgress() const;
    // While held the index stays as it is (a search reads it from other
    // threads); growth seen meanwhile is taken up on release.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }

    QString path() const { return m_path; }
    qint64 indexed() const { return m_summary.length(); }   // samples the traces show
    qint64 decodedLength() const { return m_decoded.length(); } // samples the rows show
    qint64 target() const { return m_target; }
    qint64 debugLength() const { return m_debug.length(); }
    bool isBusy() const { return std::min(decodedLength(), debugLength()) < m_target && m_error.isEmpty(); }
    QString error() const { return m_error; }
    const SummaryIndex &summary() const { return m_summary; }
    const DecodeIndex &decoded() const { return m_decoded; }
    const DebugIndex &debug() const { return m_debug; }
    std::size_t memoryBytes() const { return m_summary.memoryBytes() + m_decoded.memoryBytes() + m_debug.memoryBytes(); }

Q_SIGNALS:
    void restarted();  // a different capture: everything indexed before is gone
    void advanced();   // more samples indexed
    void progressed(); // a few times a second while the threads decode the rows (decodeProgress())
    void failed(const QString &reason);
    void findingsChanged(); // the checks pass found cJTAG or under-sampling
    void redecoded();       // the same capture's rows are decoded anew (or withheld)
    void debugRestarted();  // the debug layers are decoded anew (another protocol or options)

private:
    void restart(const QString &path);
    void redecode();
    QByteArray readAt(qint64 at);
    void appendDebug(const std::uint8_t *samples, std::size_t count);
    void startCatchUp();
    bool takeCatchUp();
    void stopCatchUp();

    // The rows decoded in parts on threads, on a reader of its own.
    struct CatchUp {
        std::unique_ptr<IndexCatchUp> job;
        std::atomic<bool> cancel{false};
        std::atomic<bool> finished{false};
        bool succeeded = false;
        std::thread thread;
    };

    const SampleReader &m_reader;
    QString m_path;
    qint64 m_target = 0;
    QString m_error;
    SummaryIndex m_summary;
    DecodeIndex m_decoded;
    DebugIndex m_debug;
    bool m_whole = false;
    QTimer m_slice;
    bool m_held = false;
    std::optional<std::pair<QString, qint64>> m_pending; // a sync that came while held
    std::optional<analyzer::DecoderOptions> m_pendingOptions; // likewise
    std::optional<analyzer::DebugAnalysisOptions> m_pendingDebug; // likewise
    std::optional<std::vector<int>> m_pendingChain;          // likewise
    std::unique_ptr<CatchUp> m_catchUp;
    QTimer m_catchUpTick; // progressed() while it runs
    int m_catchUpThreads = 0;
    qint64 m_catchUpFrom = kCatchUpSamples;
    qint64 m_catchUpPart = IndexCatchUp::kPartSamples;
    bool m_catchUpFailed = false; // for this capture: it goes as the samples come
};

} // namespace kx::view
