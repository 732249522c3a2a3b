#include "import_job.h"

namespace kx {


namespace {
std::atomic<int> s_abandonedRunning{0};
} // namespace

int ImportJob::abandonedRunning() { return s_abandonedRunning.load(); }

ImportJob::~ImportJob()
{
    cancel();
    wait();
}

void ImportJob::cancel()
{
    if (m_state)
        m_state->cancel.store(true);
}

void ImportJob::run(std::function<import::ImportResult(State &)> work)
{
    wait();
    m_abandoned = false;
    auto state = std::make_shared<State>();
    m_state = state;
    // The thread holds the state itself: it may outlive the job.
    m_thread = std::thread([state, work = std::move(work)] {
        state->result = work(*state);
        // Under the exchange, so that wait() and this thread agree on who counts.
        if (state->abandoned.exchange(false))
            s_abandonedRunning.fetch_sub(1);
        state->done.store(true, std::memory_order_release);
    });
}

void ImportJob::start(const QString &input, const QString &output, import::ImportOptions options)
{
    run([input, output, options](State &state) mutable {
        options.cancel = &state.cancel;
        options.progress = [&state](qint64 samples, double fraction) {
            state.samples.store(samples);
            state.fraction.store(fraction);
        };
        return import::importCapture(input, output, options);
    });
}

void ImportJob::startProbe(const QString &input)
{
    run([input](State &) { return import::probeInput(input); });
}

void ImportJob::wait()
{
    if (!m_thread.joinable())
        return;
    if (isDone() || !isCancelled()) {
        m_thread.join();
        return;
    }
    // Inside libsigrok, which cannot be interrupted: left to end by itself.
    s_abandonedRunning.fetch_add(1);
    m_state->abandoned.store(true);
    m_thread.detach();
    m_abandoned = true;
    m_cancelled.outcome = import::ImportOutcome::Cancelled;
}

const import::ImportResult &ImportJob::result() const
{
    return m_abandoned || !m_state ? m_cancelled : m_state->result;
}

namespace {

constexpr Wire kAskOrder[] = {Wire::Tck, Wire::Tms, Wire::Tdi, Wire::Tdo};

int indexByName(const QStringList &channels, const QString &name)
{
    for (int i = 0; i < channels.size(); ++i)
        if (channels[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

} // namespace

bool namesEveryWire(const QStringList &channels)
{
    std::array<int, kWireCount> bits{};
    return ChannelMap().resolve(channels, &bits);
}

ChannelMap likelyMap(const QStringList &channels)
{
    ChannelMap map;
    QList<bool> taken(channels.size(), false);
    for (const Wire w : kAskOrder) {
        const int at = indexByName(channels, wireName(w));
        if (at >= 0) {
            map.setName(w, channels[at]);
            taken[at] = true;
        }
    }
    int next = 0;
    for (const Wire w : kAskOrder) {
        if (!map.nameFor(w).isEmpty())
            continue;
        while (next < channels.size() && taken[next])
            ++next;
        if (next < channels.size()) {
            taken[next] = true;
            map.setName(w, channels[next]);
        } else {
            map.setName(w, QStringLiteral("-"));
        }
    }
    return map;
}

} // namespace kx
