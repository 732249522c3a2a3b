#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <random>

namespace kx::sim {

// Where the simulated device takes its samples from.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    // The next sample; false when the source has no more.
    virtual bool next(quint8 &sample) = 0;
};

// Plays a byte sequence, once or over and over.
class BytesSource : public SampleSource {
public:
    BytesSource(QByteArray bytes, bool repeat) : m_bytes(std::move(bytes)), m_repeat(repeat) {}
    bool next(quint8 &sample) override;

private:
    QByteArray m_bytes;
    bool m_repeat;
    qsizetype m_pos = 0;
};

// Replays a capture file (.jtg) as it is read, so a large file costs no memory.
class FileSource : public SampleSource {
public:
    FileSource(const QString &path, bool repeat) : m_file(path), m_repeat(repeat) {}
    bool open(QString *error);
    bool next(quint8 &sample) override;

private:
    static constexpr qint64 kChunk = 64 * 1024;
    QFile m_file;
    bool m_repeat;
    QByteArray m_chunk;
    qsizetype m_pos = 0;
};

class RandomSource : public SampleSource {
public:
    explicit RandomSource(quint64 seed) : m_rng(seed) {}
    bool next(quint8 &sample) override;

private:
    std::mt19937_64 m_rng;
};

// "jtag", "random" or "file:PATH". Nullptr with a reason when the text names
// no source or the file cannot be played. A file plays once unless repeat.
std::unique_ptr<SampleSource> makeSource(const QString &spec, quint64 seed, bool repeat,
                                         QString *error);

} // namespace kx::sim
