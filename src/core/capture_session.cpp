#include "capture_session.h"

#include "capture_meta.h"

#include <QFileInfo>

namespace kx {

using namespace sessionTexts;

namespace {

// While the serial port is open its samples go into whatever the working
// capture is: a fresh capture may take its place (they go on there), but no
// file may be opened, saved or recovered under it, and no other source may
// write beside it.
QString refusalBesideSerialLink(CaptureRequest request)
{
    switch (request) {
    case CaptureRequest::StartSerialLink:
    case CaptureRequest::NewCapture:
        return {};
    case CaptureRequest::StartLiveCapture:
        return kLiveRefused;
    case CaptureRequest::StartImport:
        return kImportRefused;
    case CaptureRequest::OpenFile:
    case CaptureRequest::Recover:
        return kOpenRefused;
    case CaptureRequest::Save:
    case CaptureRequest::SaveAs:
        return kSaveRefused;
    }
    return {};
}

// A live capture writes its own fresh file: another file may take the
// working capture's place (the capture then stops) or a copy be saved, but
// no second source may start.
QString refusalBesideLiveCapture(CaptureRequest request)
{
    switch (request) {
    case CaptureRequest::StartSerialLink:
        return kPortRefused;
    case CaptureRequest::StartLiveCapture:
    case CaptureRequest::StartImport:
        return kLiveRunning;
    case CaptureRequest::NewCapture:
    case CaptureRequest::OpenFile:
    case CaptureRequest::Save:
    case CaptureRequest::SaveAs:
    case CaptureRequest::Recover:
        return {};
    }
    return {};
}

// An import puts its file in the working capture's place when it ends;
// nothing may change the capture or start a source until then.
QString refusalBesideImport(CaptureRequest request)
{
    return request == CaptureRequest::StartSerialLink ? kImportRefused : kImportRunning;
}

const QString kSerialLinkHolds = QStringLiteral("串口已经打开。");

} // namespace

CaptureLease::CaptureLease(CaptureLease &&other) noexcept : m_session(other.m_session), m_serial(other.m_serial)
{
    other.m_session = nullptr;
    other.m_serial = 0;
}

CaptureLease &CaptureLease::operator=(CaptureLease &&other) noexcept
{
    if (this != &other) {
        release();
        m_session = other.m_session;
        m_serial = other.m_serial;
        other.m_session = nullptr;
        other.m_serial = 0;
    }
    return *this;
}

bool CaptureLease::isHeld() const { return m_session && m_session->holds(m_serial); }

void CaptureLease::release()
{
    if (m_session)
        m_session->end(m_serial);
    m_session = nullptr;
    m_serial = 0;
}

CaptureSession::CaptureSession(QObject *parent) : QObject(parent)
{
    connect(&m_capture, &WorkingCapture::changed, this, &CaptureSession::onCaptureChanged);
}

CaptureSession::~CaptureSession() = default;

QString CaptureSession::refusalFor(CaptureSource state, CaptureRequest request)
{
    switch (state) {
    case CaptureSource::None:
        return {};
    case CaptureSource::SerialLink:
        return refusalBesideSerialLink(request);
    case CaptureSource::LiveCapture:
        return refusalBesideLiveCapture(request);
    case CaptureSource::Import:
        return refusalBesideImport(request);
    }
    return {};
}

CaptureLease CaptureSession::begin(CaptureSource source, QString *refusal)
{
    static constexpr CaptureRequest kStartOf[] = {CaptureRequest::StartSerialLink, CaptureRequest::StartSerialLink,
                                                  CaptureRequest::StartLiveCapture, CaptureRequest::StartImport};
    QString why;
    if (source == CaptureSource::None)
        why = QStringLiteral("no source named");
    else if (m_source != CaptureSource::None) {
        // One writer: even where the rules let a command go on beside a
        // source, a second lease is refused.
        why = refusalFor(m_source, kStartOf[int(source)]);
        if (why.isEmpty())
            why = kSerialLinkHolds;
    }
    if (!why.isEmpty()) {
        if (refusal)
            *refusal = why;
        return {};
    }
    m_source = source;
    m_leaseSerial = ++m_lastSerial;
    m_boundPath = source == CaptureSource::LiveCapture ? m_capture.path() : QString();
    Q_EMIT changed();
    return CaptureLease(this, m_leaseSerial);
}

void CaptureSession::end(quint64 serial)
{
    if (!holds(serial))
        return; // revoked already, or a lease of an earlier source
    m_source = CaptureSource::None;
    m_leaseSerial = 0;
    m_boundPath.clear();
    Q_EMIT changed();
}

void CaptureSession::onCaptureChanged()
{
    if (m_boundPath.isEmpty() || m_capture.path() == m_boundPath)
        return;
    const CaptureSource revoked = m_source;
    m_source = CaptureSource::None;
    m_leaseSerial = 0;
    m_boundPath.clear();
    Q_EMIT leaseRevoked(revoked);
    Q_EMIT changed();
}

bool CaptureSession::recordFacts(const QString &capturePath, const SourceFacts &facts, QString *error)
{
    // Keys another tool or a later version wrote stay; the source's facts
    // are this capture's, so they replace what an earlier source said.
    CaptureMeta meta = CaptureMeta::load(capturePath);
    meta.sampleRateHz.reset();
    if (facts.sampleRateHz && CaptureMeta::isPlausibleRate(*facts.sampleRateHz))
        meta.sampleRateHz = facts.sampleRateHz;
    meta.gapBit = facts.gapBit;
    if (facts.gapWindow)
        meta.gapWindow = facts.gapWindow;
    // The reset lines are where this source carried them, or nowhere.
    meta.trstBit = facts.trstBit;
    meta.srstBit = facts.srstBit;
    meta.hasRuns = facts.hasRuns;
    QString why;
    if (meta.save(capturePath, nullptr, &why))
        return true;
    if (error)
        *error = QStringLiteral("无法写入“%1”：%2").arg(QFileInfo(CaptureMeta::metaPathFor(capturePath)).fileName(), why);
    return false;
}

} // namespace kx
