/*
 * Builds the controls for a live capture and carries one capture from start to end. scan() fills
 * the device list, and choosing a device refills the rates and channel combos that config() later
 * reads. startCapture() gets a fresh working capture, then a lease on it, then starts the session.
 * From there a timer drives everything: onTick() shows the counts and, once the session has ended,
 * calls finishCapture(), which gives the lease back and frees the controls. Stopping only tells
 * the session; the panel follows at a later tick.
 */
#include "device_capture_panel.h"

#include "channel_map_dialog.h"
#include "core/dialogs.h"
#include "core/program.h"
#include "files/file_commands.h"
#include "import_job.h"
#include "source_texts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace kx {

using namespace sourceTexts;

namespace {

constexpr Wire kShownOrder[] = {Wire::Tck, Wire::Tms, Wire::Tdi, Wire::Tdo};
// Chosen for a new device when it offers exactly this rate; otherwise the device's default entry
// is taken.
constexpr quint64 kPreferredRateHz = 1000000;
constexpr int kDefaultLimit = 1000000;
const QString kDemoDriver = QStringLiteral("demo");

QLabel *label(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setContentsMargins(6, 0, 2, 0);
    return l;
}

} // namespace

DeviceCapturePanel::DeviceCapturePanel(Program &program, Dialogs &dialogs, FileCommands &files,
                                       CaptionSetter setCaption, StatusSetter showStatus, QWidget *parent)
    : QWidget(parent), m_program(program), m_dialogs(dialogs), m_files(files),
      m_setCaption(std::move(setCaption)), m_showStatus(std::move(showStatus)), m_session(program.capture)
{
    setObjectName(QStringLiteral("deviceCapture"));
    // Three short lines rather than one long one, so the panel fits beside
    // the traces in the analyzer window's dock at any width.
    auto *lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    auto *row = new QHBoxLayout;
    auto *wireRow = new QHBoxLayout;
    auto *runRow = new QHBoxLayout;
    for (QHBoxLayout *line : {row, wireRow, runRow}) {
        line->setSpacing(2);
        lines->addLayout(line);
    }

    m_device = new QComboBox(this);
    m_device->setObjectName(QStringLiteral("liveDevice"));
    m_device->setToolTip(QStringLiteral("libsigrok 找到的逻辑分析仪"));
    m_device->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_scan = new QPushButton(QStringLiteral("扫描"), this);
    m_scan->setObjectName(QStringLiteral("liveScan"));
    m_scan->setToolTip(QStringLiteral("查找接上的逻辑分析仪"));
    m_rate = new QComboBox(this);
    m_rate->setObjectName(QStringLiteral("liveRate"));
    m_rate->setToolTip(QStringLiteral("采样率"));
    m_port = new QLineEdit(this);
    m_port->setObjectName(QStringLiteral("livePort"));
    m_port->setPlaceholderText(QStringLiteral("串口"));
    m_port->setToolTip(QStringLiteral("接在串口上的逻辑分析仪（SUMP、OLS）所在的设备，如 /dev/ttyUSB0；"
                                      "USB 分析仪留空"));
    m_serialcomm = new QLineEdit(this);
    m_serialcomm->setObjectName(QStringLiteral("liveSerialcomm"));
    m_serialcomm->setPlaceholderText(QStringLiteral("参数"));
    m_serialcomm->setToolTip(QStringLiteral("串口参数，如 115200/8n1；留空用驱动的默认值"));
    row->addWidget(label(QStringLiteral("逻辑分析仪"), this));
    row->addWidget(m_device);
    row->addWidget(m_port);
    row->addWidget(m_serialcomm);
    row->addWidget(m_scan);
    row->addWidget(m_rate);

    for (const Wire w : kShownOrder) {
        auto *combo = new QComboBox(this);
        combo->setObjectName(QStringLiteral("live") + wireName(w));
        combo->setToolTip(QStringLiteral("%1 所在的通道").arg(wireName(w)));
        wireRow->addWidget(label(wireName(w), this));
        wireRow->addWidget(combo);
        m_wires[std::size_t(w)] = combo;
    }
    for (int l = 0; l < kResetLineCount; ++l) {
        const QString name = resetLineName(ResetLine(l));
        auto *combo = new QComboBox(this);
        combo->setObjectName(QStringLiteral("live") + name);
        combo->setToolTip(QStringLiteral("%1（低电平有效）所在的通道；“（无）”则不采").arg(name));
        wireRow->addWidget(label(name, this));
        wireRow->addWidget(combo);
        m_resetLines[std::size_t(l)] = combo;
    }

    m_limit = new QSpinBox(this);
    m_limit->setObjectName(QStringLiteral("liveLimit"));
    // The special text shows at the minimum, so the range has to start at 0 for "no limit" to
    // appear.
    m_limit->setRange(0, std::numeric_limits<int>::max());
    m_limit->setSpecialValueText(QStringLiteral("不限"));
    m_limit->setValue(kDefaultLimit);
    m_limit->setGroupSeparatorShown(true);
    m_limit->setToolTip(QStringLiteral("采集到这么多就停止；0 为不限，按“停止”结束"));
    m_limitUnit = new QComboBox(this);
    m_limitUnit->setObjectName(QStringLiteral("liveLimitUnit"));
    // The order of these two items is the order of LimitUnit: config() casts the index straight to
    // it, 0 for samples and 1 for milliseconds.
    m_limitUnit->addItem(QStringLiteral("样本"));
    m_limitUnit->addItem(QStringLiteral("毫秒"));
    m_changes = new QCheckBox(QStringLiteral("只存变化"), this);
    m_changes->setObjectName(QStringLiteral("liveChanges"));
    m_changes->setChecked(true);
    m_changes->setToolTip(QStringLiteral("四根线（及选了通道的 TRST、SRST）的电平变化时才存一个样本，另记下每个样本代表多少个原样本"));
    runRow->addWidget(label(QStringLiteral("限量"), this));
    runRow->addWidget(m_limit);
    runRow->addWidget(m_limitUnit);
    runRow->addWidget(m_changes);

    m_start = new QPushButton(QStringLiteral("开始采集"), this);
    m_start->setObjectName(QStringLiteral("liveStart"));
    m_stop = new QPushButton(QStringLiteral("停止"), this);
    m_stop->setObjectName(QStringLiteral("liveStop"));
    m_stop->setEnabled(false);
    runRow->addWidget(m_start);
    runRow->addWidget(m_stop);
    for (QHBoxLayout *line : {row, wireRow, runRow})
        line->addStretch(1);

    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &DeviceCapturePanel::onTick);
    connect(m_device, &QComboBox::currentIndexChanged, this, &DeviceCapturePanel::onDeviceChosen);
    connect(m_scan, &QPushButton::clicked, this, [this] { scan(); });
    connect(m_start, &QPushButton::clicked, this, &DeviceCapturePanel::startCapture);
    connect(m_stop, &QPushButton::clicked, this, &DeviceCapturePanel::stopCapture);
    // Another file took the working capture's place (File → New, Open):
    // this capture's samples have nowhere to go.
    connect(&m_program.session, &CaptureSession::leaseRevoked, this, [this](CaptureSource source) {
        // A lease lost by another source is none of this panel's business. The controls are not
        // touched here: onTick() sees that the session has ended and runs finishCapture().
        if (source == CaptureSource::LiveCapture)
            m_session.stop();
    });

    // The demo device costs nothing to find; the buses wait for "扫描".
    scan(kDemoDriver);
}

