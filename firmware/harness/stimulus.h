#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

namespace kx::avr {

// What the four JTAG pins do: a sequence of pin states (bits 0-3 of a .jtg
// sample) and, for each, how long it lasts before the next one comes.
// Neighbouring states always differ: a pin cannot change to what it is.
struct Stimulus {
    QByteArray states;
    std::vector<quint32> holdNs; // one per state

    qint64 size() const { return states.size(); }
    // Appends a state held for holdNs; a state equal to the last is dropped.
    void append(quint8 state, quint32 holdNs);
    quint64 totalNs() const;
};

// Timing for a sequence: every hold drawn evenly from [minNs, maxNs].
struct Timing {
    quint32 minNs = 20000;
    quint32 maxNs = 200000;
    quint64 seed = 1;
};

// A capture's samples (bits 4-7 dropped) with the given timing.
Stimulus fromSamples(const QByteArray &samples, const Timing &timing);
// Reads a .jtg file; an empty stimulus with *error set when it cannot.
Stimulus fromJtgFile(const QString &path, const Timing &timing, QString *error = nullptr);
// count states, each a random change of one to four pins.
Stimulus randomChanges(qint64 count, const Timing &timing);
// A probe reading IDCODEs again and again, about count states.
Stimulus jtagTraffic(qint64 count, const Timing &timing);
// Each pin alone goes high and low again, in bit order, then all together.
Stimulus onePinAtATime(quint32 holdNs);

} // namespace kx::avr
