#include "tick_source.h"

#include <QElapsedTimer>

#ifdef Q_OS_LINUX
#include <time.h>
#endif

namespace kx {

qint32 SystemTickSource::tickCount()
{
    quint64 ms = 0;
#ifdef Q_OS_LINUX
    // Boot time, suspend included, like the Windows tick count.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    ms = quint64(ts.tv_sec) * 1000u + quint64(ts.tv_nsec) / 1000000u;
#else
    QElapsedTimer t;
    t.start();
    ms = quint64(t.msecsSinceReference());
#endif
    return static_cast<qint32>(static_cast<quint32>(ms));
}

} // namespace kx
