/*
 * Builds a zip archive in memory, field by field, and fills it with the entries of a sigrok
 * session. Each added entry goes into two buffers: its local header and bytes into the one that
 * starts the archive, its directory record into the other, which is held back until finish() joins
 * the two and appends the end record. sessionOf adds the version and the metadata first, then the
 * units as numbered chunks.
 */
#include "session_writer.h"

#include <QtEndian>

#include <algorithm>
#include <array>

namespace kxtest {

namespace {

quint32 crc32Of(const QByteArray &data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xffffffffu;
    for (const char ch : data)
        crc = table[(crc ^ quint8(ch)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

class ZipWriter {
public:
    void add(const QByteArray &name, const QByteArray &data)
    {
        const quint32 crc = crc32Of(data);
        // Taken before the local header is appended, because the directory record must point at
        // that header's first byte; the first entry gets 0.
        const auto offset = quint32(m_out.size());
        // Local header: stored, no data descriptor, 1980-01-01.
        put32(m_out, 0x04034b50);
        header(name, data, crc);
        m_out += name;
        m_out += data;
        put32(m_central, 0x02014b50);
        put16(m_central, 20); // made by
        header(name, data, crc, &m_central);
        put16(m_central, 0); // comment
        put16(m_central, 0); // disk
        put16(m_central, 0); // internal attributes
        put32(m_central, 0); // external attributes
        put32(m_central, offset);
        m_central += name;
        ++m_entries;
    }

    QByteArray finish()
    {
        const auto at = quint32(m_out.size());
        QByteArray out = m_out + m_central;
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        put16(out, m_entries);
        put16(out, m_entries);
        put32(out, quint32(m_central.size()));
        put32(out, at);
        put16(out, 0);
        return out;
    }

private:
    // The run of fields that both kinds of header share, so the two copies cannot disagree. The
    // caller writes the signature before it. Both sizes are equal because stored data is not
    // compressed.
    void header(const QByteArray &name, const QByteArray &data, quint32 crc, QByteArray *to = nullptr)
    {
        QByteArray &out = to ? *to : m_out;
        put16(out, 20); // version needed
        put16(out, 0);  // flags
        put16(out, 0);  // stored
        put16(out, 0);  // time
        // A DOS date holds years since 1980, month and day: 0 << 9 | 1 << 5 | 1 is 0x21.
        put16(out, 0x21);
        put32(out, crc);
        put32(out, quint32(data.size()));
        put32(out, quint32(data.size()));
        put16(out, quint16(name.size()));
        put16(out, 0); // extra
    }

    QByteArray m_out;
    QByteArray m_central;
    quint16 m_entries = 0;
};

} // namespace

QByteArray sessionOf(const QByteArray &units, int unitSize, const QStringList &names, quint64 rateHz,
                     const std::vector<qint64> &chunkSizes)
{
    QByteArray meta = "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n";
    meta += "total probes=" + QByteArray::number(names.size()) + "\n";
    meta += "samplerate=" + QByteArray::number(rateHz) + " Hz\n";
    meta += "total analog=0\n";
    for (int i = 0; i < names.size(); ++i)
        meta += "probe" + QByteArray::number(i + 1) + "=" + names[i].toUtf8() + "\n";
    meta += "unitsize=" + QByteArray::number(unitSize) + "\n";

    ZipWriter zip;
    zip.add("version", "2");
    zip.add("metadata", meta);
    qint64 at = 0;
    for (int chunk = 1; at < units.size(); ++chunk) {
        // Sizes count units, not bytes, and repeat in turn: with {2, 3}, a unit size of 1 and 6
        // bytes, the chunks hold 2, 3 and 1. They must be positive for each round to move on.
        const qint64 want = chunkSizes.empty() ? units.size() : chunkSizes[std::size_t(chunk - 1) % chunkSizes.size()];
        const qint64 n = std::min<qint64>(want * unitSize, units.size() - at);
        zip.add("logic-1-" + QByteArray::number(chunk), units.mid(at, n));
        at += n;
    }
    return zip.finish();
}

} // namespace kxtest
