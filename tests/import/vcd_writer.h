#pragma once

#include <QByteArray>
#include <QStringList>

namespace kxtest {

// A VCD of capture samples, written independently of libsigrok and of
// kestrix-jtg2vcd: one wire per name in bit order (names[0] is bit 0), a
// time stamp per change, and the closing time stamp (the end of the last
// sample) when closed is set. Without it the last change's values end the
// dump, as some writers leave it.
QByteArray vcdOf(const QByteArray &samples, const QStringList &names, bool closed = true);

// Like a probe on a JTAG port: TCK toggles every few samples, TMS and TDI
// change while it is low, TDO after the falling edge; runs of equal samples
// of many lengths.
QByteArray jtagLikeSamples(int cycles, quint32 seed);

} // namespace kxtest
