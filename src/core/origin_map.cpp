#include "origin_map.h"

#include "capture_meta.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace kx {

namespace {

// Nine 7-bit groups hold any qint64; a longer varint is damage, not a number.
constexpr int kMaxVarintBytes = 9;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Only for bytes parse() has checked.
qint64 decodeAt(const QByteArray &bytes, qint64 &offset)
{
    quint64 value = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<quint8>(bytes[offset++]);
        value |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80))
            return qint64(value);
    }
}

} // namespace

void OriginMap::clear()
{
    m_count = 0;
    m_total = 0;
    m_bytes.clear();
    m_checkpointOrigin.clear();
    m_checkpointOffset.clear();
}

bool OriginMap::load(const QString &capturePath, qint64 captureLength, QString *error)
{
    clear();
    QFile f(CaptureMeta::runsPathFor(capturePath));
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("%1: %2").arg(f.fileName(), f.errorString()));
        return false;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        setError(error, QStringLiteral("%1: %2").arg(f.fileName(), f.errorString()));
        return false;
    }
    QString why;
    if (!parse(bytes, captureLength, &why)) {
        setError(error, QStringLiteral("%1: %2").arg(f.fileName(), why));
        return false;
    }
    return true;
}

bool OriginMap::parse(const QByteArray &runs, qint64 captureLength, QString *error)
{
    clear();
    const auto damaged = [&](const QString &why) {
        clear();
        setError(error, why);
        return false;
    };
    qint64 count = 0;
    qint64 total = 0;
    qint64 offset = 0;
    const qint64 size = runs.size();
    while (offset < size) {
        if (count % kCheckpoint == 0) {
            m_checkpointOrigin.push_back(total);
            m_checkpointOffset.push_back(offset);
        }
        quint64 run = 0;
        int used = 0;
        bool more = true;
        while (more) {
            if (offset == size)
                return damaged(QStringLiteral("ends inside a run length"));
            if (used == kMaxVarintBytes)
                return damaged(QStringLiteral("run length %1 is too long").arg(count));
            const auto b = static_cast<quint8>(runs[offset++]);
            run |= quint64(b & 0x7f) << (7 * used++);
            more = b & 0x80;
        }
        if (run == 0)
            return damaged(QStringLiteral("run length %1 is zero").arg(count));
        if (run > quint64(std::numeric_limits<qint64>::max() - total))
            return damaged(QStringLiteral("the runs add up to more samples than a capture can have"));
        total += qint64(run);
        ++count;
    }
    if (count != captureLength)
        return damaged(QStringLiteral("describes %1 samples, the capture has %2").arg(count).arg(captureLength));
    m_bytes = runs;
    m_count = count;
    m_total = total;
    return true;
}

qint64 OriginMap::originOf(qint64 k) const
{
    if (m_count == 0)
        return k;
    k = std::clamp<qint64>(k, 0, m_count - 1);
    const auto c = std::size_t(k / kCheckpoint);
    qint64 origin = m_checkpointOrigin[c];
    qint64 offset = m_checkpointOffset[c];
    for (qint64 i = qint64(c) * kCheckpoint; i < k; ++i)
        origin += decodeAt(m_bytes, offset);
    return origin;
}

qint64 OriginMap::keptIndexAt(qint64 o) const
{
    if (m_count == 0)
        return o;
    if (o <= 0)
        return 0;
    if (o >= m_total)
        return m_count - 1;
    const auto after = std::upper_bound(m_checkpointOrigin.begin(), m_checkpointOrigin.end(), o);
    const auto c = std::size_t(after - m_checkpointOrigin.begin() - 1);
    qint64 index = qint64(c) * kCheckpoint;
    qint64 origin = m_checkpointOrigin[c];
    qint64 offset = m_checkpointOffset[c];
    for (;;) {
        const qint64 run = decodeAt(m_bytes, offset);
        if (o < origin + run)
            return index;
        origin += run;
        ++index;
    }
}

void RunsEncoder::appendVarint(QByteArray &out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

bool RunsEncoder::add(qint64 origin)
{
    if (m_first < 0) {
        if (origin < 0)
            return false;
        m_first = origin;
    } else {
        if (origin <= m_last)
            return false;
        appendVarint(m_bytes, quint64(origin - m_last));
    }
    m_last = origin;
    ++m_kept;
    return true;
}

bool RunsEncoder::finish(qint64 totalOrigin)
{
    if (m_first < 0)
        return true;
    if (totalOrigin <= m_last)
        return false;
    appendVarint(m_bytes, quint64(totalOrigin - m_last));
    m_last = totalOrigin;
    return true;
}

QByteArray RunsEncoder::takeBytes()
{
    QByteArray out;
    out.swap(m_bytes);
    return out;
}

void ChangeReducer::feed(const char *samples, qint64 n, QByteArray &kept, std::vector<qint64> &origins)
{
    const auto *s = reinterpret_cast<const quint8 *>(samples);
    int previous = m_previous;
    for (qint64 i = 0; i < n; ++i) {
        const int levels = s[i] & kLevels;
        if (levels != previous || (s[i] & kGapBit)) {
            kept.append(char(s[i]));
            origins.push_back(m_seen + i);
            previous = levels;
        }
    }
    m_previous = previous;
    m_seen += n;
}

} // namespace kx
