/*
 * Sets up a WaveViewer in a shown frame and lets tests feed it, look up its controls and inspect
 * its pixels. The viewer is a member, so it is built before the constructor body runs; the body
 * then names and sizes the frame, starts the capture and lays the first background. A test writes
 * samples, calls tick() and then grabs.
 */
#include "viewer_fixture.h"

#include "gui/twips.h"
#include "wave/guide_line.h"
#include "wave/wave_view.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

namespace kxtest {

ViewerRig::ViewerRig()
{
    frame.setObjectName(QStringLiteral("Frame1"));
    frame.setTitle(QStringLiteral("Wave Viewer"));
    frame.resize(kx::tw(12075), kx::tw(3975));
    capture.startFresh(tmp.filePath(QStringLiteral("capture.jtg")));
    viewer.hideGuide();
    viewer.drawBackground();
    frame.show();
    if (!QTest::qWaitForWindowExposed(&frame))
        qWarning("the test frame was not exposed");
}

void ViewerRig::writeCapture(const QByteArray &samples)
{
    // Replaces the whole file without going through the capture object. f closes when the function
    // ends, so the next tick finds all the samples in the file.
    QFile f(capture.path());
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(samples);
}

// RGB32 forces alpha to 0xFF, so pixels can be compared with constants such as kGrid.
QImage ViewerRig::grab() { return view()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

void ViewerRig::clickShowValue()
{
    QCheckBox *box = showValue();
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

kx::wave::WaveView *ViewerRig::view()
{
    return frame.findChild<kx::wave::WaveView *>(QStringLiteral("picViewWindow"));
}
kx::wave::GuideLine *ViewerRig::guide()
{
    return frame.findChild<kx::wave::GuideLine *>(QStringLiteral("lineGuide"));
}
QScrollBar *ViewerRig::bar() { return frame.findChild<QScrollBar *>(QStringLiteral("fsbViewPos")); }
QCheckBox *ViewerRig::showValue()
{
    return frame.findChild<QCheckBox *>(QStringLiteral("chkIfShowValue"));
}
QLabel *ViewerRig::zoomLabel() { return frame.findChild<QLabel *>(QStringLiteral("labViewBy")); }

int px(int twips) { return kx::tw(twips); }

QRgb pixel(const QImage &image, int xTwips, int yTwips)
{
    return image.pixel(px(xTwips), px(yTwips));
}

bool isTrace(QRgb rgb) { return (rgb & 0xFFFFFF) == 0x00FF00; }

bool anyTrace(const QImage &image, const QRect &area)
{
    // QRect's right() and bottom() are inclusive: left 10 and width 5 give 14, hence <=. Points
    // outside the image are passed over.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.valid(x, y) && isTrace(image.pixel(x, y)))
                return true;
    return false;
}

} // namespace kxtest
