#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace kx::view {

// Where the view reads samples from: the working capture in the window, a
// buffer in tests, a file in benchmarks. Fewer bytes than asked means the
// capture ends there or could not be read.
class SampleReader {
public:
    virtual ~SampleReader() = default;
    virtual QByteArray read(qint64 offset, qint64 count) const = 0;
};

class BufferReader : public SampleReader {
public:
    explicit BufferReader(const QByteArray &data) : m_data(data) {}
    QByteArray read(qint64 offset, qint64 count) const override
    {
        if (offset < 0 || offset >= m_data.size() || count <= 0)
            return {};
        return m_data.mid(offset, count);
    }

private:
    const QByteArray &m_data;
};

} // namespace kx::view
