#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <QtGlobal>

class QLabel;

namespace kx {

// Every layout and drawing coordinate is kept in twips (1440 to the inch) and
// turned into pixels only here, at the widget edge.
constexpr int kTwipsPerInch = 1440;

struct TwipRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// px = twips x dpi / 1440, rounded: 15 twips per pixel at 96 DPI.
int twipsToPx(int twips, qreal dpi);
// The reverse, for mouse positions handed to logic that works in twips.
double pxToTwips(double px, qreal dpi);

// The logical DPI the whole window is laid out with.
qreal layoutDpi();

int tw(int twips); // twipsToPx(twips, layoutDpi())
QRect twipRect(const TwipRect &r);
QPoint twipPoint(int x, int y);

// Puts a widget at a place given in twips inside its parent.
void placeTwips(QWidget *w, const TwipRect &r);

// A control of the layout: created in its parent, named, placed.
template <typename W>
W *makeAt(QWidget *parent, const char *name, const TwipRect &place)
{
    auto *w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    placeTwips(w, place);
    return w;
}

// A label that sizes itself to its caption from its top-left corner.
QLabel *autoSizeLabel(QWidget *parent, const char *name, const QString &caption, int left, int top);

} // namespace kx
