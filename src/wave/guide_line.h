#pragma once

#include <QWidget>

namespace kx::wave {

// lineGuide: a dotted vertical line in the drawing colour over the view,
// given by its end points in twips. It lets the mouse through to the view.
class GuideLine : public QWidget {
    Q_OBJECT
public:
    explicit GuideLine(QWidget *view);

    void setPoints(int x1, int y1, int x2, int y2);
    int X1() const { return m_x1; }
    int Y1() const { return m_y1; }
    int X2() const { return m_x2; }
    int Y2() const { return m_y2; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The places of the design, before the first mouse move.
    int m_x1 = 1650;
    int m_y1 = 360;
    int m_x2 = 1650;
    int m_y2 = 2430;
};

} // namespace kx::wave
