#pragma once

#include <QRect>
#include <QRegion>
#include <QVector>
#include <QWidget>

namespace kx {

// Paints the diagram's 45 connector lines. It sits under the state labels and
// lets the mouse through, so a move over a line still counts as a move over
// the frame, as it would over any undrawn part of it. Some connectors end a
// little inside a label's box; they are cut at the box so that no line runs
// into a caption, while the labels themselves stay transparent and show the
// frame's own background.
class ConnectorView : public QWidget {
    Q_OBJECT
public:
    explicit ConnectorView(QWidget *frame);
    void setKeepOut(const QVector<QRect> &boxes);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRegion m_drawable;
};

} // namespace kx
