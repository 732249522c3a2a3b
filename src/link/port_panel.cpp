/*
 * Builds the serial port controls inside a group box and runs the button that opens and closes the
 * port. The lists write their choice to Globals at once as numbers counted from 1, while data and
 * stop bits stay in their widgets until settingsText() reads them. A click passes all of it to
 * SerialComponent, then redraws the panel from PortOpen(), so the look follows the port and not
 * the click. The constructor leaves both lists empty: fillPortList() and fillBaudList() fill them
 * and select what Globals holds, so Globals must have its values by then.
 */
#include "port_panel.h"

#include "core/dialogs.h"
#include "core/globals.h"
#include "core/status_panels.h"
#include "gui/twips.h"
#include "line_settings.h"
#include "serial_component.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>

namespace kx {

const QColor PortPanel::kClosedColor{0xFF, 0x00, 0x00};
const QColor PortPanel::kOpenColor{0x00, 0xFF, 0x00};

namespace {
constexpr int kPortCount = 99;
const QString kPortFailure = QStringLiteral("串口不存在或者已经被打开！");

void styleCombo(QComboBox *c)
{
    // Only the enabled look is ours; the style's disabled colours show that
    // the lists cannot be changed while the port is open.
    QPalette p = c->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Base, QColor(0xC0, 0xC0, 0xFF));
        p.setColor(group, QPalette::Button, QColor(0xC0, 0xC0, 0xFF));
        p.setColor(group, QPalette::Text, QColor(0x00, 0x00, 0xFF));
        p.setColor(group, QPalette::ButtonText, QColor(0x00, 0x00, 0xFF));
    }
    c->setPalette(p);
}

} // namespace

void LedShape::setFillColor(const QColor &c)
{
    m_fill = c;
    update();
}

void LedShape::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(m_fill);
    // The half-pixel inset keeps the one-pixel outline inside the widget, where it would otherwise
    // be clipped at the edges.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

PortPanel::PortPanel(QGroupBox *frame, Globals &g, SerialComponent &com, Dialogs &dialogs,
                     StatusPanels &status, QObject *parent)
    : QObject(parent), m_g(g), m_com(com), m_dialogs(dialogs), m_status(status)
{
    build(frame);
}

void PortPanel::build(QGroupBox *frame)
{
    m_label5 = autoSizeLabel(frame, "Label5", QStringLiteral("端口"), 180, 360);
    m_cmbComPort = makeAt<QComboBox>(frame, "cmbComPort", {1020, 300, 1065, 300});
    m_cmbComPort->setToolTip(QStringLiteral("串口号"));
    styleCombo(m_cmbComPort);
    m_label6 = autoSizeLabel(frame, "Label6", QStringLiteral("波特率"), 180, 810);
    m_cmbBoudRate = makeAt<QComboBox>(frame, "cmbBoudRate", {1020, 780, 1065, 300});
    m_cmbBoudRate->setToolTip(QStringLiteral("通信波特率"));
    styleCombo(m_cmbBoudRate);

    m_sldBitsCount = makeAt<QSlider>(frame, "sldBitsCount", {180, 1170, 1935, 315});
    m_sldBitsCount->setOrientation(Qt::Horizontal);
    m_sldBitsCount->setRange(5, 8);
    m_sldBitsCount->setValue(8);
    m_sldBitsCount->setPageStep(1);
    m_sldBitsCount->setTickPosition(QSlider::TicksBelow);
    m_sldBitsCount->setTickInterval(1);
    m_sldBitsCount->setToolTip(QStringLiteral("通信数据位数"));

    m_chk2StopBits = makeAt<QCheckBox>(frame, "chk2StopBits", {240, 1560, 1815, 225});
    m_chk2StopBits->setText(QStringLiteral("2 Stop bits"));
    m_chk2StopBits->setToolTip(QStringLiteral("使用2停止位"));

    m_cmdOpenCom = makeAt<QPushButton>(frame, "cmdOpenCom", {780, 2550, 1215, 405});
    m_cmdOpenCom->setText(QStringLiteral("打开串口"));

    m_shpComStatus = makeAt<LedShape>(frame, "shpComStatus", {180, 2640, 285, 285});
    // A small white patch within the LED's rectangle. A plain QWidget needs autoFillBackground to
    // show its colour, and raise() keeps it above the LED.
    m_shape1 = makeAt<QWidget>(frame, "Shape1", {360, 2700, 60, 90});
    m_shape1->setAutoFillBackground(true);
    QPalette white = m_shape1->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_shape1->setPalette(white);
    m_shape1->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_shape1->raise();

    // The index is -1 when nothing is selected; Globals then keeps its number.
    connect(m_cmbComPort, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_g.nComPort = static_cast<qint16>(index + 1);
        showDevice();
    });
    connect(m_cmbBoudRate, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_g.nBaudIndex = static_cast<qint16>(index + 1);
    });
    connect(m_cmdOpenCom, &QPushButton::clicked, this, &PortPanel::cmdOpenCom_Click);
}

