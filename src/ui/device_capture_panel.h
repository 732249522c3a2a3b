#pragma once

#include "core/capture_session.h"
#include "live_session.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kx {

class Dialogs;
class FileCommands;
class Program;

// Live capture from a logic analyzer libsigrok drives, for the analyzer
// window's acquisition panel: the device (libsigrok's demo device is always there, so
// it works with no hardware), its rate, which channel carries each wire, a
// limit, the change reduction, start and stop. A capture goes into a fresh
// working capture; the window follows it as it follows the serial sniffer.
class DeviceCapturePanel : public QWidget {
    Q_OBJECT
public:
    using CaptionSetter = std::function<void(const QString &)>;
    using StatusSetter = std::function<void(const QString &)>;

    enum class LimitUnit { Samples = 0, Milliseconds = 1 };
    static constexpr int kTickMs = 100;

    DeviceCapturePanel(Program &program, Dialogs &dialogs, FileCommands &files, CaptionSetter setCaption,
                       StatusSetter showStatus, QWidget *parent = nullptr);
    ~DeviceCapturePanel() override;

    bool isCapturing() const { return m_session.isActive(); }
    // The devices of driver ("" for all; slower, it looks at every bus).
    void scan(const QString &driver = {});
    void startCapture();
    void stopCapture();

    // What start would hand the source, from the controls.
    sources::LiveConfig config() const;
    // For devices that generate patterns (tests pick the demo's "incremental").
    void setLogicPattern(const QString &pattern) { m_logicPattern = pattern; }

Q_SIGNALS:
    void capturingChanged(bool capturing);
    void captureEnded(const sources::LiveStats &stats);

private:
    void tellOnceOfRefusedWrites();
    void onDeviceChosen(int index);
    void onTick();
    void finishCapture();
    void showRunning(bool running);

    Program &m_program;
    Dialogs &m_dialogs;
    bool m_toldOfRefusedWrites = false;
    FileCommands &m_files;
    CaptionSetter m_setCaption;
    StatusSetter m_showStatus;
    // Held from the fresh capture's start until the capture has ended; the
    // session revokes it when another file takes the capture's place.
    CaptureLease m_lease;
    LiveSession m_session;
    QList<sources::LogicDevice> m_devices;
    QString m_logicPattern;
    QTimer m_tick;

    QComboBox *m_device = nullptr;
    QPushButton *m_scan = nullptr;
    QLineEdit *m_port = nullptr;       // a serial-port analyzer's device (SUMP, OLS)
    QLineEdit *m_serialcomm = nullptr; // and its line parameters, where the driver wants them
    QComboBox *m_rate = nullptr;
    std::array<QComboBox *, 4> m_wires{}; // in capture bit order: TMS, TDO, TDI, TCK
    std::array<QComboBox *, kResetLineCount> m_resetLines{}; // TRST, SRST
    QSpinBox *m_limit = nullptr;
    QComboBox *m_limitUnit = nullptr;
    QCheckBox *m_changes = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;
};

} // namespace kx
