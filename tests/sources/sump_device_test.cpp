// A SUMP (OLS) logic analyzer of our own on a pseudo-terminal, found by the
// live capture's serial-port scan and read through libsigrok's ols driver
// and libserialport, end to end.
//
// libserialport is particular about what a port is: it looks the device up
// in /sys/class/tty (where no pty is) and asks for its modem lines, which a
// pty lacks. So the reader runs in a mount namespace of its own, where a
// tmpfs over /sys/class/tty names the pty, with a small preload that gives
// the pty modem lines; the bytes still cross the real pty.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kSamples = 64;
constexpr int kRunLimitMs = 60000;

QByteArray pattern()
{
    QByteArray p;
    for (int i = 0; i < kSamples; ++i)
        p += char((i * 7 + i / 5) & 0xFF);
    return p;
}

// The device's side of the protocol: a reset, its ID, its metadata, the
// capture's settings and a run, after which it sends the samples newest
// first, as a SUMP device does.
class SumpDevice {
public:
    explicit SumpDevice(int master) : m_master(master), m_thread([this] { serve(); }) {}
    ~SumpDevice()
    {
        m_stop = true;
        m_thread.join();
    }
    int runs() const { return m_runs.load(); }

private:
    void send(const QByteArray &bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.constData() + at, size_t(bytes.size() - at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            at += n;
        }
    }

    void command(const QByteArray &c)
    {
        const auto op = quint8(c[0]);
        if (op == 0x02) {
            send("1ALS");
        } else if (op == 0x04) {
            QByteArray meta("\x01Kestrix SUMP\x00", 14);
            meta += QByteArray("\x20\x00\x00\x00\x08", 5);   // 8 channels
            meta += QByteArray("\x21\x00\x00\x10\x00", 5);   // 4096 samples of memory
            meta += QByteArray("\x23\x05\xF5\xE1\x00", 5);   // 100 MHz at most
            meta += QByteArray("\x41\x02\x00", 3);           // protocol 2, end
            send(meta);
        } else if (op == 0x81) {
            m_readCount = ((quint8(c[1]) | quint8(c[2]) << 8) + 1) * 4;
        } else if (op == 0x01) {
            const QByteArray p = pattern();
            QByteArray out;
            for (int i = m_readCount - 1; i >= 0; --i)
                out += i < p.size() ? p[i] : '\0';
            send(out);
            ++m_runs;
        }
    }

    void serve()
    {
        QByteArray pending;
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                continue;
            pending.append(buf, n);
            // Short commands are one byte; those with bit 7 set carry four more.
            while (!pending.isEmpty()) {
                const int length = (quint8(pending[0]) & 0x80) ? 5 : 1;
                if (pending.size() < length)
                    break;
                command(pending.left(length));
                pending.remove(0, length);
            }
        }
    }

    int m_master;
    int m_readCount = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_runs{0};
    std::thread m_thread;
};

TEST(SumpDevice, IsFoundOnItsSerialPortAndCaptured)
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "unshare (util-linux) is not installed";
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QByteArray slave = ::ptsname(master);
    // Held open, so the master never sees the line hang up between opens.
    const int held = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    termios raw{};
    ::tcgetattr(held, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(held, TCSANOW, &raw);
    SumpDevice device(master);

    const QByteArray number = slave.mid(slave.lastIndexOf('/') + 1);
    const QByteArray script =
        "mount -t tmpfs kestrix-tty /sys/class/tty && mkdir /sys/class/tty/pts && "
        "ln -s ../../devices/virtual/tty/kestrix /sys/class/tty/pts/" + number +
        " && exec env LD_PRELOAD='" KX_PTY_MODEM_LINES "' \"$@\"";
    QProcess reader;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Under the sanitizers the preload comes before their runtime.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    reader.setProcessEnvironment(env);
    QStringList args{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")};
    if (::geteuid() != 0)
        args.prepend(QStringLiteral("--map-root-user"));
    args << QStringLiteral("sh") << QStringLiteral("-c") << QString::fromLatin1(script) << QStringLiteral("sh")
         << QStringLiteral(KX_SUMP_SCAN) << QString::fromLatin1(slave) << QStringLiteral("115200/8n1")
         << QString::number(kSamples);
    reader.start(QStringLiteral("unshare"), args);
    ASSERT_TRUE(reader.waitForFinished(kRunLimitMs));
    const QByteArray out = reader.readAllStandardOutput();
    const QByteArray err = reader.readAllStandardError();
    ::close(held);
    if (out.isEmpty() && (err.contains("unshare") || err.contains("mount")))
        GTEST_SKIP() << "no mount namespace of our own here: " << err.toStdString();
    ASSERT_EQ(reader.exitCode(), 0) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains("devices 1\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("Kestrix SUMP")) << out.toStdString();
    EXPECT_EQ(device.runs(), 1);
    // Channels 0-3 are TMS, TDO, TDI and TCK: bits 0-3 of each sample.
    QByteArray expected;
    for (const char s : pattern())
        expected += char(s & 0x0F);
    const qsizetype at = out.indexOf("samples ");
    ASSERT_GE(at, 0) << out.toStdString();
    EXPECT_EQ(QByteArray::fromHex(out.mid(at + 8).trimmed()).toHex(), expected.toHex()) << err.toStdString();
}

} // namespace
