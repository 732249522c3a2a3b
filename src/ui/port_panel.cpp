/*
 * Lets the user choose a serial port, a baud rate, data bits and stop bits, and opens or closes
 * the link with them. The two lists write their choice into the settings as numbers counted from
 * 1, and portConfig reads port and rate back from there, while data bits and stop bits come
 * straight from their widgets. After a press of the button the look is taken from what the link
 * says of itself, not from what was asked for. The lists are empty until fillPortList and
 * fillBaudList have run, and portConfig needs the filled baud list to find a rate.
 */
#include "port_panel.h"

#include "core/dialogs.h"
#include "core/app_settings.h"
#include "core/status_panels.h"
#include "gui/twips.h"
#include "link/baud_rates.h"
#include "link/link.h"
#include "main_window_form.h"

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
using form::placeOf;
constexpr int kPortCount = 99;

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
    // The outline is centred on the ellipse's edge, so half a pixel is taken off all round to keep
    // it inside the widget: 16 pixels wide, it runs from 0.5 to 15.5.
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
    const auto label = [frame](const char *name, const QString &caption) {
        autoSizeLabel(frame, name, caption, placeOf(name).left, placeOf(name).top);
    };
    label("Label5", form::kPortLabel);
    m_ports = makeAt<QComboBox>(frame, "cmbComPort", placeOf("cmbComPort"));
    m_ports->setToolTip(form::kPortTip);
    styleCombo(m_ports);
    label("Label6", form::kBaudLabel);
    m_baudRates = makeAt<QComboBox>(frame, "cmbBoudRate", placeOf("cmbBoudRate"));
    m_baudRates->setToolTip(form::kBaudTip);
    styleCombo(m_baudRates);

    m_dataBits = makeAt<QSlider>(frame, "sldBitsCount", placeOf("sldBitsCount"));
    m_dataBits->setOrientation(Qt::Horizontal);
    m_dataBits->setRange(5, 8);
    m_dataBits->setValue(8);
    m_dataBits->setPageStep(1);
    m_dataBits->setTickPosition(QSlider::TicksBelow);
    m_dataBits->setTickInterval(1);
    m_dataBits->setToolTip(form::kDataBitsTip);

    m_twoStopBits = makeAt<QCheckBox>(frame, "chk2StopBits", placeOf("chk2StopBits"));
    m_twoStopBits->setText(form::kTwoStopBits);
    m_twoStopBits->setToolTip(form::kTwoStopBitsTip);

    m_openButton = makeAt<QPushButton>(frame, "cmdOpenCom", placeOf("cmdOpenCom"));
    m_openButton->setText(form::kOpenPort);

    m_indicator = makeAt<LedShape>(frame, "shpComStatus", placeOf("shpComStatus"));
    m_indicatorShine = makeAt<QWidget>(frame, "Shape1", placeOf("Shape1"));
    m_indicatorShine->setAutoFillBackground(true);
    QPalette white = m_indicatorShine->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_indicatorShine->setPalette(white);
    m_indicatorShine->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_indicatorShine->raise();

    // Index -1 means nothing is selected, and the stored port then stays as it was; index 4 stores
    // port 5.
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

// To be called once: the entries are added to what the list already holds.
void PortPanel::fillPortList()
{
    // build has already connected the list, and the first item added to an empty combo box becomes
    // current. Unblocked, that would store port 1 over the saved number before it is read below.
    const QSignalBlocker block(m_ports);
    for (int n = 1; n <= kPortCount; ++n)
        m_ports->addItem(QStringLiteral("com") + QString::number(n));
    // A stored number below 1 has no entry either: it falls back like one above 99.
    if (m_settings.comPort < 1 || m_settings.comPort > m_ports->count())
        m_settings.comPort = kDefaultComPort;
    m_ports->setCurrentIndex(m_settings.comPort - 1);
    // The list's handler is silenced here, so the device text has to be asked for by hand.
    showDevice();
}

void PortPanel::fillBaudList()
{
    const QSignalBlocker block(m_baudRates);
    m_baudRates->addItems(baudRateList());
    // The stored number counts from 1, so 0 and anything beyond the list's length fall back to the
    // default before it is turned into an index.
    if (m_settings.baudIndex < 1 || m_settings.baudIndex > m_baudRates->count())
        m_settings.baudIndex = kDefaultBaudIndex;
    m_baudRates->setCurrentIndex(m_settings.baudIndex - 1);
}

PortConfig PortPanel::portConfig() const
{
    // An index outside the list gives an empty text, which toInt turns into a rate of 0.
    return {m_settings.comPort, m_baudRates->itemText(m_settings.baudIndex - 1).trimmed().toInt(),
            m_dataBits->value(), m_twoStopBits->isChecked() ? 2 : 1};
}

void PortPanel::toggleOpen()
{
    // An open link is closed without asking the blocker. With no blocker set the text is empty and
    // the port may open.
    if (m_link.isOpen()) {
        m_link.close();
    } else if (const QString blocked = m_openBlocker ? m_openBlocker() : QString(); !blocked.isEmpty()) {
        m_dialogs.message(blocked, QString(), Dialogs::Icon::Error, Dialogs::Buttons::Ok);
    } else {
        const LinkResult r = m_link.open(portConfig());
        if (r.ok()) {
            // The panel's present text is compared rather than a flag kept, so a message put there
            // since the failure is left alone.
            if (!m_shownReason.isEmpty() && m_status.panelText(kLinkPanel) == m_shownReason)
                m_status.setPanelText(kLinkPanel, QString());
        } else {
            // The system's reason goes beside the fixed message, so the user
            // knows whether the device is missing, forbidden or busy.
            if (!r.reason.isEmpty())
                reportReason(r.reason);
            m_dialogs.message(form::kPortFailure, QString(), Dialogs::Icon::Error, Dialogs::Buttons::Ok);
        }
    }
    // Reached after a refused or failed open too, so lookShown can repeat the state it gave last.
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
    m_openButton->setText(open ? form::kClosePort : form::kOpenPort);
    m_indicator->setFillColor(open ? kOpenColor : kClosedColor);
    for (QWidget *w : {static_cast<QWidget *>(m_ports), static_cast<QWidget *>(m_baudRates),
                       static_cast<QWidget *>(m_dataBits), static_cast<QWidget *>(m_twoStopBits)})
        w->setEnabled(!open);
    Q_EMIT lookShown(open);
}

void PortPanel::showDevice()
{
    m_status.setPanelText(kDevicePanel, m_link.describePort(m_settings.comPort));
}

} // namespace kx
