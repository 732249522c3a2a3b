/*
 * Turns one-byte samples, a bit per signal, into the text of a value change dump, and makes such
 * samples from a seeded generator, so that equal seeds give equal captures.
 */
#include "vcd_writer.h"

#include <QRandomGenerator>

namespace kxtest {

QByteArray vcdOf(const QByteArray &samples, const QStringList &names, bool closed)
{
    QByteArray out = "$date today $end\n$timescale 10 ns $end\n$scope module probe $end\n";
    for (int i = 0; i < names.size(); ++i)
        out += "$var wire 1 " + QByteArray(1, char('!' + i)) + ' ' + names[i].toUtf8() + " $end\n";
    out += "$upscope $end\n$enddefinitions $end\n";
    // No sample can equal -1, so the first one is written in full, with a value for every wire.
    int previous = -1;
    for (int t = 0; t < samples.size(); ++t) {
        const int s = quint8(samples[t]);
        if (s == previous)
            continue;
        out += '#' + QByteArray::number(t) + '\n';
        // Going from 0x08 to 0x09 the XOR is 0x01, so only wire 0 gets a line.
        for (int i = 0; i < names.size(); ++i)
            if (previous < 0 || ((s ^ previous) >> i & 1))
                out += QByteArray(1, (s >> i & 1) ? '1' : '0') + char('!' + i) + '\n';
        previous = s;
    }
    if (closed)
        out += '#' + QByteArray::number(samples.size()) + '\n';
    return out;
}

QByteArray jtagLikeSamples(int cycles, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray out;
    int tms = 1;
    int tdi = 0;
    int tdo = 0;
    for (int c = 0; c < cycles; ++c) {
        tms = gen.bounded(4) == 0 ? 1 - tms : tms;
        tdi = int(gen.bounded(2));
        const int low = int(gen.bounded(1, 6));
        const int high = int(gen.bounded(1, 6));
        for (int i = 0; i < low; ++i)
            out += char(tms | tdo << 1 | tdi << 2);
        for (int i = 0; i < high; ++i)
            out += char(tms | tdo << 1 | tdi << 2 | 0x08);
        // Drawn after the high samples are out, so the new value first shows in the next cycle's
        // low ones.
        tdo = int(gen.bounded(2));
    }
    return out;
}

} // namespace kxtest
