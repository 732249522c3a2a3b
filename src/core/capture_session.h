#pragma once

#include "working_capture.h"

#include <QObject>
#include <QString>

#include <optional>

namespace kx {

// Who fills the working capture now. One at a time: two sources would
// interleave their samples in one file.
enum class CaptureSource { None, SerialLink, LiveCapture, Import };

// Everything that would start a source or put another file in the working
// capture's place.
enum class CaptureRequest {
    StartSerialLink,
    StartLiveCapture,
    StartImport,
    NewCapture,
    OpenFile,
    Save,
    SaveAs,
    Recover,
};

// What the refusals say; the windows show them under their own titles.
namespace sessionTexts {
inline const QString kOpenRefused = QStringLiteral("打开文件时必须关闭串口！");
inline const QString kSaveRefused = QStringLiteral("保存文件时必须关闭串口！");
inline const QString kImportRefused = QStringLiteral("导入文件时必须关闭串口！");
inline const QString kLiveRefused = QStringLiteral("从逻辑分析仪采集时必须关闭串口！");
inline const QString kLiveRunning = QStringLiteral("逻辑分析仪正在采集，请先停止采集。");
inline const QString kPortRefused = QStringLiteral("逻辑分析仪正在采集，打开串口前请先停止采集！");
inline const QString kImportRunning = QStringLiteral("正在导入文件，请等导入结束或取消导入。");
} // namespace sessionTexts

// What a source knows about the samples it wrote, for the capture's .meta.
struct SourceFacts {
    std::optional<double> sampleRateHz; // ignored unless plausible
    bool gapBit = false;                // bit 4 marks samples lost before it
    std::optional<int> gapWindow;       // the sniffer's window W; unset keeps what the .meta says
    std::optional<int> trstBit;         // unset: the source carried no TRST
    std::optional<int> srstBit;
    bool hasRuns = false; // the source wrote NAME.jtg.runs beside it
};

class CaptureSession;

// The right to write the working capture, held by one source at a time.
// Ends when released, destroyed, or when the session revokes it because
// the capture it was taken for was replaced.
class CaptureLease {
public:
    CaptureLease() = default;
    ~CaptureLease() { release(); }
    CaptureLease(CaptureLease &&other) noexcept;
    CaptureLease &operator=(CaptureLease &&other) noexcept;
    CaptureLease(const CaptureLease &) = delete;
    CaptureLease &operator=(const CaptureLease &) = delete;

    // Still the session's holder: not released, not revoked.
    bool isHeld() const;
    explicit operator bool() const { return isHeld(); }
    void release();

private:
    friend class CaptureSession;
    CaptureLease(CaptureSession *session, quint64 serial) : m_session(session), m_serial(serial) {}
    CaptureSession *m_session = nullptr;
    quint64 m_serial = 0;
};

// The owner of the working capture and of its one active source (the
// serial link, a live logic-analyzer capture, an import). Every source and
// every command that would replace or save the capture asks it first; its
// rules are the one place that decides, and widgets only listen to
// changed(). GUI thread only; a source's own thread writes through the
// capture's sink, not through the session.
class CaptureSession : public QObject {
    Q_OBJECT
public:
    explicit CaptureSession(QObject *parent = nullptr);
    ~CaptureSession() override;

    WorkingCapture &capture() { return m_capture; }
    const WorkingCapture &capture() const { return m_capture; }

    CaptureSource source() const { return m_source; }

    // The rule: empty when request may go on while state fills the
    // capture, else the refusal to show.
    static QString refusalFor(CaptureSource state, CaptureRequest request);
    QString refusal(CaptureRequest request) const { return refusalFor(m_source, request); }
    bool allows(CaptureRequest request) const { return refusal(request).isEmpty(); }

    // The lease for source, or an empty one with the refusal in *refusal.
    // A live capture is bound to the capture file it writes (the working
    // capture now): once another file takes its place, the lease is revoked.
    // The serial link writes whatever the working capture is, and an import
    // puts its own file in place when it ends, so theirs are not bound.
    CaptureLease begin(CaptureSource source, QString *refusal = nullptr);

    // Writes what source knew beside the capture at capturePath, keeping
    // every key of its .meta it does not set. False with the message when
    // the .meta could not be written.
    static bool recordFacts(const QString &capturePath, const SourceFacts &facts, QString *error = nullptr);

Q_SIGNALS:
    // The active source changed (begun, ended or revoked).
    void changed();
    // source lost its lease because its capture was replaced; it must stop.
    void leaseRevoked(CaptureSource source);

private:
    friend class CaptureLease;
    bool holds(quint64 serial) const { return serial != 0 && serial == m_leaseSerial; }
    void end(quint64 serial);
    void onCaptureChanged();

    WorkingCapture m_capture;
    CaptureSource m_source = CaptureSource::None;
    quint64 m_leaseSerial = 0; // of the lease held now; 0 for none
    quint64 m_lastSerial = 0;
    QString m_boundPath;
};

} // namespace kx