DeviceCapturePanel::~DeviceCapturePanel()
{
    // The session stops the source and writes the meta as it goes.
    m_tick.stop();
}

void DeviceCapturePanel::scan(const QString &driver)
{
    // A running capture keeps its device list: config() hands the source an index into it, and the
    // scan below replaces it.
    if (m_session.isActive())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    // A port given is the place to look for serial-port analyzers.
    const sources::ScanPort port{m_port->text().trimmed(), m_serialcomm->text().trimmed()};
    m_devices = m_session.source().scan(driver, &error, port);
    QApplication::restoreOverrideCursor();
    // Clearing and filling the combo would call onDeviceChosen() for passing states. It is held
    // back until the choice is final and then called once by hand, which also covers a new list
    // whose index happens to be the same as before.
    const QSignalBlocker block(m_device);
    m_device->clear();
    for (const sources::LogicDevice &d : std::as_const(m_devices))
        m_device->addItem(d.description.isEmpty() ? d.driver : QStringLiteral("%1 (%2)").arg(d.description, d.driver));
    // The demo device first: it is the one that is always there, but a real
    // one is what the user scanned for.
    int chosen = 0;
    // The first device that is not the demo wins: demo followed by two others gives 1, the demo
    // alone leaves 0.
    for (int i = 0; i < m_devices.size(); ++i)
        if (m_devices[i].driver != kDemoDriver) {
            chosen = i;
            break;
        }
    m_device->setCurrentIndex(m_devices.isEmpty() ? -1 : chosen);
    onDeviceChosen(m_device->currentIndex());
    // An error is shown for any scan, the count only for a scan of all drivers, so the
    // constructor's look for the demo stays silent when it works.
    if (!error.isEmpty())
        m_showStatus(QStringLiteral("查找逻辑分析仪时出错：%1").arg(error));
    else if (driver.isEmpty())
        m_showStatus(QStringLiteral("找到 %1 个逻辑分析仪").arg(m_devices.size()));
    // With no device found there is nothing to start. This is also why scan() must not run during
    // a capture: it would enable the button again.
    m_start->setEnabled(!m_devices.isEmpty());
}

