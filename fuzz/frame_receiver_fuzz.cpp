// The receive path against a model of the three-byte protocol written apart
// from it: the same replies, the same samples in the capture file, the same
// echo and the same time-outs, for any stream cut into any batches with link
// timer ticks between them.
//
// Input: chunks of one control byte and its data. The control byte's low six
// bits are the batch length, its top two the ticks that follow the batch.

#include "fuzz_check.h"

#include "core/capture_file.h"
#include "core/globals.h"
#include "core/status_panels.h"
#include "link/receive_path.h"
#include "link/serial_component.h"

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
        if (m_armed && m_ticksLeft == 0) {
            m_where = Where::Header;
            ++timeOuts;
        }
        switch (m_where) {
        case Where::Header:
            if (b == 0xAA) {
                m_where = Where::Data;
                m_ticksLeft = 2;
                m_armed = true;
            }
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
            m_armed = false;
            m_where = Where::Header;
            break;
        }
        }
    }
    void tick()
    {
        if (m_armed && m_ticksLeft > 0)
            --m_ticksLeft;
    }

    QByteArray replies;
    QByteArray samples;
    int timeOuts = 0;

private:
    enum class Where { Header, Data, Check };
    Where m_where = Where::Header;
    std::uint8_t m_data = 0;
    int m_ticksLeft = 0;
    bool m_armed = false;
};

class Replies : public kx::ByteOutput {
public:
    bool Output(const char *data, qint64 len) override
    {
        KX_FUZZ_CHECK(len == 2);
        sent.append(data, len);
        return true;
    }
    QByteArray sent;
};

class Panels : public kx::StatusPanels {
public:
    void setPanelText(int panel, const QString &text) override
    {
        if (panel == kx::ReceivePath::kLinkPanel && text == QStringLiteral("Time out occur!"))
            ++timeOuts;
        last = text;
    }
    QString panelText(int) const override { return last; }
    int timeOuts = 0;
    QString last;
};

class Echo : public kx::EchoSink {
public:
    bool echoEnabled() const override { return true; }
    void appendEcho(const QString &t) override { text += t; }
    QString text;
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
    kx::Globals g;
    g.strCaptureFile = capturePath();
    g.bIfSaved = true;
    Replies replies;
    Panels panels;
    Echo echo;
    kx::ReceivePath path(g, replies, &panels, &echo);
    ProtocolModel model;
    QByteArray stream;

    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t control = data[i++];
        const std::size_t len = std::min<std::size_t>(control & kLengthMask, size - i);
        const auto *batch = reinterpret_cast<const char *>(data + i);
        path.handleBatch(batch, qint64(len));
        for (std::size_t k = 0; k < len; ++k)
            model.byte(data[i + k]);
        stream.append(batch, qint64(len));
        i += len;
        for (int t = 0; t < control >> kTickShift; ++t) {
            path.receiver().SystemTimerTick();
            model.tick();
        }
    }

    KX_FUZZ_CHECK(replies.sent == model.replies);
    // No batch at all leaves no file.
    const qint64 n = std::max<qint64>(0, kx::capture::length(capturePath()));
    KX_FUZZ_CHECK(n == model.samples.size());
    KX_FUZZ_CHECK(kx::capture::readRange(capturePath(), 0, n) == model.samples);
    KX_FUZZ_CHECK(g.bIfSaved == model.samples.isEmpty());
    KX_FUZZ_CHECK(panels.timeOuts == model.timeOuts);
    KX_FUZZ_CHECK(echo.text == kx::ReceivePath::hexEcho(stream.constData(), stream.size()));
    KX_FUZZ_CHECK(path.pendingSamples() == 0);
    QFile::remove(capturePath());
    return 0;
}
