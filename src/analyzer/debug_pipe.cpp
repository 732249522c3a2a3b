/*
 * Carries decoded items from one thread to another in a fixed set of batches that go round: filled
 * by the line decode, queued in order, taken, emptied and handed back. One mutex and one condition
 * variable guard the queue, the free list and the flags, while a batch's contents belong to
 * whichever side holds it. When no batch is free the filling side waits, which bounds the memory.
 * The filling side ends with close(), which lets the queue run out; the taking side can end early
 * with stop(), which leaves queued batches undone.
 */
#include "debug_pipe.h"

namespace kx::analyzer {

namespace {

// Small enough that the batches in flight stay within a few MB, large
// enough that the threads meet seldom.
constexpr std::size_t kBatchItems = 2048;
constexpr std::size_t kBatchText = 256 * 1024;
constexpr int kBatches = 4;

} // namespace

// The batches are made once and the vector does not grow afterwards, so the pointers to them stay
// valid.
DebugPipe::DebugPipe() : m_batches(kBatches)
{
    for (Batch &batch : m_batches) {
        batch.items.reserve(kBatchItems);
        m_free.push_back(&batch);
    }
    m_filling = m_free.back();
    m_free.pop_back();
}

// The caller fills in the item after the call. The reference holds only until the next add, which
// may send the batch to the other thread.
DebugItem &DebugPipe::add(DebugItem::Kind kind)
{
    if (m_filling->items.size() >= kBatchItems)
        send();
    DebugItem &item = m_filling->items.emplace_back();
    item.kind = kind;
    return item;
}

void DebugPipe::addLines(std::string_view lines)
{
    // Sent first where full, so that the lines and their item stay together.
    if ((m_filling->text.size() + lines.size() > kBatchText && !m_filling->text.empty()) ||
        m_filling->items.size() >= kBatchItems)
        send();
    // A block longer than kBatchText still goes in whole, into a batch without text. With 200 KB
    // held, 64 KB more would pass 256 KB, so the batch was sent first.
    m_filling->text += lines;
    std::vector<DebugItem> &items = m_filling->items;
    if (!items.empty() && items.back().kind == DebugItem::Kind::Lines) {
        items.back().textEnd = m_filling->text.size();
        return;
    }
    add(DebugItem::Kind::Lines).textEnd = m_filling->text.size();
}

void DebugPipe::send()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopped) {
        // Nobody takes them: the batch is emptied for whatever comes next.
        m_filling->items.clear();
        m_filling->text.clear();
        return;
    }
    m_full.push_back(m_filling);
    m_changed.notify_all();
    // Letting go of the lock here lets the other side take batches and give one back.
    m_changed.wait(lock, [this] { return !m_free.empty() || m_stopped; });
    if (m_free.empty()) {
        // Stopped while waiting: the batch just sent is dropped by the taker.
        m_filling = m_full.back();
        m_full.pop_back();
        m_filling->items.clear();
        m_filling->text.clear();
        return;
    }
    m_filling = m_free.back();
    m_free.pop_back();
}

bool DebugPipe::drain()
{
    if (!m_filling->items.empty())
        send();
    std::unique_lock<std::mutex> lock(m_mutex);
    // An empty queue is not enough: the last batch may be taken and still in work, which m_busy
    // shows.
    m_changed.wait(lock, [this] { return (m_full.empty() && m_busy == 0) || m_stopped; });
    return !m_stopped;
}

void DebugPipe::close()
{
    if (!m_filling->items.empty())
        send();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

bool DebugPipe::stopped()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

DebugPipe::Batch *DebugPipe::next()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_full.empty() || m_closed || m_stopped; });
    // After close() the queued batches still come out, and nullptr follows only once none is left.
    if (m_full.empty() || m_stopped)
        return nullptr;
    Batch *batch = m_full.front();
    m_full.pop_front();
    ++m_busy;
    return batch;
}

void DebugPipe::done(Batch *batch)
{
    // The batch is still this side's own, so it is emptied before the lock is taken.
    batch->items.clear();
    batch->text.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_busy;
    m_free.push_back(batch);
    m_changed.notify_all();
}

void DebugPipe::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
}

void runDebugItems(DebugPipe &pipe, AdiDecoder &adi, SwdListener &writer, LineSink &sink,
                   const std::atomic<bool> *cancel)
{
    while (DebugPipe::Batch *batch = pipe.next()) {
        std::size_t textAt = 0;
        for (const DebugItem &item : batch->items) {
            switch (item.kind) {
            case DebugItem::Kind::Packet: writer.onSwdPacket(item.packet); break;
            case DebugItem::Kind::Event: writer.onSwdEvent(item.event); break;
            case DebugItem::Kind::Scan:
                adi.jtagScan(item.device, item.instruction, item.tdi, item.tdo, item.first, item.last);
                break;
            case DebugItem::Kind::Lines:
                // Each Lines item runs from the end of the one before: ends of 100 and 250 give
                // the ranges 0-100 and 100-250.
                sink.block(std::string_view(batch->text).substr(textAt, item.textEnd - textAt));
                textAt = item.textEnd;
                break;
            case DebugItem::Kind::Finish: adi.finish(); break;
            }
        }
        pipe.done(batch);
        // Looked at once per batch, so a batch already begun is finished first.
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            pipe.stop();
            return;
        }
    }
}

} // namespace kx::analyzer
