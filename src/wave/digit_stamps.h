#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

#include <array>

class QPainter;
class QPoint;

namespace kx::wave {

// The value texts are digits only, printed hundreds of times a tick: each
// digit is rendered once and then stamped, which looks the same as printing
// it and costs a small image copy. Other characters are printed as text.
class DigitStamps {
public:
    DigitStamps(const QFont &font, const QColor &ink);

    // Text with its top-left corner at topLeft.
    void print(QPainter &p, const QPoint &topLeft, const QString &text) const;

    int height() const { return m_height; }

private:
    struct Stamp {
        QImage image;
        int advance = 0;
    };
    QFont m_font;
    QColor m_ink;
    int m_ascent = 0;
    int m_height = 0;
    int m_pad = 0; // room left of the pen for a glyph that starts before it
    std::array<Stamp, 10> m_digits;
};

} // namespace kx::wave
