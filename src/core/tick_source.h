#pragma once

#include <QtGlobal>

namespace kx {

// Milliseconds since the system started, as a signed 32-bit number: it turns
// negative after about 24.9 days of uptime and wraps after 49.7.
class TickSource {
public:
    virtual ~TickSource() = default;
    virtual qint32 tickCount() = 0;
};

class SystemTickSource : public TickSource {
public:
    qint32 tickCount() override;
};

} // namespace kx