void PortPanel::fillPortList()
{
    // Adding the first item to an empty list selects it, and the handler would overwrite the
    // stored port with 1 before it is read below. With the signals blocked, showDevice() has to be
    // called by hand.
    const QSignalBlocker block(m_cmbComPort);
    for (int n = 1; n <= kPortCount; ++n)
        m_cmbComPort->addItem(QStringLiteral("com") + QString::number(n));
    // A stored number below 1 has no entry either: it falls back like one above 99.
    if (m_g.nComPort < 1 || m_g.nComPort > m_cmbComPort->count())
        m_g.nComPort = kDefaultComPort;
    m_cmbComPort->setCurrentIndex(m_g.nComPort - 1);
    showDevice();
}

void PortPanel::fillBaudList()
{
    // Blocked for the same reason as in fillPortList(): the first item added would reset
    // nBaudIndex to 1.
    const QSignalBlocker block(m_cmbBoudRate);
    m_cmbBoudRate->addItems(baudRateList());
    // Valid positions run from 1 to the length of the list; others fall back to the default, so
    // the index set below always names an entry.
    if (m_g.nBaudIndex < 1 || m_g.nBaudIndex > m_cmbBoudRate->count())
        m_g.nBaudIndex = kDefaultBaudIndex;
    m_cmbBoudRate->setCurrentIndex(m_g.nBaudIndex - 1);
}

QString PortPanel::settingsText() const
{
    // Position 7 with the slider at 8 and the box unchecked gives "14400,n,8,1", the form
    // parseLineSettings() reads. The rate comes from the list's items, so fillBaudList() must have
    // run.
    return m_cmbBoudRate->itemText(m_g.nBaudIndex - 1).trimmed() + QStringLiteral(",n,") +
           QString::number(m_sldBitsCount->value()) + u',' +
           QString::number(m_chk2StopBits->isChecked() ? 2 : 1);
}

// Hands ok back unchanged, so a call can be wrapped and still be tested, as the opening step does.
bool PortPanel::check(bool ok)
{
    if (!ok) {
        // The system's reason goes beside the fixed message, so the user knows
        // whether the device is missing, forbidden or busy.
        if (!m_com.ErrorReason().isEmpty())
            reportReason(m_com.ErrorReason());
        m_dialogs.message(kPortFailure, QString(), Dialogs::Icon::Error, Dialogs::Buttons::Ok);
    }
    return ok;
}

void PortPanel::cmdOpenCom_Click()
{
    // The set-up is sent only while the port is closed, anew before each opening, so it carries
    // the current choices. Every step is checked on its own: a failure is reported and the
    // following steps still run.
    if (!m_com.PortOpen()) {
        check(m_com.setCommPort(m_g.nComPort));
        check(m_com.setRThreshold(1));
        check(m_com.setSThreshold(1));
        check(m_com.setInBufferSize(4096));
        check(m_com.setInputLen(0));
        check(m_com.setRTSEnable(true));
        check(m_com.setInputMode(1));
        check(m_com.setSettings(settingsText()));
    }
    if (!m_com.PortOpen()) {
        // After a successful opening the old reason is cleared, but only if the panel still shows
        // the text this class put there; a message written by other code stays.
        if (check(m_com.setPortOpen(true)) && m_com.PortOpen() && !m_shownReason.isEmpty() &&
            m_status.panelText(kLinkPanel) == m_shownReason)
            m_status.setPanelText(kLinkPanel, QString());
    } else {
        check(m_com.setPortOpen(false));
    }
    // Runs after failures too, so a port that did not open leaves the LED red and the controls
    // enabled.
    showLook();
    showDevice();
}

void PortPanel::reportReason(const QString &reason)
{
    // Remembered so that a later successful opening can recognise its own text in the panel.
    m_shownReason = reason;
    m_status.setPanelText(kLinkPanel, reason);
}

void PortPanel::showLook()
{
    const bool open = m_com.PortOpen();
    m_cmdOpenCom->setText(open ? QStringLiteral("关闭串口") : QStringLiteral("打开串口"));
    m_shpComStatus->setFillColor(open ? kOpenColor : kClosedColor);
    // The choices reach the port only on opening, so they are locked until it closes.
    for (QWidget *w : {static_cast<QWidget *>(m_cmbComPort), static_cast<QWidget *>(m_cmbBoudRate),
                       static_cast<QWidget *>(m_sldBitsCount), static_cast<QWidget *>(m_chk2StopBits)})
        w->setEnabled(!open);
}

void PortPanel::showDevice()
{
    // Asked afresh on each call, since the device behind a number can change as adapters come and
    // go.
    m_status.setPanelText(kDevicePanel, m_com.describePort(m_g.nComPort));
}

} // namespace kx
