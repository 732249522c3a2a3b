#include "wave_refresh.h"

#include "core/capture_file.h"
#include "core/globals.h"
#include "wave_geometry.h"

namespace kx::wave {

WaveRefresh::WaveRefresh(Globals &g, RefreshHost &host) : m_g(g), m_host(host) {}

WaveRefresh::Outcome WaveRefresh::tick()
{
    Outcome out;
    const QString &path = m_g.strCaptureFile;
    // An unusable path is shown like an empty capture; the caller reports it.
    if (!capture::ensureExists(path, &out.error) || (out.length = capture::length(path)) < 0) {
        out.length = -1;
        if (out.error.isEmpty())
            out.error = QStringLiteral("cannot be measured");
    }
    const qint32 n = shownLength(out.length);
    ScrollControl &bar = m_host.scrollBar();
    if (n == 0) {
        bar.setEnabled(false);
        m_host.DrawBackGround();
        return out;
    }
    applyRange(n);
    const SampleWindow w = sampleWindow(n, bar.Value(), reach(m_g.nWaveSize));
    const QByteArray samples = capture::readRange(path, qint64(w.first) - 1, qint64(w.extra) + 1);
    m_drawer.DrawWave(samples, w.first, m_g.nWaveSize, m_host.showValues(), m_host.canvas());
    return out;
}

// Max before Value: the bar pulls Value down itself and notifies it once.
void WaveRefresh::applyRange(qint32 n)
{
    ScrollControl &bar = m_host.scrollBar();
    const ScrollRange r = scrollRange(n, fit(m_g.nWaveSize), bar.Value());
    bar.setEnabled(r.enabled);
    bar.setMin(r.min);
    bar.setMax(r.max);
    if (bar.Value() != r.value)
        bar.setValue(r.value);
}

} // namespace kx::wave
