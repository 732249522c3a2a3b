/*
 * Gives WaveViewer a body that draws and refreshes nothing: the constructor allocates an empty
 * Impl and the destructor frees it.
 */
#include "wave_viewer.h"

namespace kx {

struct WaveViewer::Impl {};

WaveViewer::WaveViewer(QGroupBox *, Globals &, StatusPanels &, HintHub &, QObject *parent)
    : QObject(parent), d(new Impl)
{
}
WaveViewer::~WaveViewer() { delete d; }
void WaveViewer::hideGuide() {}
void WaveViewer::DrawBackGround() {}
void WaveViewer::start() {}
void WaveViewer::refreshTick() {}

} // namespace kx
