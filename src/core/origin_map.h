#pragma once

#include "core/sample_bits.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

namespace kx {

// For a capture reduced to level changes: the original sample number of each
// kept sample, read from NAME.jtg.runs (see capture_meta.h). Kept sample k
// stood for run[k] original samples, so the first kept sample is original
// sample 0 and kept sample k is the sum of the runs before it. The runs stay
// encoded in memory (about a byte each) with a checkpoint every kCheckpoint
// runs, so a lookup decodes at most that many.
class OriginMap {
public:
    static constexpr qint64 kCheckpoint = 4096;

    // Empty when the capture has no runs file; false with *error when it is
    // damaged or does not match the capture's length (the map is then empty).
    bool load(const QString &capturePath, qint64 captureLength, QString *error = nullptr);
    // The same from the bytes of a runs file.
    bool parse(const QByteArray &runs, qint64 captureLength, QString *error = nullptr);
    bool isEmpty() const { return m_count == 0; }

    qint64 count() const { return m_count; }       // kept samples
    qint64 totalOrigin() const { return m_total; } // original samples in all
    // Original (0-based) sample number of kept sample k, 0 <= k < count().
    qint64 originOf(qint64 k) const;
    // The kept sample whose run covers original sample o (clamped to the ends).
    qint64 keptIndexAt(qint64 o) const;

private:
    void clear();

    qint64 m_count = 0;
    qint64 m_total = 0;
    QByteArray m_bytes;                     // the varints, as read
    std::vector<qint64> m_checkpointOrigin; // origin of every kCheckpoint-th kept sample
    std::vector<qint64> m_checkpointOffset; // its byte offset in m_bytes
};

// Turns the original sample numbers of the samples a capture keeps into the
// bytes of its runs file. The numbers must rise; the first kept sample counts
// as original sample 0, whatever number it had (a live capture whose first
// batch was lost starts where its file starts).
class RunsEncoder {
public:
    // The next kept sample began at original sample origin. False (and
    // nothing recorded) when origin does not rise.
    bool add(qint64 origin);
    // Closes the last run at totalOrigin, the count of original samples seen.
    // False when that is not past the last kept sample.
    bool finish(qint64 totalOrigin);
    // The encoded runs so far, emptied; a run is encoded once it is closed.
    // The next runs go into room (emptied first), which may keep the space
    // of an earlier block.
    QByteArray takeBytes(QByteArray room = {});
    qint64 keptCount() const { return m_kept; }

    qint64 pendingBytes() const { return m_bytes.size(); } // encoded, not taken yet

    static void appendVarint(QByteArray &out, quint64 value);
    // A qint64 takes at most this many bytes as a varint.
    static constexpr int kMaxVarintBytes = 9;

private:
    friend class ChangeReducer;

    QByteArray m_bytes;
    qint64 m_first = -1;
    qint64 m_last = -1;
    qint64 m_kept = 0;
};

// Keeps one sample per change of the four JTAG levels (bits 0-3), and every
// sample that carries the "samples lost before this one" bit, so a decode of
// the kept samples sees every edge. The first sample is always kept. Works
// across batches: a run may continue from one feed() into the next.
class ChangeReducer {
public:
    static constexpr quint8 kLevels = sample::kLevels;
    static constexpr quint8 kGapBit = sample::kGap;
    // The levels with TRST and SRST too, for a source that carries them: a
    // reset pulse is then kept as the edges are.
    static constexpr quint8 kLevelsAndResets = sample::kLevels | sample::kTrst | sample::kSrst;

    // levels: the bits whose changes are kept (kLevels, or kLevelsAndResets).
    explicit ChangeReducer(quint8 levels = kLevels);
    quint8 levels() const { return m_levels; }
    // The plain way only, as on a processor without SSSE3 (for tests that
    // hold both ways to the same result).
    void avoidShuffles() { m_shuffles = false; }

    // Appends the kept samples of samples[0..n) to kept and their original
    // sample numbers (counted from the first sample ever fed) to origins.
    void feed(const char *samples, qint64 n, QByteArray &kept, std::vector<qint64> &origins);
    // The same with the origins going straight into runs, as add() would
    // take them; for an import, where every kept sample is written.
    void feed(const char *samples, qint64 n, QByteArray &kept, RunsEncoder &runs);
    qint64 seen() const { return m_seen; }

private:
    quint8 m_levels = kLevels;
    bool m_shuffles = false; // noise taken sixteen samples at a time (SSSE3)
    int m_previous = -1;     // levels of the last sample, -1 before the first
    qint64 m_seen = 0;
};

} // namespace kx
