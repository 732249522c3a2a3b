/*
 * Carries received bytes from the reading thread to the capture and the GUI. feed runs one read
 * through the receiver, stores the good samples as far as the sink has room, settles the replies
 * and leaves echo, counts and status in a mailbox guarded by m_mutex. The GUI empties it with take
 * and may stop ticking once restIfEmpty returns true; the next mail then calls the waker. The
 * receiver, m_samples and m_failing have no lock, so feed, timeOut and deviceLost must not
 * overlap.
 */
#include "receive_road.h"

#include "core/capture_sink.h"
#include "core/working_capture.h"

namespace kx {

ReceiveRoad::ReceiveRoad(WorkingCapture &capture) : m_capture(capture) {}

QString ReceiveRoad::hexEcho(const char *data, qint64 len)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString text(len * 3, Qt::Uninitialized);
    QChar *out = text.data();
    for (qint64 i = 0; i < len; ++i) {
        const auto b = static_cast<quint8>(data[i]);
        *out++ = QLatin1Char(kDigits[b >> 4]);
        *out++ = QLatin1Char(kDigits[b & 0x0F]);
        *out++ = QLatin1Char(' ');
    }
    return text;
}

void ReceiveRoad::say(const QString &text)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_mailbox.messages << text;
    }
    // Called after the lock is released, so a waker that reaches take() cannot deadlock on
    // m_mutex.
    wakeIfResting();
}

bool ReceiveRoad::restIfEmpty()
{
    // Resting first, then the look: mail put in between is either seen here
    // or wakes the GUI, never neither.
    m_resting.store(true);
    const std::lock_guard<std::mutex> lock(m_mutex);
    const bool empty = m_mailbox.isEmpty();
    // Mail is waiting, so the GUI goes on ticking and needs no wake.
    if (!empty)
        m_resting.store(false);
    return empty;
}

void ReceiveRoad::wakeIfResting()
{
    // Mail must be in the box before this call. The plain read spares the exchange while the GUI
    // is ticking, and the exchange lets one caller alone see true, so one rest gives one wake.
    if (m_resting.load(std::memory_order_relaxed) && m_resting.exchange(false) && m_waker)
        m_waker();
}

std::shared_ptr<CaptureSink> ReceiveRoad::heldSink() const
{
    auto sink = m_capture.sink();
    return sink && sink->held() > 0 ? sink : nullptr;
}

void ReceiveRoad::timeOut()
{
    // Silence between frames is normal and is not reported.
    if (!m_receiver.inFrame())
        return;
    m_receiver.abandonFrame();
    say(QStringLiteral("Time out occur!"));
}

void ReceiveRoad::feed(const char *data, qint64 len, QByteArray &replies)
{
    if (len <= 0)
        return;
    // The shared pointer keeps one sink for the whole call, so room and store() concern the same
    // one. Without a sink the room is 0 and every good frame is refused.
    const std::shared_ptr<CaptureSink> sink = m_capture.sink();
    // A sample is answered 0xAC only when the sink has room to take it for
    // certain; the room is reserved before the replies are decided.
    qint64 room = sink ? sink->room() : 0;

    m_samples.resize(0);
    qint64 refused = 0;
    // replies may already hold earlier bytes; the correction below must not touch them.
    const qint64 replyStart = replies.size();
    for (qint64 i = 0; i < len; ++i) {
        const FrameReceiver::Result r = m_receiver.feed(static_cast<quint8>(data[i]));
        if (r == FrameReceiver::Result::Pending)
            continue;
        bool accept = r == FrameReceiver::Result::Good;
        // With room for 2 and three good frames, the third is refused and counted.
        if (accept && room <= 0) {
            accept = false;
            ++refused;
        }
        if (accept) {
            m_samples.append(char(m_receiver.data()));
            --room;
        }
        // Each reply is two bytes, the code and a zero; the correction loop relies on this when it
        // steps by 2.
        replies.append(char(accept ? FrameReceiver::kAccept : FrameReceiver::kReject)).append('\0');
    }

    qint64 taken = 0;
    if (!m_samples.isEmpty()) {
        // sink cannot be null here: a sample is gathered only when there was room, and room needs
        // a sink.
        taken = sink->store(m_samples.constData(), m_samples.size());
        // store() takes everything within room; should the file vanish in
        // between, the replies of samples it did not take turn to refusals.
        if (taken < m_samples.size()) {
            qint64 good = 0;
            for (qint64 at = replyStart; at < replies.size(); at += 2) {
                if (quint8(replies[at]) != FrameReceiver::kAccept)
                    continue;
                // The first accepted replies belong to the stored samples. With 3 accepted and 1
                // taken, the first stays and the other two become refusals.
                if (good++ >= taken) {
                    replies[at] = char(FrameReceiver::kReject);
                    ++refused;
                }
            }
        }
    }
    if (sink)
        noteStoreOutcome(sink->path(), sink->failure(), sink->held());

    // Read once, so a switch from the GUI thread cannot change the answer between the two uses
    // below.
    const bool echo = echoEnabled();
    if (!echo && taken == 0 && refused == 0)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (echo) {
            ReceivedBatch &m = m_mailbox;
            m.echo.append(data, len);
            // The oldest bytes give way: at 65636 bytes the first 100 are removed and counted in
            // echoDropped.
            if (m.echo.size() > kEchoBound) {
                const qint64 over = m.echo.size() - kEchoBound;
                m.echo.remove(0, over);
                m.echoDropped += over;
            }
        }
        m_mailbox.accepted += taken;
        m_mailbox.refusedForSpace += refused;
    }
    wakeIfResting();
}

void ReceiveRoad::noteStoreOutcome(const QString &path, const QString &failure, qint64 held)
{
    // Only the newest word counts: a failing disk would otherwise queue a
    // message for every read.
    QString status;
    // Held samples count as trouble even without a failure text, so recovery is announced only
    // once none are left.
    if (!failure.isEmpty() || held > 0) {
        m_failing = true;
        status = storeFailedText(path, failure, held);
    } else if (m_failing) {
        m_failing = false;
        status = storeRecoveredText();
    } else {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_mailbox.storeStatus = status;
    }
    wakeIfResting();
}

QString ReceiveRoad::storeFailedText(const QString &path, const QString &failure, qint64 held)
{
    return QStringLiteral("无法写入采集文件 %1：%2（%3 个采样暂存待写）").arg(path, failure).arg(held);
}

QString ReceiveRoad::storeRecoveredText() { return QStringLiteral("采集文件恢复写入"); }

ReceivedBatch ReceiveRoad::take()
{
    ReceivedBatch out;
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The swap leaves an empty mailbox, so each piece of mail is handed out once and the lock is
    // held only briefly.
    std::swap(out, m_mailbox);
    return out;
}

} // namespace kx
