#include "wave_refresh.h"

#include "core/app_settings.h"
#include "core/working_capture.h"
#include "wave_geometry.h"

namespace kx::wave {

WaveRefresh::WaveRefresh(AppSettings &settings, WorkingCapture &capture, RefreshHost &host)
    : m_settings(settings), m_capture(capture), m_host(host)
{
}

WaveRefresh::Outcome WaveRefresh::tick()
{
    Outcome out;
    // An unusable path is shown like an empty capture; the caller reports it.
    const WorkingCapture::FileState state = m_capture.poll(&out.error);
    out.recreated = state == WorkingCapture::FileState::Recreated;
    out.path = m_capture.path();
    out.length = state == WorkingCapture::FileState::Unwritable ? -1 : m_capture.length();
    const qint32 n = shownLength(out.length);
    ScrollControl &bar = m_host.scrollBar();
    if (n == 0) {
        bar.setEnabled(false);
        m_host.drawBackground();
        m_pictureShown = false;
        return out;
    }
    // Nothing new since the last picture: no range to work out, nothing to
    // read, nothing to draw. Idle ticks cost next to nothing.
    const qint64 fileChange = m_capture.settledChange();
    if (m_pictureShown && !out.recreated && fileChange >= 0 &&
        m_drawn == Drawn{out.length, fileChange, out.path, bar.value(), m_settings.waveSize, m_host.showValues()})
        return out;
    applyRange(n);
    const SampleWindow w = sampleWindow(n, bar.value(), reach(m_settings.waveSize));
    const QByteArray samples = m_capture.readRange(qint64(w.first) - 1, qint64(w.extra) + 1);
    const bool values = m_host.showValues();
    m_drawer.drawTraces(samples, w.first, m_settings.waveSize, values, m_host.canvas());
    m_drawn = Drawn{out.length, fileChange, out.path, bar.value(), m_settings.waveSize, values};
    m_pictureShown = true;
    return out;
}

// Max before Value: the bar pulls Value down itself and notifies it once.
void WaveRefresh::applyRange(qint32 n)
{
    ScrollControl &bar = m_host.scrollBar();
    const ScrollRange r = scrollRange(n, fit(m_settings.waveSize), bar.value());
    bar.setEnabled(r.enabled);
    bar.setMinimum(r.min);
    bar.setMaximum(r.max);
    if (bar.value() != r.value)
        bar.setValue(r.value);
}

} // namespace kx::wave
