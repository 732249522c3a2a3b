#pragma once

#include <QObject>

class QGroupBox;
class QPushButton;

namespace kx {

class ActionLog;

// The hand-stepped TAP simulator: the state diagram with its three buttons
// inside the "TAP Status Machine" frame, and the action log it writes.
class TapPanel : public QObject {
    Q_OBJECT
public:
    // frame: Frame2, already placed; clear: cmdClear on the "JTAG Log" tab.
    TapPanel(QGroupBox *frame, ActionLog &log, QPushButton *clear, QObject *parent = nullptr);
    ~TapPanel() override;

    // One step with TMS = tmsHigh; returns the new state number.
    qint16 step(bool tmsHigh);
    qint16 state() const;

private:
    struct Impl;
    Impl *d;
};

} // namespace kx
