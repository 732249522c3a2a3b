#pragma once

#include <QString>
#include <QtGlobal>

namespace kx::wave {

constexpr quint32 kBackColour = 0x004000;
constexpr quint32 kGridColour = 0x005000;
constexpr quint32 kTraceColour = 0x00FF00;

// A surface that keeps what is drawn on it, addressed in twips. Texts are
// printed in the trace colour with their top-left corner at (x, y).
class TraceCanvas {
public:
    virtual ~TraceCanvas() = default;
    virtual void clear() = 0;
    virtual void line(int x1, int y1, int x2, int y2, quint32 rgb) = 0;
    virtual void text(int x, int y, const QString &text) = 0;
};

} // namespace kx::wave
