#pragma once

#include "frame_receiver.h"

#include <QByteArray>
#include <QString>

namespace kx {

struct Globals;
class ByteOutput;
class StatusPanels;

// Where the hex echo of received bytes goes (the received-data box).
class EchoSink {
public:
    virtual ~EchoSink() = default;
    virtual bool echoEnabled() const = 0;
    virtual void appendEcho(const QString &text) = 0;
};

// The receive event: every byte of a batch through the frame receiver, one
// reply per completed frame, and the batch's good samples appended to the
// working capture file before the event returns.
class ReceivePath : public FrameReceiver::Listener {
public:
    static constexpr int kLinkPanel = 2;
    // Samples kept in memory while the capture file cannot take them.
    static constexpr qint64 kMaxPending = 64 * 1024 * 1024;

    ReceivePath(Globals &g, ByteOutput &replies, StatusPanels *status = nullptr,
                EchoSink *echo = nullptr);

    void setEcho(EchoSink *echo) { m_echo = echo; }
    void setStatus(StatusPanels *status) { m_status = status; }

    void handleBatch(const char *data, qint64 len);
    void handleBatch(const QByteArray &batch) { handleBatch(batch.constData(), batch.size()); }

    // Tries again to store samples that a full disk or a lost file refused.
    void retryPending();
    qint64 pendingSamples() const { return m_pending.size(); }
    qint64 droppedSamples() const { return m_dropped; }

    FrameReceiver &receiver() { return m_receiver; }

    // The device went away: the rest of its frame in progress can never come,
    // and the first bytes of the next connection must not complete it.
    void deviceLost() { m_receiver.abandonFrame(); }

    // "AA 05 FA ": two upper-case hex digits and a blank per byte.
    static QString hexEcho(const char *data, qint64 len);

    void timeOutOccurred() override;

private:
    void ensureCaptureFile(const QString &path);
    void store(const char *samples, qint64 len);
    void say(const QString &text);

    Globals &m_g;
    ByteOutput &m_replies;
    StatusPanels *m_status;
    EchoSink *m_echo;
    FrameReceiver m_receiver;
    QByteArray m_accepted; // reused for every batch
    QByteArray m_pending;  // accepted but not yet in the file
    qint64 m_dropped = 0;
    QString m_writtenPath;     // the file this path last appended to
    qint64 m_writtenLength = 0; // its length after that append
    qint64 m_batchStart = 0;   // the working file's length when the batch came
    bool m_failing = false;
};

} // namespace kx
