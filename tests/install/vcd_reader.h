#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace kxtest {

// A small VCD reader that knows only what a JTAG dump needs: one-bit wires
// TCK, TMS, TDI and TDO, time stamps, and the closing stamp that gives the
// sample count. It rebuilds the samples as capture bytes (bits 0 to 3).
struct ReadBack {
    bool ok = false;
    QString error;          // the first thing that does not fit, when !ok
    QByteArray timescale;   // as declared, e.g. "1 us"
    std::vector<unsigned char> samples;
};

ReadBack readVcd(const QByteArray &text, unsigned long long period);

} // namespace kxtest
