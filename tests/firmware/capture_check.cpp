#include "capture_check.h"

#include <algorithm>
#include <vector>

namespace kxtest {

namespace {
constexpr quint8 kPins = 0x0F;
constexpr quint8 kGap = 0x10;
constexpr quint8 kReserved = 0xE0;
constexpr quint8 kUnreachable = 0xFF;

QString hexAround(const QByteArray &bytes, int at)
{
    const int from = std::max(0, at - 6);
    return QString::fromLatin1(bytes.mid(from, 12).toHex(' ')) + QStringLiteral(" (from %1)").arg(from);
}
} // namespace

QByteArray withoutRepeats(const QByteArray &capture)
{
    QByteArray out;
    for (char c : capture)
        if (out.isEmpty() || out.back() != c)
            out.append(c);
    return out;
}

// A walk over the capture keeping, for each stimulus position the sample may
// stand at, the least "pending" count: how far back the oldest gap not yet
// marked lies (0: none). The least is the best, since a larger one can only
// fail sooner.
GapCheck checkCapture(const QByteArray &stimulus, const QByteArray &capture, int window,
                      bool repeatsAllowed)
{
    GapCheck r;
    const int n = int(stimulus.size());
    window = std::clamp(window, 1, 254);
    for (int i = 0; i < capture.size(); ++i) {
        const auto c = quint8(capture[i]);
        r.marks += (c & kGap) != 0;
        r.repeats += i > 0 && capture[i] == capture[i - 1];
        if (c & kReserved) {
            r.why = QStringLiteral("sample %1 has reserved bits: %2").arg(i).arg(hexAround(capture, i));
            return r;
        }
    }
    if (capture.isEmpty()) {
        r.ok = stimulus.isEmpty();
        r.why = r.ok ? QString() : QStringLiteral("nothing was captured");
        return r;
    }
    // Before the first sample: "position -1", nothing pending.
    std::vector<quint8> cur(size_t(n), kUnreachable);
    std::vector<quint8> next(size_t(n), kUnreachable);
    bool start = true;
    for (int i = 0; i < capture.size(); ++i) {
        const auto c = quint8(capture[i]);
        const quint8 value = c & kPins;
        const bool marked = (c & kGap) != 0;
        // What a pending count becomes at this sample, kUnreachable if the
        // mark can no longer come in time.
        const auto after = [&](int pending, bool gapHere) -> quint8 {
            if (marked) {
                const int distance = pending > 0 ? pending + 1 : 1;
                return (pending > 0 && distance > window) ? kUnreachable : 0;
            }
            const int d = pending > 0 ? pending + 1 : (gapHere ? 1 : 0);
            return d >= window && d > 0 ? kUnreachable : quint8(d);
        };
        std::fill(next.begin(), next.end(), kUnreachable);
        int prefixBest = kUnreachable; // best over positions < q - 1
        for (int q = 0; q < n; ++q) {
            if (q >= 2 && cur[size_t(q - 2)] != kUnreachable)
                prefixBest = std::min<int>(prefixBest, cur[size_t(q - 2)]);
            if ((quint8(stimulus[q]) & kPins) != value)
                continue;
            int best = kUnreachable;
            const auto offer = [&best](quint8 v) { best = std::min<int>(best, v); };
            if (start) {
                offer(after(0, q > 0));
            } else {
                if (q >= 1 && cur[size_t(q - 1)] != kUnreachable)
                    offer(after(cur[size_t(q - 1)], false));
                if (repeatsAllowed && cur[size_t(q)] != kUnreachable)
                    offer(after(cur[size_t(q)], false));
                if (prefixBest != kUnreachable)
                    offer(after(prefixBest, true));
            }
            next[size_t(q)] = quint8(best);
        }
        start = false;
        cur.swap(next);
        if (std::all_of(cur.begin(), cur.end(), [](quint8 v) { return v == kUnreachable; })) {
            r.why = QStringLiteral("sample %1 (%2) fits no order of the stimulus with every gap marked "
                                   "within %3: capture %4")
                        .arg(i)
                        .arg(int(c), 2, 16, QLatin1Char('0'))
                        .arg(window)
                        .arg(hexAround(capture, i));
            return r;
        }
    }
    r.ok = true;
    return r;
}

} // namespace kxtest
