/*
 * Stands in for the widgets around a WaveRefresh, so that a test can run ticks without a window
 * and then read what happened. The refresh reaches the scroll bar and the canvas through
 * RecordingHost, and their state lies in plain public members that a test can read, preset or
 * empty between ticks.
 */
#pragma once

#include "wave/trace_canvas.h"
#include "wave/wave_refresh.h"

#include <QList>
#include <QString>
#include <algorithm>

namespace kxtest {

// Keeps every drawing call, for checks of what was printed where.
class RecordingCanvas : public kx::wave::TraceCanvas {
public:
    struct Text {
        int x, y;
        QString text;
    };
    struct Line {
        int x1, y1, x2, y2;
        quint32 rgb;
    };
    void clear() override { texts.clear(), lines.clear(), ++clears; }
    void line(int x1, int y1, int x2, int y2, quint32 rgb) override
    {
        lines.append({x1, y1, x2, y2, rgb});
    }
    void text(int x, int y, const QString &t) override { texts.append({x, y, t}); }
    QList<Text> texts;
    QList<Line> lines;
    int clears = 0;
};

// A scroll bar that keeps its value in range and counts its changes, as fsbViewPos does.
class FakeBar : public kx::wave::ScrollControl {
public:
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override { enabled = on; }
    qint32 minimum() const override { return min; }
    // max is lifted along with min before the value is clamped, since std::clamp needs min <= max.
    // From 1..1, setMinimum(5) gives 5..5 and moves the value to 5, which counts as one change.
    void setMinimum(qint32 v) override { min = v, max = std::max(max, v), keepInRange(); }
    qint32 maximum() const override { return max; }
    void setMaximum(qint32 v) override { max = v, min = std::min(min, v), keepInRange(); }
    qint32 value() const override { return current; }
    void setValue(qint32 v) override { change(std::clamp(v, min, max)); }
    bool enabled = true;
    qint32 min = 1, max = 1, current = 1;
    int changes = 0;

private:
    void keepInRange() { change(std::clamp(current, min, max)); }
    void change(qint32 v)
    {
        // Setting the value the bar already has is not counted.
        if (v != current)
            current = v, ++changes;
    }
};

class RecordingHost : public kx::wave::RefreshHost {
public:
    kx::wave::ScrollControl &scrollBar() override { return bar; }
    kx::wave::TraceCanvas &canvas() override { return paper; }
    // Lays no grid, so after it lines holds nothing but what is drawn next.
    void drawBackground() override { paper.clear(); }
    bool showValues() const override { return values; }
    FakeBar bar;
    RecordingCanvas paper;
    bool values = false;
};

} // namespace kxtest
