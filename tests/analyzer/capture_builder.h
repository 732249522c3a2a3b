#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace kxtest {

// A capture written cycle by cycle, as a probe would record a slow TCK: each
// cycle is a sample with TCK low and then one with TCK high (the rising edge),
// both with the cycle's TMS, TDI and TDO. So from an empty start the edge of
// cycle c (counted from 1) is sample 2c.
class CaptureBuilder {
public:
    static constexpr std::uint8_t kTms = 0x01;
    static constexpr std::uint8_t kTdo = 0x02;
    static constexpr std::uint8_t kTdi = 0x04;
    static constexpr std::uint8_t kTck = 0x08;

    // One cycle per digit, the digit being TMS; TDI and TDO low.
    CaptureBuilder &tms(const char *levels);
    // One cycle per bit, bit 0 first, TMS low; TMS high on the last bit when
    // exit, which leaves Shift-xR for Exit1-xR.
    CaptureBuilder &shift(std::uint64_t tdi, std::uint64_t tdo, int bits, bool exit = true);
    CaptureBuilder &shiftBits(const std::vector<bool> &tdi, const std::vector<bool> &tdo,
                              bool exit = true);
    // Samples exactly as given.
    CaptureBuilder &raw(std::initializer_list<std::uint8_t> samples);

    QByteArray bytes() const { return m_bytes; }

private:
    void cycle(bool tms, bool tdi, bool tdo);

    QByteArray m_bytes;
};

// Writes bytes to path; false when it could not.
bool writeCapture(const QString &path, const QByteArray &bytes);

// The lines of a log or program output, without their line breaks.
QStringList splitLines(const QString &text);

} // namespace kxtest
