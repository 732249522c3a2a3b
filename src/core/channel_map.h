#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <optional>

namespace kx {

// The four JTAG wires in the order of their bits in a capture sample.
enum class Wire { Tms = 0, Tdo = 1, Tdi = 2, Tck = 3 };
constexpr int kWireCount = 4;
QString wireName(Wire wire); // "TMS", "TDO", ...

// TRST and SRST, which a capture may carry beside the JTAG wires (active
// low, in the sample bits core/sample_bits.h gives them: 5 and 6).
enum class ResetLine { Trst = 0, Srst = 1 };
constexpr int kResetLineCount = 2;
QString resetLineName(ResetLine line); // "TRST", "SRST"
int resetLineBit(ResetLine line);      // 5, 6

// Which input channel carries each wire. An empty name means "the channel
// called like the wire, in any case"; "-" means the input has no such wire
// and its bit stays low.
class ChannelMap {
public:
    static constexpr int kAbsent = -1;

    // "TCK=name,TMS=name,TDI=name,TDO=name", wires in any order and case;
    // wires left out are found by name. Empty text is the automatic map.
    static std::optional<ChannelMap> parse(const QString &text, QString *error = nullptr);

    QString nameFor(Wire wire) const { return m_names[std::size_t(wire)]; }
    QString nameFor(ResetLine line) const { return m_resetNames[std::size_t(line)]; }
    void setName(Wire wire, const QString &name) { m_names[std::size_t(wire)] = name; }
    void setName(ResetLine line, const QString &name) { m_resetNames[std::size_t(line)] = name; }

    // The position of each wire's channel in channels (the input's logic
    // channels, in bit order), kAbsent for a wire given as "-". False with a
    // reason naming the wire and the channels there are when one is missing.
    bool resolve(const QStringList &channels, std::array<int, kWireCount> *bits,
                 QString *error = nullptr) const;
    // The same for TRST and SRST, which an input need not have: kAbsent
    // where there is no channel of the line's name (or nTRST, nSRST), unless
    // the map named one, which must then be there.
    bool resolveResets(const QStringList &channels, std::array<int, kResetLineCount> *bits,
                       QString *error = nullptr) const;

private:
    std::array<QString, kWireCount> m_names;
    std::array<QString, kResetLineCount> m_resetNames;
};

// Turns logic samples of unitSize bytes (channel n in bit n % 8 of byte n / 8)
// into capture samples, one byte each, through a table per byte that carries
// a wire, so wide units cost no more than narrow ones; one-byte units, the
// most common, go many samples at a time without tables.
class SampleMapper {
public:
    SampleMapper(const std::array<int, kWireCount> &bits, int unitSize,
                 const std::array<int, kResetLineCount> &resetBits = {-1, -1});

    int unitSize() const { return m_unitSize; }
    // Maps the whole units in data[0..bytes); returns how many samples it wrote.
    qint64 map(const quint8 *data, qint64 bytes, char *out) const;

private:
    qint64 mapSingleBytes(const quint8 *data, qint64 n, char *out) const;

    // Output bits 0-3 the wires, 5 and 6 TRST and SRST.
    static constexpr int kOutputBits = 7;
    int m_unitSize;
    bool m_resets = false; // TRST or SRST mapped: every unit goes through the tables
    std::array<int, kOutputBits> m_bitOf{}; // the input bit of each output bit, -1 where it stays low
    std::array<int, kOutputBits> m_byteOf{};
    int m_tables = 0;
    std::array<std::array<quint8, 256>, kOutputBits> m_table{};
};

} // namespace kx
