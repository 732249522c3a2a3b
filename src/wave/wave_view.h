#pragma once

#include "trace_canvas.h"
#include "wave_geometry.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QWidget>

#include <memory>

namespace kx::wave {

// picViewWindow: a picture box that keeps what is drawn on it. Drawing goes
// into an off-screen image, addressed in twips; painting only shows the image.
// It takes the focus when clicked, so the zoom keys reach it, and reports
// key releases and mouse moves in the terms the logic uses.
class WaveView : public QWidget, public TraceCanvas {
    Q_OBJECT
public:
    explicit WaveView(QWidget *parent = nullptr);
    ~WaveView() override;

    void clear() override;
    void line(int x1, int y1, int x2, int y2, quint32 rgb) override;
    void text(int x, int y, const QString &text) override;

    // Ends the drawing of one handler and asks for the drawn area to be shown.
    void flush();

    const QImage &image() const { return m_image; }

Q_SIGNALS:
    void keyReleased(kx::wave::ZoomKey key);
    void mouseMovedTo(double xTwips);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitImage();
    QPainter &painter();
    int px(int twips) const;
    void touch(const QRect &r) { m_dirty |= r; }

    qreal m_dpi;
    QImage m_image;
    QFont m_valueFont;
    int m_valueAscent = 0;
    QRect m_valueBox; // extent of one value text, for the area to repaint
    std::unique_ptr<QPainter> m_painter;
    quint32 m_penRgb = 0;
    QRect m_dirty;
};

} // namespace kx::wave
