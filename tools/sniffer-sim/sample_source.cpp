/*
 * Hands out samples one byte at a time from a byte array, a file read in chunks or a seeded
 * generator, and turns a text into one of these sources.
 */
#include "sample_source.h"

#include "jtag_session.h"

namespace kx::sim {

bool BytesSource::next(quint8 &sample)
{
    if (m_pos >= m_bytes.size()) {
        if (!m_repeat || m_bytes.isEmpty())
            return false;
        m_pos = 0;
    }
    sample = static_cast<quint8>(m_bytes[m_pos++]);
    return true;
}

bool FileSource::open(QString *error)
{
    if (!m_file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    // The first chunk is read here: a pipe tells its size only so.
    m_chunk = m_file.read(kChunk);
    m_pos = 0;
    if (m_chunk.isEmpty()) {
        if (error)
            *error = QStringLiteral("%1: the file holds no samples").arg(m_file.fileName());
        return false;
    }
    return true;
}

bool FileSource::next(quint8 &sample)
{
    if (m_pos >= m_chunk.size()) {
        m_chunk = m_file.read(kChunk);
        m_pos = 0;
        // At the end of a repeating file, rewind and read on. A pipe cannot seek, so it ends here
        // even with repeat set.
        if (m_chunk.isEmpty() && m_repeat && m_file.seek(0))
            m_chunk = m_file.read(kChunk);
        if (m_chunk.isEmpty())
            return false;
    }
    sample = static_cast<quint8>(m_chunk[m_pos++]);
    return true;
}

bool RandomSource::next(quint8 &sample)
{
    // The low eight bits of a 64-bit draw; the same seed gives the same samples.
    sample = static_cast<quint8>(m_rng());
    return true;
}

std::unique_ptr<SampleSource> makeSource(const QString &spec, quint64 seed, bool repeat,
                                         QString *error)
{
    // The jtag cycle repeats whatever the caller asked for; repeat reaches only the file source.
    if (spec == QLatin1String("jtag"))
        return std::make_unique<BytesSource>(jtagSessionCycle(), true);
    if (spec == QLatin1String("random"))
        return std::make_unique<RandomSource>(seed);
    static const QString kFile = QStringLiteral("file:");
    // A bare "file:" names no path and falls through to the unknown-source error.
    if (spec.startsWith(kFile) && spec.size() > kFile.size()) {
        auto file = std::make_unique<FileSource>(spec.mid(kFile.size()), repeat);
        if (!file->open(error))
            return nullptr;
        return file;
    }
    if (error)
        *error = QStringLiteral("unknown source \"%1\" (jtag, random or file:PATH)").arg(spec);
    return nullptr;
}

} // namespace kx::sim