void DeviceCapturePanel::onDeviceChosen(int index)
{
    m_rate->clear();
    // With no devices the index is -1. A default LogicDevice then stands in, so the combos are
    // refilled and do not keep the last device's rates and channels.
    const bool known = index >= 0 && index < m_devices.size();
    const sources::LogicDevice device = known ? m_devices[index] : sources::LogicDevice{};
    // Added first, so index 0 is there as the fallback when the preferred rate is not offered. Its
    // value 0 is what config() passes on for the device's own default.
    m_rate->addItem(QStringLiteral("设备默认"), QVariant::fromValue<quint64>(0));
    for (const quint64 r : offeredRates(device))
        m_rate->addItem(rateText(r), QVariant::fromValue<quint64>(r));
    const int preferred = m_rate->findData(QVariant::fromValue<quint64>(kPreferredRateHz));
    m_rate->setCurrentIndex(preferred >= 0 ? preferred : 0);
    // Only a suggestion to preselect the combos; a wire it names no listed channel for falls to
    // none in fillChannelCombo().
    const ChannelMap likely = likelyMap(device.logicChannels);
    for (const Wire w : kShownOrder)
        fillChannelCombo(m_wires[std::size_t(w)], device.logicChannels, likely.nameFor(w));
    for (int l = 0; l < kResetLineCount; ++l)
        fillResetLineCombo(m_resetLines[std::size_t(l)], device.logicChannels, ResetLine(l));
}

sources::LiveConfig DeviceCapturePanel::config() const
{
    sources::LiveConfig c;
    // An index into m_devices: scan() fills the combo in the same order, one item per device.
    c.device = m_device->currentIndex();
    c.sampleRateHz = m_rate->currentData().value<quint64>();
    for (int w = 0; w < kWireCount; ++w)
        c.wires[std::size_t(w)] = m_wires[std::size_t(w)]->currentData().toString();
    for (int l = 0; l < kResetLineCount; ++l)
        c.resetLines[std::size_t(l)] = m_resetLines[std::size_t(l)]->currentData().toString();
    // One number serves both units, so just one of the two limits is set and the other keeps the
    // default of LiveConfig. A value of 1000 in milliseconds sets limitMs to 1000 and leaves
    // limitSamples alone.
    const qint64 limit = m_limit->value();
    if (LimitUnit(m_limitUnit->currentIndex()) == LimitUnit::Milliseconds)
        c.limitMs = limit;
    else
        c.limitSamples = limit;
    c.changesOnly = m_changes->isChecked();
    c.logicPattern = m_logicPattern;
    return c;
}

void DeviceCapturePanel::startCapture()
{
    if (m_session.isActive())
        return;
    if (m_device->currentIndex() < 0) {
        m_dialogs.message(QStringLiteral("没有可用的逻辑分析仪，请先扫描。"), kLiveTitle, Dialogs::Icon::Warning,
                          Dialogs::Buttons::Ok);
        return;
    }
    CaptureSession &owner = m_program.session;
    // Refused before the question, so that nothing is saved for a capture
    // that cannot start.
    if (const QString why = owner.refusal(CaptureRequest::StartLiveCapture); !why.isEmpty()) {
        m_dialogs.message(why, kLiveTitle, Dialogs::Icon::Error, Dialogs::Buttons::Ok);
        return;
    }
    // A no here leaves the working capture, the caption and the controls as they were.
    if (!m_files.mayDropCapture())
        return;
    QString error;
    if (!m_program.startFreshCapture(&error)) {
        m_dialogs.message(QStringLiteral("无法创建新的JTAG时序：%1").arg(error), kLiveTitle, Dialogs::Icon::Error,
                          Dialogs::Buttons::Ok);
        return;
    }
    // The caption changes as soon as the fresh capture is in place, even if the lease or the
    // source fails below.
    m_setCaption(fileTexts::kAppTitle);
    // Taken once the fresh capture exists and before the source starts, so that samples do not
    // flow without a lease. A lease that tests false was refused, and error says why.
    m_lease = owner.begin(CaptureSource::LiveCapture, &error);
    if (!m_lease) {
        m_dialogs.message(error, kLiveTitle, Dialogs::Icon::Error, Dialogs::Buttons::Ok);
        return;
    }
    if (!m_session.start(config(), &error)) {
        // The lease is a member and would outlive this return, so a failed start has to give it
        // back by hand.
        m_lease.release();
        m_dialogs.message(QStringLiteral("无法开始采集：%1").arg(error), kLiveTitle, Dialogs::Icon::Error,
                          Dialogs::Buttons::Ok);
        return;
    }
    showRunning(true);
    // Each capture may tell of refused writes once, so the flag of the last one is cleared.
    m_toldOfRefusedWrites = false;
    // Shown now rather than at the first tick, 100 ms later.
    m_showStatus(liveStatusText(m_session.stats()));
    m_tick.start();
    Q_EMIT capturingChanged(true);
}

