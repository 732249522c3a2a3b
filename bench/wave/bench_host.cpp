/*
 * Builds a capture file of a given length and drives a wave viewer over it. The constructor starts
 * the capture first, since the file is written to the path it reports, then shows the frame and
 * refreshes once before any scroll to the end. A last tick handles the pending repaint. The
 * platform default has to be set before QApplication is constructed, because Qt picks its platform
 * there.
 */
#include "bench_host.h"

#include "gui/twips.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>

#include <cstdlib>

namespace kxbench {

namespace {
constexpr int kPatternLength = 256;

QByteArray pattern()
{
    QByteArray b(kPatternLength, '\0');
    for (int i = 0; i < b.size(); ++i)
        b[i] = char((i * 7) ^ (i >> 2));
    return b;
}

void writeCapture(const QString &path, qint64 samples)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.resize(samples))
        qFatal("cannot make the capture %s", qPrintable(path));
    const QByteArray p = pattern();
    // With 100 samples only the first 100 pattern bytes are written; with 0, none.
    const qint64 head = std::min<qint64>(samples, p.size());
    f.seek(0);
    f.write(p.constData(), head);
    // With 300 samples the tail starts at 44 and overwrites part of the head, so the file still
    // ends on a whole pattern.
    if (samples > p.size()) {
        f.seek(samples - p.size());
        f.write(p);
    }
}
} // namespace

ViewerHost::ViewerHost(qint64 samples, bool atEnd)
{
    capture.startFresh(tmp.filePath(QStringLiteral("bench.jtg")));
    writeCapture(capture.path(), samples);
    frame.setObjectName(QStringLiteral("Frame1"));
    frame.setTitle(QStringLiteral("Wave Viewer"));
    frame.resize(kx::tw(12075), kx::tw(3975));
    viewer.hideGuide();
    viewer.drawBackground();
    frame.show();
    viewer.refreshTick();
    if (atEnd) {
        auto *bar = frame.findChild<QScrollBar *>(QStringLiteral("fsbViewPos"));
        bar->setValue(bar->maximum());
    }
    tickAndPaint();
}

void ViewerHost::tickAndPaint()
{
    viewer.refreshTick();
    QCoreApplication::processEvents();
}

void useOffscreenByDefault()
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

} // namespace kxbench
