#pragma once

#include <QColor>
#include <QObject>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace kx {

struct Globals;
class Dialogs;
class SerialComponent;
class StatusPanels;

// The round port indicator: a filled circle with the default border.
class LedShape : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setFillColor(const QColor &c);
    QColor fillColor() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill{0xFF, 0x00, 0x00};
};

// The "Option" frame of the RS232 tab: port, baud rate, data bits, stop bits,
// the open/close button and its indicator. It keeps nComPort and nBaudIndex
// in step with the lists and shows the look the component reports back.
class PortPanel : public QObject {
    Q_OBJECT
public:
    static const QColor kClosedColor; // #FF0000
    static const QColor kOpenColor;   // #00FF00
    static constexpr int kDevicePanel = 3;
    static constexpr int kLinkPanel = 2;

    PortPanel(QGroupBox *frame, Globals &g, SerialComponent &com, Dialogs &dialogs,
              StatusPanels &status, QObject *parent = nullptr);

    // The first two load steps of the window.
    void fillPortList();
    void fillBaudList();

    void cmdOpenCom_Click();
    // Shows the look of the state the component is in now (after an unplug).
    void showLook();
    // Panel 3: the device the selected port stands for.
    void showDevice();

    QString settingsText() const;

    // Panel 2: why the port failed or went away. The next successful open
    // takes the reason down again, and nothing else that panel shows.
    void reportReason(const QString &reason);

private:
    void build(QGroupBox *frame);
    bool check(bool ok);

    Globals &m_g;
    QString m_shownReason;
    SerialComponent &m_com;
    Dialogs &m_dialogs;
    StatusPanels &m_status;
    QLabel *m_label5 = nullptr;
    QLabel *m_label6 = nullptr;
    QComboBox *m_cmbComPort = nullptr;
    QComboBox *m_cmbBoudRate = nullptr;
    QSlider *m_sldBitsCount = nullptr;
    QCheckBox *m_chk2StopBits = nullptr;
    QPushButton *m_cmdOpenCom = nullptr;
    LedShape *m_shpComStatus = nullptr;
    QWidget *m_shape1 = nullptr;
};

} // namespace kx
