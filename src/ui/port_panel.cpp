#include "port_panel.h"

#include "core/dialogs.h"
#include "core/app_settings.h"
#include "core/status_panels.h"
#include "gui/twips.h"
#include "link/baud_rates.h"
#include "link/link.h"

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
    QPalette p = c->palette();
    p.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xFF));
    p.setColor(QPalette::Button, QColor(0xC0, 0xC0, 0xFF));
    p.setColor(QPalette::Text, QColor(0x00, 0x00, 0xFF));
    p.setColor(QPalette::ButtonText, QColor(0x00, 0x00, 0xFF));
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
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

PortPanel::PortPanel(QGroupBox *frame, AppSettings &settings, Link &link, Dialogs &dialogs,
                     StatusPanels &status, QObject *parent)
    : QObject(parent), m_settings(settings), m_link(link), m_dialogs(dialogs), m_status(status)
{
    build(frame);
}

void PortPanel::build(QGroupBox *frame)
{
    autoSizeLabel(frame, "Label5", QStringLiteral("端口"), 180, 360);
    m_ports = makeAt<QComboBox>(frame, "cmbComPort", {1020, 300, 1065, 300});
    m_ports->setToolTip(QStringLiteral("串口号"));
    styleCombo(m_ports);
    autoSizeLabel(frame, "Label6", QStringLiteral("波特率"), 180, 810);
    m_baudRates = makeAt<QComboBox>(frame, "cmbBoudRate", {1020, 780, 1065, 300});
    m_baudRates->setToolTip(QStringLiteral("通信波特率"));
    styleCombo(m_baudRates);

    m_dataBits = makeAt<QSlider>(frame, "sldBitsCount", {180, 1170, 1935, 315});
    m_dataBits->setOrientation(Qt::Horizontal);
    m_dataBits->setRange(5, 8);
    m_dataBits->setValue(8);
    m_dataBits->setPageStep(1);
    m_dataBits->setTickPosition(QSlider::TicksBelow);
    m_dataBits->setTickInterval(1);
    m_dataBits->setToolTip(QStringLiteral("通信数据位数"));

    m_twoStopBits = makeAt<QCheckBox>(frame, "chk2StopBits", {240, 1560, 1815, 225});
    m_twoStopBits->setText(QStringLiteral("2 Stop bits"));
    m_twoStopBits->setToolTip(QStringLiteral("使用2停止位"));

    m_openButton = makeAt<QPushButton>(frame, "cmdOpenCom", {780, 2550, 1215, 405});
    m_openButton->setText(QStringLiteral("打开串口"));

    m_indicator = makeAt<LedShape>(frame, "shpComStatus", {180, 2640, 285, 285});
    m_indicatorShine = makeAt<QWidget>(frame, "Shape1", {360, 2700, 60, 90});
    m_indicatorShine->setAutoFillBackground(true);
    QPalette white = m_indicatorShine->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_indicatorShine->setPalette(white);
    m_indicatorShine->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_indicatorShine->raise();

    connect(m_ports, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_settings.comPort = static_cast<qint16>(index + 1);
        showDevice();
    });
    connect(m_baudRates, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_settings.baudIndex = static_cast<qint16>(index + 1);
    });
    connect(m_openButton, &QPushButton::clicked, this, &PortPanel::toggleOpen);
}

void PortPanel::fillPortList()
{
    const QSignalBlocker block(m_ports);
    for (int n = 1; n <= kPortCount; ++n)
        m_ports->addItem(QStringLiteral("com") + QString::number(n));
    // A stored number below 1 has no entry either: it falls back like one above 99.
    if (m_settings.comPort < 1 || m_settings.comPort > m_ports->count())
        m_settings.comPort = kDefaultComPort;
    m_ports->setCurrentIndex(m_settings.comPort - 1);
    showDevice();
}

void PortPanel::fillBaudList()
{
    const QSignalBlocker block(m_baudRates);
    m_baudRates->addItems(baudRateList());
    if (m_settings.baudIndex < 1 || m_settings.baudIndex > m_baudRates->count())
        m_settings.baudIndex = kDefaultBaudIndex;
    m_baudRates->setCurrentIndex(m_settings.baudIndex - 1);
}

PortConfig PortPanel::portConfig() const
{
    return {m_settings.comPort, m_baudRates->itemText(m_settings.baudIndex - 1).trimmed().toInt(),
            m_dataBits->value(), m_twoStopBits->isChecked() ? 2 : 1};
}

void PortPanel::toggleOpen()
{
    if (m_link.isOpen()) {
        m_link.close();
    } else {
        const LinkResult r = m_link.open(portConfig());
        if (r.ok()) {
            if (!m_shownReason.isEmpty() && m_status.panelText(kLinkPanel) == m_shownReason)
                m_status.setPanelText(kLinkPanel, QString());
        } else {
            // The system's reason goes beside the fixed message, so the user
            // knows whether the device is missing, forbidden or busy.
            if (!r.reason.isEmpty())
                reportReason(r.reason);
            m_dialogs.message(kPortFailure, QString(), Dialogs::Icon::Error, Dialogs::Buttons::Ok);
        }
    }
    showLook();
    showDevice();
}

void PortPanel::reportReason(const QString &reason)
{
    m_shownReason = reason;
    m_status.setPanelText(kLinkPanel, reason);
}

void PortPanel::showLook()
{
    const bool open = m_link.isOpen();
    m_openButton->setText(open ? QStringLiteral("关闭串口") : QStringLiteral("打开串口"));
    m_indicator->setFillColor(open ? kOpenColor : kClosedColor);
    for (QWidget *w : {static_cast<QWidget *>(m_ports), static_cast<QWidget *>(m_baudRates),
                       static_cast<QWidget *>(m_dataBits), static_cast<QWidget *>(m_twoStopBits)})
        w->setEnabled(!open);
}

void PortPanel::showDevice()
{
    m_status.setPanelText(kDevicePanel, m_link.describePort(m_settings.comPort));
}

} // namespace kx
