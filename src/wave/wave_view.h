#pragma once

#include "draw_list.h"
#include "trace_canvas.h"
#include "wave_geometry.h"

#include <QImage>
#include <QRect>
#include <QWidget>

#include <memory>

class QPainter;

namespace kx::wave {

class DigitStamps;

// picViewWindow: a picture box that keeps what is drawn on it. Drawing goes
// into an off-screen image, addressed in twips; painting only shows the image.
// It takes the focus when clicked, so the zoom keys reach it, and reports
// key releases and mouse moves in the terms the logic uses.
class WaveView : public QWidget, public TraceCanvas {
    Q_OBJECT
public:
    explicit WaveView(QWidget *parent = nullptr);
    ~WaveView() override;

    void clear() override { m_list.clear(); }
    void line(int x1, int y1, int x2, int y2, quint32 rgb) override;
    void text(int x, int y, const QString &text) override { m_list.text(x, y, text); }

    // Ends the drawing of one handler: lays it on the image and has the
    // changed area shown.
    void flush();

Q_SIGNALS:
    void keyReleased(kx::wave::ZoomKey key);
    void mouseMovedTo(double xTwips);
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QFont valueFont() const;
    void fitImage();
    QRect lay(const std::vector<DrawList::Op> &ops);
    void layOne(QPainter &p, const DrawList::Op &op, QRect &changed);
    void setPixels(const QRect &span, quint32 rgb);
    int px(int twips) const;

    qreal m_dpi;
    QImage m_image;
    DrawList m_list;
    std::unique_ptr<DigitStamps> m_values;
    QRect m_valueBox; // extent of one value text, for the area to repaint
};

} // namespace kx::wave
