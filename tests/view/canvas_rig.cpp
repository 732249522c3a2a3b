/*
 * Puts a canvas on a follower that reads a capture from memory, and gives tests the pixels and
 * places to check. The signals are connected before the first sync, so the canvas can hear of the
 * whole capture as the follower runs to its end.
 */
#include "canvas_rig.h"

#include "view/canvas_layout.h"

#include <QTest>

#include <cstdlib>

namespace kxtest {

CanvasRig::CanvasRig(const QByteArray &samples) : data(samples)
{
    QObject::connect(&follower, &kx::view::CaptureFollower::restarted, &canvas, &kx::view::AnalyzerCanvas::onRestarted);
    QObject::connect(&follower, &kx::view::CaptureFollower::advanced, &canvas, &kx::view::AnalyzerCanvas::onAdvanced);
    canvas.resize(kx::view::kGutterWidth + 1000, kx::view::kCanvasMinHeight);
    canvas.show(); // mouse moves reach only a shown widget
    (void)QTest::qWaitForWindowExposed(&canvas);
    follower.sync(QStringLiteral("capture.jtg"), data.size());
    follower.runToEnd();
}

QImage CanvasRig::grab()
{
    return canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

double CanvasRig::xOf(double s) const
{
    // With s = 4.5 this is position 5, the border between samples 4 and 5.
    const kx::view::Viewport v = canvas.viewport();
    return kx::view::kGutterWidth + v.sampleToX(s + 0.5);
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QRgb traceColour(int row)
{
    return 0xFF000000u | kx::view::kTraceRows[static_cast<std::size_t>(row)].colour;
}

} // namespace kxtest
