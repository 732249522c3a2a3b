#pragma once

#include "trace_drawer.h"

#include <QString>
#include <QtGlobal>

namespace kx {
struct AppSettings;
class WorkingCapture;
}

namespace kx::wave {

class TraceCanvas;

// The four properties of the scroll bar the refresh drives. Setting Min or Max
// keeps Value inside the range, and every change of Value is notified by the
// bar as if the user had made it.
class ScrollControl {
public:
    virtual ~ScrollControl() = default;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool on) = 0;
    virtual qint32 minimum() const = 0;
    virtual void setMinimum(qint32 v) = 0;
    virtual qint32 maximum() const = 0;
    virtual void setMaximum(qint32 v) = 0;
    virtual qint32 value() const = 0;
    virtual void setValue(qint32 v) = 0;
};

// What the refresh needs from the view around it.
class RefreshHost {
public:
    virtual ~RefreshHost() = default;
    virtual ScrollControl &scrollBar() = 0;
    virtual TraceCanvas &canvas() = 0;
    virtual void drawBackground() = 0;
    virtual bool showValues() const = 0;
};

// The 50 ms refresh: length of the capture, scroll range, one read of the
// window at the scroll position, and the traces drawn over what is there.
// It holds no samples between ticks. The capture tells its length without a
// look at the disk; the tick is also when it checks its file is still there.
class WaveRefresh {
public:
    WaveRefresh(AppSettings &settings, WorkingCapture &capture, RefreshHost &host);

    struct Outcome {
        qint64 length = 0; // bytes in the file; -1 when it could not be created
        QString error;
        bool recreated = false; // the file was moved or deleted and is made again
        QString path;
    };
    Outcome tick();
    // The canvas no longer shows the last traces drawn (the host laid the
    // background over them): the next tick draws them again.
    void forgetPicture() { m_pictureShown = false; }

    const TraceDrawer &drawer() const { return m_drawer; }

private:
    void applyRange(qint32 n);

    // What the picture on the canvas was drawn from: a tick that finds the
    // same has nothing to do.
    struct Drawn {
        qint64 length = -1;
        qint64 fileChange = -1; // WorkingCapture::settledChange()
        QString path;
        qint32 position = 0;
        int waveSize = 0;
        bool values = false;
        bool operator==(const Drawn &o) const
        {
            return length == o.length && fileChange == o.fileChange && position == o.position && waveSize == o.waveSize &&
                   values == o.values && path == o.path;
        }
    };

    AppSettings &m_settings;
    WorkingCapture &m_capture;
    RefreshHost &m_host;
    TraceDrawer m_drawer;
    Drawn m_drawn;
    bool m_pictureShown = false;
};

} // namespace kx::wave
