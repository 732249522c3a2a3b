#pragma once

#include "frame_receiver.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kx {

class CaptureSink;
class WorkingCapture;

// What the receive road gathered between two GUI ticks.
struct ReceivedBatch {
    QByteArray echo;             // the newest received bytes, in order (echo on only)
    qint64 echoDropped = 0;      // older bytes that did not fit the echo's bound
    qint64 accepted = 0;         // samples stored or held
    qint64 refusedForSpace = 0;  // good frames answered 0xED: nowhere to keep them
    QStringList messages;        // for the link panel, oldest first
    QString storeStatus;         // the newest word on the capture file, if any

    bool isEmpty() const
    {
        return echo.isEmpty() && echoDropped == 0 && accepted == 0 && refusedForSpace == 0 && messages.isEmpty() &&
               storeStatus.isEmpty();
    }
};

// Read, frame, store, reply: what happens to every byte from the sniffer.
// feed() runs on whichever thread reads the port (one at a time); take()
// runs on the GUI thread at its ticks. A sample is stored in the working
// capture or held by it before the reply that accepts it is handed back, and
// a good frame whose sample can be neither is refused with 0xED, so a device
// that sends again does not lose it.
class ReceiveRoad {
public:
    // The echo keeps this many of the newest bytes between ticks.
    static constexpr int kEchoBound = 64 * 1024;

    explicit ReceiveRoad(WorkingCapture &capture);

    // One read's bytes; the replies to send, in order, are appended to replies.
    void feed(const char *data, qint64 len, QByteArray &replies);
    // The frame in progress was cut short by silence.
    void timeOut();
    // The device went away: the rest of its frame can never come.
    void deviceLost() { m_receiver.abandonFrame(); }
    bool inFrame() const { return m_receiver.inFrame(); }
    // The working capture's sink while it holds samples the file refused.
    std::shared_ptr<CaptureSink> heldSink() const;

    void setEchoEnabled(bool on) { m_echoEnabled.store(on, std::memory_order_relaxed); }
    bool echoEnabled() const { return m_echoEnabled.load(std::memory_order_relaxed); }

    ReceivedBatch take();

    // The GUI may rest its ticks while nothing comes. The waker is set once,
    // before any feed(); it runs on the feeding thread, once, at the first
    // mail after restIfEmpty() said the mailbox was empty.
    void setWaker(std::function<void()> waker) { m_waker = std::move(waker); }
    bool restIfEmpty();

    // "AA 05 FA ": two upper-case hex digits and a blank per byte.
    static QString hexEcho(const char *data, qint64 len);
    static QString storeFailedText(const QString &path, const QString &failure, qint64 held);
    static QString storeRecoveredText();

private:
    void say(const QString &text);
    void noteStoreOutcome(const QString &path, const QString &failure, qint64 held);
    void wakeIfResting();

    WorkingCapture &m_capture;
    FrameReceiver m_receiver;
    std::atomic<bool> m_echoEnabled{false};
    QByteArray m_samples;           // reused for every read
    bool m_failing = false;         // producer side: the file refused a write

    std::mutex m_mutex; // the mailbox below; held for copies only
    ReceivedBatch m_mailbox;
    std::function<void()> m_waker;
    std::atomic<bool> m_resting{false};
};

} // namespace kx
