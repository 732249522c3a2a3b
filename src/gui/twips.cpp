/*
 * Converts between twips and pixels and places widgets by twip coordinates. tw() asks layoutDpi()
 * on each call, but a widget already placed keeps its pixels if the DPI later changes.
 */
#include "twips.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

namespace kx {

int twipsToPx(int twips, qreal dpi) { return qRound(twips * dpi / kTwipsPerInch); }

double pxToTwips(double px, qreal dpi) { return px * kTwipsPerInch / dpi; }

// Without a primary screen or a positive DPI, 96 is used.
qreal layoutDpi()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return dpi > 0 ? dpi : 96.0;
}

int tw(int twips) { return twipsToPx(twips, layoutDpi()); }

// Position and size are rounded separately, so adjoining rectangles can differ by a pixel.
QRect twipRect(const TwipRect &r) { return QRect(tw(r.left), tw(r.top), tw(r.width), tw(r.height)); }

QPoint twipPoint(int x, int y) { return QPoint(tw(x), tw(y)); }

void placeTwips(QWidget *w, const TwipRect &r) { w->setGeometry(twipRect(r)); }

QLabel *autoSizeLabel(QWidget *parent, const char *name, const QString &caption, int left, int top)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(twipPoint(left, top));
    label->adjustSize();
    return label;
}

} // namespace kx
