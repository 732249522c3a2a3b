#pragma once

#include "view/analyzer_canvas.h"
#include "view/capture_follower.h"

#include <QByteArray>
#include <QImage>

namespace kxtest {

// An analyzer canvas over a capture held in memory, wired as the window
// wires it, 1000 trace pixels wide.
struct CanvasRig {
    explicit CanvasRig(const QByteArray &samples);

    QByteArray data;
    kx::view::BufferReader reader{data};
    kx::view::CaptureFollower follower{reader};
    kx::view::AnalyzerCanvas canvas{follower, reader};

    QImage grab();
    // x (logical) of the centre of 0-based sample s.
    double xOf(double s) const;
};

bool near(QRgb a, QRgb b, int tolerance = 40);
// The trace colour of a row of kTraceRows.
QRgb traceColour(int row);

} // namespace kxtest
