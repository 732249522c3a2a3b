/*
 * Opens a file once, serves byte ranges from it by absolute offset and closes it on destruction;
 * no file position is shared between reads.
 */
#pragma once

#include "view/capture_follower.h"

#include <QByteArray>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace kxbench {

// Reads a capture through pread, as the page cache serves the working capture.
class FileSampleReader : public kx::view::SampleReader {
public:
    explicit FileSampleReader(const QByteArray &path) : m_fd(::open(path.constData(), O_RDONLY)) {}
    ~FileSampleReader() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    FileSampleReader(const FileSampleReader &) = delete;
    FileSampleReader &operator=(const FileSampleReader &) = delete;
    bool isOpen() const { return m_fd >= 0; }
    QByteArray read(qint64 offset, qint64 count) const override
    {
        QByteArray out(static_cast<int>(std::max<qint64>(count, 0)), Qt::Uninitialized);
        const ssize_t got = ::pread(m_fd, out.data(), static_cast<size_t>(out.size()), offset);
        // Asking for 100 bytes 40 before the end gives 40; a failed read and the end of the file
        // both give an empty array.
        out.resize(got > 0 ? static_cast<int>(got) : 0);
        return out;
    }

private:
    int m_fd;
};

} // namespace kxbench