void DeviceCapturePanel::stopCapture() { m_session.stop(); }

void DeviceCapturePanel::onTick()
{
    // Nothing left to follow: the timer stops itself and finishCapture() is not called.
    if (!m_session.isActive()) {
        m_tick.stop();
        return;
    }
    tellOnceOfRefusedWrites();
    if (m_session.hasEnded())
        finishCapture();
    else
        m_showStatus(liveStatusText(m_session.stats()));
}

void DeviceCapturePanel::tellOnceOfRefusedWrites()
{
    // A full disk loses samples here (a device cannot send them again): the
    // user hears it once, in a box as the serial road says it, not only in
    // the counts of the status line.
    const QString why = m_program.capture.failure();
    // Both signs are needed: a failure text alone does not mean samples are gone, and a loss
    // without one is not a disk problem to report in this box.
    if (m_toldOfRefusedWrites || m_session.stats().lost == 0 || why.isEmpty())
        return;
    // Set before the box opens, so that a tick arriving while it is open finds the flag up and
    // does not open a second one.
    m_toldOfRefusedWrites = true;
    m_dialogs.message(QStringLiteral("采集文件写不进磁盘：%1\n此后写不进的样本已丢失，丢失处的下一个存入的样本带有 bit 4 标记。").arg(why),
                      kLiveTitle, Dialogs::Icon::Warning, Dialogs::Buttons::Ok);
}

void DeviceCapturePanel::finishCapture()
{
    // Stopped first, so that no tick can start a second finish while a box below is open.
    m_tick.stop();
    // Asked again here, because writes may have been refused since the last tick.
    tellOnceOfRefusedWrites();
    QString error;
    // Comes before adopt() below, which is there to have the side files read again after this
    // write. A failure does not stop the ending; its text is added to the status line.
    const bool metaWritten = m_session.finish(&error);
    // Kept until finish() has returned, so the capture stays leased while the session closes it.
    m_lease.release();
    const sources::LiveStats stats = m_session.stats();
    QString text = liveStatusText(stats);
    if (!metaWritten)
        text += QStringLiteral("。") + error;
    WorkingCapture &capture = m_program.capture;
    // Left out when another file has become the working capture, since adopting this path would
    // push that file aside, and while the capture still holds samples.
    if (capture.path() == m_session.path() && capture.heldSamples() == 0) {
        // The views read the side files again when a capture becomes
        // another file or becomes saved; the same file again, still
        // unsaved, lets them see the rate and runs written just now.
        capture.adopt(m_session.path());
        // After adopt(), so that the capture counts as unsaved whatever adopt() did to that mark.
        capture.setSaved(false);
    }
    // The controls are free before the signals go out, so a slot sees the panel as idle.
    showRunning(false);
    m_showStatus(text);
    Q_EMIT capturingChanged(false);
    Q_EMIT captureEnded(stats);
}

// Switches the controls between idle and running; stop is the opposite of the rest. The port and
// its parameters stay editable during a capture, as scan() alone reads them and it returns at once
// while the session is active.
void DeviceCapturePanel::showRunning(bool running)
{
    // The casts give the braced list one element type, which the loop needs to deduce it.
    for (QWidget *w : {static_cast<QWidget *>(m_device), static_cast<QWidget *>(m_scan),
                       static_cast<QWidget *>(m_rate), static_cast<QWidget *>(m_limit),
                       static_cast<QWidget *>(m_limitUnit), static_cast<QWidget *>(m_changes),
                       static_cast<QWidget *>(m_start)})
        w->setEnabled(!running);
    for (QComboBox *c : m_wires)
        c->setEnabled(!running);
    for (QComboBox *c : m_resetLines)
        c->setEnabled(!running);
    m_stop->setEnabled(running);
}

} // namespace kx
