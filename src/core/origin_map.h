#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace kx {

// For a capture reduced to level changes: the original sample number of each
// kept sample, read from NAME.jtg.runs (see capture_meta.h). Keeps only a
// checkpoint every few thousand runs in memory, so it stays small beside
// captures of any size.
class OriginMap {
public:
    // Empty when the capture has no runs file; false with *error when it is
    // damaged or does not match the capture's length.
    bool load(const QString &capturePath, qint64 captureLength, QString *error = nullptr);
    bool isEmpty() const { return m_count == 0; }

    qint64 count() const { return m_count; }       // kept samples
    qint64 totalOrigin() const { return m_total; } // original samples in all
    // Original (0-based) sample number of kept sample k, 0 <= k < count().
    qint64 originOf(qint64 k) const;
    // The kept sample whose run covers original sample o (clamped to the ends).
    qint64 keptIndexAt(qint64 o) const;

private:
    qint64 m_count = 0;
    qint64 m_total = 0;
    std::vector<quint8> m_bytes;           // the varints, as read
    std::vector<qint64> m_checkpointOrigin; // origin of every kCheckpoint-th kept sample
    std::vector<qint64> m_checkpointOffset; // its byte offset in m_bytes
};

} // namespace kx
