/*
 * Builds sequences of pin states with a hold time for each, from samples, a file, random flips or
 * a fixed pattern. All of them go through append(), which keeps states and holdNs the same length
 * and neighbours different. The random ones draw from a generator seeded by Timing, so equal
 * settings give equal sequences.
 */
#include "stimulus.h"

#include "jtag_session.h"

#include <QFile>

#include <random>

namespace kx::avr {

namespace {
constexpr quint8 kPins = 0x0F;

quint32 drawHold(std::mt19937_64 &rng, const Timing &t)
{
    // Also covers a maximum below the minimum, which the distribution does not allow.
    if (t.maxNs <= t.minNs)
        return t.minNs;
    return std::uniform_int_distribution<quint32>(t.minNs, t.maxNs)(rng);
}
} // namespace

void Stimulus::append(quint8 state, quint32 hold)
{
    state &= kPins;
    // After 0x03 a sample of 0x13 is masked to 0x03 and dropped together with its hold; the
    // earlier hold is not lengthened.
    if (!states.isEmpty() && quint8(states.back()) == state)
        return;
    states.append(char(state));
    holdNs.push_back(hold);
}

quint64 Stimulus::totalNs() const
{
    // Summed in 64 bits: 30000 holds of 200000 ns are 6e9, more than 32 bits can take.
    quint64 sum = 0;
    for (quint32 h : holdNs)
        sum += h;
    return sum;
}

Stimulus fromSamples(const QByteArray &samples, const Timing &timing)
{
    std::mt19937_64 rng(timing.seed);
    Stimulus s;
    for (char c : samples)
        s.append(quint8(c), drawHold(rng, timing));
    return s;
}

Stimulus fromJtgFile(const QString &path, const Timing &timing, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return {};
    }
    return fromSamples(f.readAll(), timing);
}

Stimulus randomChanges(qint64 count, const Timing &timing)
{
    std::mt19937_64 rng(timing.seed ^ 0x9E3779B97F4A7C15ull);
    Stimulus s;
    quint8 state = quint8(rng() & kPins);
    s.append(state, drawHold(rng, timing));
    while (s.size() < count) {
        // At least 1, so the state always changes and append() drops none: 0x5 with flip 0x3 gives
        // 0x6.
        const auto flip = quint8(std::uniform_int_distribution<int>(1, kPins)(rng));
        state ^= flip;
        s.append(state, drawHold(rng, timing));
    }
    return s;
}

Stimulus jtagTraffic(qint64 count, const Timing &timing)
{
    const QByteArray cycle = kx::sim::jtagSessionCycle();
    QByteArray samples;
    while (samples.size() < count)
        samples += cycle;
    // Cuts the last cycle short; samples that repeat their neighbour then fall out, so fewer than
    // count states may remain.
    return fromSamples(samples.left(count), timing);
}

Stimulus onePinAtATime(quint32 holdNs)
{
    Stimulus s;
    s.append(0, holdNs);
    // Runs through 1, 2, 4 and 8 and ends at 16, which still fits a quint8.
    for (quint8 bit = 1; bit <= 8; bit <<= 1) {
        s.append(bit, holdNs);
        s.append(0, holdNs);
    }
    s.append(kPins, holdNs);
    s.append(0, holdNs);
    return s;
}

} // namespace kx::avr
