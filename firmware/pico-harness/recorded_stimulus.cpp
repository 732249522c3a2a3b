/*
 * Turns a recorded capture into states with hold times taken from its sample rate, or hands it to
 * fromJtgFile() when the metadata gives none. Each sample's low four bits are a state, and equal
 * neighbours merge into one hold.
 */
#include "recorded_stimulus.h"

#include "core/capture_meta.h"
#include "core/origin_map.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace kx::pico {

kx::avr::Stimulus recordedStimulus(const QString &path, const kx::avr::Timing &fallback, QString *error)
{
    QString why;
    const kx::CaptureMeta meta = kx::CaptureMeta::load(path, &why);
    if (!why.isEmpty() || !meta.sampleRateHz)
        return kx::avr::fromJtgFile(path, fallback, error); // no rate: the given timing
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return {};
    }
    const QByteArray samples = f.readAll();
    kx::OriginMap runs;
    if (!runs.load(path, samples.size(), &why)) {
        *error = why;
        return {};
    }
    const double periodNs = 1e9 / *meta.sampleRateHz;
    // With origins 0, 5 and 6 and a total of 10, the three samples last 5, 1 and 4 periods.
    const auto periodsOf = [&](qint64 k) -> qint64 {
        if (runs.isEmpty())
            return 1;
        const qint64 next = k + 1 < runs.count() ? runs.originOf(k + 1) : runs.totalOrigin();
        return next - runs.originOf(k);
    };
    kx::avr::Stimulus s;
    constexpr double kLongestNs = std::numeric_limits<quint32>::max();
    double held = 0;
    for (qint64 k = 0; k < samples.size(); ++k) {
        const quint8 state = quint8(samples[int(k)]) & 0x0F;
        const double ns = double(periodsOf(k)) * periodNs;
        // The sum stays in a double so fractions survive: three samples at 24 MHz give 125 ns, not
        // 3 x 41 = 123. Holds are kept within 1 and 4294967295 ns.
        if (s.size() > 0 && quint8(s.states.back()) == state) {
            held = std::min(held + ns, kLongestNs);
            s.holdNs.back() = quint32(std::max(1.0, held));
            continue;
        }
        held = std::min(ns, kLongestNs);
        s.append(state, quint32(std::max(1.0, held)));
    }
    return s;
}

} // namespace kx::pico
