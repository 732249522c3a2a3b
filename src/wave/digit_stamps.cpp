/*
 * Prints digit strings by copying images that the constructor renders once for the given font and
 * ink. print moves x right by each digit's advance, so the spacing follows the font.
 */
#include "digit_stamps.h"

#include <QFontMetrics>
#include <QPainter>

namespace kx::wave {

DigitStamps::DigitStamps(const QFont &font, const QColor &ink) : m_font(font), m_ink(ink)
{
    const QFontMetrics fm(font);
    m_ascent = fm.ascent();
    m_height = fm.height();
    m_pad = fm.maxWidth();
    for (size_t d = 0; d < m_digits.size(); ++d) {
        const QString digit(QChar(u'0' + char16_t(d)));
        Stamp &s = m_digits[d];
        s.advance = fm.horizontalAdvance(digit);
        // Padding of the font's widest character on both sides leaves room for strokes that reach
        // outside the advance.
        s.image = QImage(2 * m_pad + s.advance, m_height, QImage::Format_ARGB32_Premultiplied);
        s.image.fill(Qt::transparent);
        QPainter p(&s.image);
        p.setFont(font);
        p.setPen(ink);
        p.drawText(m_pad, m_ascent, digit);
    }
}

void DigitStamps::print(QPainter &p, const QPoint &topLeft, const QString &text) const
{
    int x = topLeft.x();
    for (const QChar c : text) {
        const int d = c.unicode() - u'0';
        if (d < 0 || d > 9) {
            // Not expected in the view; printed plainly so nothing is lost.
            p.setFont(m_font);
            p.setPen(m_ink);
            p.drawText(QPoint(x, topLeft.y() + m_ascent), QString(c));
            x += QFontMetrics(m_font).horizontalAdvance(c);
            continue;
        }
        const Stamp &s = m_digits[size_t(d)];
        // Shifted back by the padding, so the digit's pen position lands on x.
        p.drawImage(x - m_pad, topLeft.y(), s.image);
        x += s.advance;
    }
}

} // namespace kx::wave
