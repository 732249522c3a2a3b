#pragma once

#include "core/app_settings.h"
#include "core/working_capture.h"
#include "fakes.h"
#include "gui/hints.h"
#include "wave/wave_viewer.h"

#include <QByteArray>
#include <QGroupBox>
#include <QImage>
#include <QTemporaryDir>

class QCheckBox;
class QLabel;
class QScrollBar;

namespace kx::wave {
class GuideLine;
class WaveView;
} // namespace kx::wave

namespace kxtest {

// A WaveViewer in a frame of Frame1's size, drawing from a capture in a
// temporary folder, as the main window hosts it.
struct ViewerRig {
    ViewerRig();

    QTemporaryDir tmp;
    kx::AppSettings settings;
    kx::WorkingCapture capture;
    FakeStatusPanels status;
    kx::HintHub hints{status};
    QGroupBox frame;
    kx::WaveViewer viewer{&frame, settings, capture, status, hints};

    void writeCapture(const QByteArray &samples);
    void tick() { viewer.refreshTick(); }
    QImage grab();
    // A click on the box itself, as the user makes it (the control is wider than its text).
    void clickShowValue();

    kx::wave::WaveView *view();
    kx::wave::GuideLine *guide();
    QScrollBar *bar();
    QCheckBox *showValue();
    QLabel *zoomLabel();
};

// Pixel of a point given in twips.
int px(int twips);
QRgb pixel(const QImage &image, int xTwips, int yTwips);
bool isTrace(QRgb rgb);
// Whether any trace-coloured pixel lies in the rectangle (pixels, half-open).
bool anyTrace(const QImage &image, const QRect &area);

constexpr QRgb kBack = 0xFF004000;
constexpr QRgb kGrid = 0xFF005000;

} // namespace kxtest
