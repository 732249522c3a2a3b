#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace kx::wave {

// What one handler drew, in twips, kept until the view puts it on its image.
// Every drawing of the view is opaque, so laying the same list again over the
// image it was last laid on changes no pixel: the refresh of an unchanged
// window then costs neither painting nor a repaint of the screen.
class DrawList {
public:
    struct Op {
        enum class Kind { Clear, Line, Text } kind;
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        quint32 rgb = 0;
        QString text;
        bool operator==(const Op &o) const
        {
            return kind == o.kind && x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2 &&
                   rgb == o.rgb && text == o.text;
        }
    };

    void clear() { m_pending.push_back({Op::Kind::Clear, 0, 0, 0, 0, 0, {}}); }
    void line(int x1, int y1, int x2, int y2, quint32 rgb)
    {
        m_pending.push_back({Op::Kind::Line, x1, y1, x2, y2, rgb, {}});
    }
    void text(int x, int y, const QString &t) { m_pending.push_back({Op::Kind::Text, x, y, 0, 0, 0, t}); }

    // The ops to lay on the image, or none when they would change nothing.
    // Afterwards the list counts as laid.
    const std::vector<Op> &take();
    // The image was changed from outside (resized): the next list is laid whole.
    void forgetLaid() { m_laid.clear(), m_laidValid = false; }

private:
    std::vector<Op> m_pending;
    std::vector<Op> m_laid;
    bool m_laidValid = false;
    const std::vector<Op> m_none{};
};

} // namespace kx::wave
