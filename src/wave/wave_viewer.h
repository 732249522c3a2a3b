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
    // One refresh tick, as refreshTimer runs it. A tick that finds nothing
    // new and nothing pending lets the timer rest until something happens
    // that a tick would show: the capture's file changes (a watch on it),
    // the capture is replaced, the user scrolls, zooms, ticks the value box
    // or moves over the view, or wake() is called.
    void refreshTick();
    // Something the next tick must look at happened: a resting refresh
    // ticks again.
    void wake();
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
