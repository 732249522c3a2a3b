/*
 * Turns a user's choice of channels into a fast conversion from raw logic samples to one byte per
 * sample. ChannelMap::parse reads the text form, resolve then looks the names up in the input's
 * channel list and yields one bit position per wire, and SampleMapper builds lookup tables from
 * those positions. Wire values index every array here, so their order ties the steps together.
 */
#include "channel_map.h"

namespace kx::import {

namespace {

// Indexed by Wire. The index is also the output bit that SampleMapper sets, so TMS lands in bit 0,
// TDO in 1, TDI in 2 and TCK in 3; reordering the names alone would mislabel samples.
constexpr std::array<const char *, kWireCount> kWireNames = {"TMS", "TDO", "TDI", "TCK"};
const QString kAbsentName = QStringLiteral("-");

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

std::optional<Wire> wireNamed(const QString &name)
{
    for (int w = 0; w < kWireCount; ++w)
        if (name.compare(QLatin1String(kWireNames[std::size_t(w)]), Qt::CaseInsensitive) == 0)
            return Wire(w);
    return std::nullopt;
}

// An exact match wins; otherwise a single match in any case.
int findChannel(const QStringList &channels, const QString &name)
{
    const int exact = int(channels.indexOf(name));
    if (exact >= 0)
        return exact;
    // Two names that differ only in case are ambiguous and count as not found: with "tck" and
    // "Tck", asking for "TCK" gives -1, while "tck" already matched exactly.
    int found = -1;
    for (int i = 0; i < channels.size(); ++i) {
        if (channels[i].compare(name, Qt::CaseInsensitive) == 0) {
            if (found >= 0)
                return -1;
            found = i;
        }
    }
    return found;
}

} // namespace

QString wireName(Wire wire)
{
    return QLatin1String(kWireNames[std::size_t(wire)]);
}

std::optional<ChannelMap> ChannelMap::parse(const QString &text, QString *error)
{
    ChannelMap map;
    if (text.trimmed().isEmpty())
        return map;
    std::array<bool, kWireCount> given{};
    // Empty items are kept, so a trailing comma as in "TCK=D0," is rejected below.
    for (const QString &item : text.split(QLatin1Char(','))) {
        // Only the first '=' separates, so a channel name may contain '=' but not a comma.
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString key = item.left(eq).trimmed();
        const QString value = eq < 0 ? QString() : item.mid(eq + 1).trimmed();
        const std::optional<Wire> wire = wireNamed(key);
        if (eq < 0 || !wire || value.isEmpty()) {
            setError(error, QStringLiteral("\"%1\": expected WIRE=channel with WIRE one of TCK, TMS, TDI, TDO")
                                .arg(item.trimmed()));
            return std::nullopt;
        }
        if (given[std::size_t(*wire)]) {
            setError(error, QStringLiteral("%1 is given twice").arg(wireName(*wire)));
            return std::nullopt;
        }
        given[std::size_t(*wire)] = true;
        map.setName(*wire, value);
    }
    return map;
}

bool ChannelMap::resolve(const QStringList &channels, std::array<int, kWireCount> *bits,
                         QString *error) const
{
    // On failure, the entries of earlier wires have already been written to bits, so use it only
    // when this returns true.
    for (int w = 0; w < kWireCount; ++w) {
        const QString given = m_names[std::size_t(w)];
        if (given == kAbsentName) {
            (*bits)[std::size_t(w)] = kAbsent;
            continue;
        }
        // A wire without a given name looks for a channel called like the wire itself.
        const QString wanted = given.isEmpty() ? wireName(Wire(w)) : given;
        const int at = findChannel(channels, wanted);
        if (at < 0) {
            const QString there = channels.isEmpty() ? QStringLiteral("none")
                                                     : channels.join(QStringLiteral(", "));
            setError(error, given.isEmpty()
                                ? QStringLiteral("no channel is called %1 (the input's logic channels: %2); "
                                                 "name it with --map %1=CHANNEL")
                                      .arg(wanted, there)
                                : QStringLiteral("no logic channel \"%1\" for %2 (the input's logic channels: %3)")
                                      .arg(given, wireName(Wire(w)), there));
            return false;
        }
        (*bits)[std::size_t(w)] = at;
    }
    return true;
}

// Wires whose bits share an input byte share a table, so map() does one lookup per distinct byte.
// With bit 9 for TMS, table entries for byte 1 get output bit 0 wherever the index has 0x02 set. A
// wire that is skipped here stays 0 in the output.
SampleMapper::SampleMapper(const std::array<int, kWireCount> &bits, int unitSize)
    : m_unitSize(unitSize)
{
    for (int w = 0; w < kWireCount; ++w) {
        const int bit = bits[std::size_t(w)];
        if (bit < 0 || bit / 8 >= unitSize)
            continue;
        int t = 0;
        while (t < m_tables && m_byteOf[std::size_t(t)] != bit / 8)
            ++t;
        if (t == m_tables)
            m_byteOf[std::size_t(m_tables++)] = bit / 8;
        for (int v = 0; v < 256; ++v)
            if (v & (1 << (bit % 8)))
                m_table[std::size_t(t)][std::size_t(v)] |= quint8(1u << w);
    }
}

// Writes one byte per whole unit and returns that count, so out needs room for bytes / m_unitSize.
// A trailing partial unit is dropped: 7 bytes at unit size 2 give 3 samples.
qint64 SampleMapper::map(const quint8 *data, qint64 bytes, char *out) const
{
    const qint64 n = m_unitSize > 0 ? bytes / m_unitSize : 0;
    if (m_unitSize == 1 && m_tables == 1 && m_byteOf[0] == 0) {
        const auto &table = m_table[0];
        for (qint64 i = 0; i < n; ++i)
            out[i] = char(table[data[i]]);
        return n;
    }
    for (qint64 i = 0; i < n; ++i) {
        const quint8 *unit = data + i * m_unitSize;
        quint8 sample = 0;
        for (int t = 0; t < m_tables; ++t)
            sample |= m_table[std::size_t(t)][unit[m_byteOf[std::size_t(t)]]];
        out[i] = char(sample);
    }
    return n;
}

} // namespace kx::import
