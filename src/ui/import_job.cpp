#include "import_job.h"

namespace kx {

using import::ChannelMap;
using import::Wire;

ImportJob::~ImportJob()
{
    cancel();
    wait();
}

void ImportJob::start(const QString &input, const QString &output, import::ImportOptions options)
{
    wait();
    m_done.store(false);
    m_samples.store(0);
    m_fraction.store(0.0);
    options.cancel = &m_cancel;
    options.progress = [this](qint64 samples, double fraction) {
        m_samples.store(samples);
        m_fraction.store(fraction);
    };
    m_thread = std::thread([this, input, output, options] {
        m_result = import::importCapture(input, output, options);
        m_done.store(true, std::memory_order_release);
    });
}

void ImportJob::wait()
{
    if (m_thread.joinable())
        m_thread.join();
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
    std::array<int, import::kWireCount> bits{};
    return ChannelMap().resolve(channels, &bits);
}

ChannelMap likelyMap(const QStringList &channels)
{
    ChannelMap map;
    QList<bool> taken(channels.size(), false);
    for (const Wire w : kAskOrder) {
        const int at = indexByName(channels, import::wireName(w));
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
