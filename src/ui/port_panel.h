#pragma once

#include "core/status_panels.h"

#include <QColor>
#include <QObject>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace kx {

struct AppSettings;
struct PortConfig;
class Dialogs;
class Link;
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
// the open/close button and its indicator. It keeps comPort and baudIndex
// in step with the lists and shows the look the link reports back.
class PortPanel : public QObject {
    Q_OBJECT
public:
    static const QColor kClosedColor; // #FF0000
    static const QColor kOpenColor;   // #00FF00

    PortPanel(QGroupBox *frame, AppSettings &settings, Link &link, Dialogs &dialogs,
              StatusPanels &status, QObject *parent = nullptr);

    // The first two load steps of the window.
    void fillPortList();
    void fillBaudList();

    // The open/close button: opens with the set-up shown, or closes.
    void toggleOpen();
    // Shows the look of the state the link is in now (after an unplug).
    void showLook();
    // Panel 3: the device the selected port stands for.
    void showDevice();

    PortConfig portConfig() const;

    // Asked before the port opens: a reason it must stay closed (another
    // source fills the working capture), shown instead of opening; empty lets it open.
    void setOpenBlocker(std::function<QString()> blocker) { m_openBlocker = std::move(blocker); }

    // Panel 2: why the port failed or went away. The next successful open
    // takes the reason down again, and nothing else that panel shows.
    void reportReason(const QString &reason);

Q_SIGNALS:
    // The look shown now, after every action and every loss of the device:
    // whoever tracks the port's state follows it here.
    void lookShown(bool open);

private:
    void build(QGroupBox *frame);

    AppSettings &m_settings;
    std::function<QString()> m_openBlocker;
    QString m_shownReason;
    Link &m_link;
    Dialogs &m_dialogs;
    StatusPanels &m_status;
    QComboBox *m_ports = nullptr;
    QComboBox *m_baudRates = nullptr;
    QSlider *m_dataBits = nullptr;
    QCheckBox *m_twoStopBits = nullptr;
    QPushButton *m_openButton = nullptr;
    LedShape *m_indicator = nullptr;
    QWidget *m_indicatorShine = nullptr;
};

} // namespace kx
