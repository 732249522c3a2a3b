#pragma once

#include <QObject>

class QGroupBox;

namespace kx {

struct AppSettings;
class StatusPanels;
class WorkingCapture;
class HintHub;
class TickSource;

// The wave view inside the "Wave Viewer" frame: picture box, scroll bar,
// zoom label, value check box, signal labels, guide line and the 50 ms refresh.
class WaveViewer : public QObject {
    Q_OBJECT
public:
    WaveViewer(QGroupBox *frame, AppSettings &settings, WorkingCapture &capture, StatusPanels &status, HintHub &hints,
               QObject *parent = nullptr);
    ~WaveViewer() override;

    void hideGuide();
    void drawBackground();
    // Starts refreshTimer; the window calls it once, when it loads.
    void start();
    // One refresh tick, as refreshTimer runs it.
    void refreshTick();
    // The clock the length panel's pace is measured on: the system's
    // milliseconds unless a test hands in its own.
    void setTicks(TickSource *ticks);

Q_SIGNALS:
    // The user double-clicked the view: the way into the analyzer window.
    void viewDoubleClicked();

private:
    struct Impl;
    Impl *d;
};

} // namespace kx
