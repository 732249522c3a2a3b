// The receive road against a model of the three-byte protocol written apart
// from it: the same replies, the same samples in the capture file, the same
// echo and the same time-outs, for any stream cut into any reads with
// silences between them.
//
// Input: chunks of one control byte and its data. The control byte's low six
// bits are the read's length; its top two, when both set, a silence long
// enough for the time-out after the read.

#include "fuzz_check.h"

#include "core/capture_file.h"
#include "core/working_capture.h"
#include "link/receive_road.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace {

constexpr std::uint8_t kLengthMask = 0x3F;
constexpr int kTickShift = 6;

// What the protocol says, state by state.
class ProtocolModel {
public:
    void byte(std::uint8_t b)
    {
        switch (m_where) {
        case Where::Header:
            if (b == 0xAA)
                m_where = Where::Data;
            break;
        case Where::Data:
            m_data = b;
            m_where = Where::Check;
            break;
        case Where::Check: {
            const bool good = (m_data ^ b) == 0xFF;
            replies.append(char(good ? 0xAC : 0xED)).append('\0');
            if (good)
                samples.append(char(m_data));
            m_where = Where::Header;
            break;
        }
        }
    }
    void silence()
    {
        if (m_where != Where::Header) {
            m_where = Where::Header;
            ++timeOuts;
        }
    }

    QByteArray replies;
    QByteArray samples;
    int timeOuts = 0;

private:
    enum class Where { Header, Data, Check };
    Where m_where = Where::Header;
    std::uint8_t m_data = 0;
};

const QString &capturePath()
{
    static const QString path =
        QDir::tempPath() + QStringLiteral("/kx-fuzz-receiver-%1.jtg").arg(::getpid());
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QFile::remove(capturePath());
    kx::WorkingCapture capture;
    capture.adopt(capturePath());
    kx::ReceiveRoad road(capture);
    road.setEchoEnabled(true);
    ProtocolModel model;
    QByteArray stream;
    QByteArray replies;
    QByteArray echo;
    int timeOuts = 0;

    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t control = data[i++];
        const std::size_t len = std::min<std::size_t>(control & kLengthMask, size - i);
        const auto *batch = reinterpret_cast<const char *>(data + i);
        road.feed(batch, qint64(len), replies);
        for (std::size_t k = 0; k < len; ++k)
            model.byte(data[i + k]);
        stream.append(batch, qint64(len));
        i += len;
        if ((control >> kTickShift) == 3) {
            road.timeOut();
            model.silence();
        }
        const kx::ReceivedBatch b = road.take();
        echo += b.echo;
        timeOuts += int(b.messages.count(QStringLiteral("Time out occur!")));
    }

    KX_FUZZ_CHECK(replies == model.replies);
    const qint64 n = std::max<qint64>(0, kx::capture::length(capturePath()));
    KX_FUZZ_CHECK(n == model.samples.size());
    KX_FUZZ_CHECK(capture.length() == n);
    KX_FUZZ_CHECK(kx::capture::readRange(capturePath(), 0, n) == model.samples);
    KX_FUZZ_CHECK(timeOuts == model.timeOuts);
    KX_FUZZ_CHECK(echo == stream);
    KX_FUZZ_CHECK(capture.heldSamples() == 0);
    QFile::remove(capturePath());
    return 0;
}
