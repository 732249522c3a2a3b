// kestrix-sniffer-pico, the command the window is tried with: it names its
// pseudo-terminal comN while it runs, Kestrix's road captures from it, and
// it refuses what it cannot do with kestrix-sniffer-avr's manners.
#include "capture_check.h"
#include "kestrix_host.h"
#include "pico_rig.h"
#include "temp_home.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kPort = 8;

QString portEntry()
{
    QSettings s(kxtest::settingsFile(), QSettings::IniFormat);
    return s.value(QStringLiteral("Ports/com%1").arg(kPort)).toString();
}

// The command paces the emulator against the wall clock, as the window
// needs it; the emulator is slower than the chip and slower still beside
// other work, so the test waits for samples to arrive, not for a rate.
constexpr int kSamplesWanted = 100;
constexpr int kSamplesWaitMs = 90000;

TEST(SnifferPicoCommand, namesItsTerminalAndFeedsTheRoad)
{
    kxtest::clearSettings();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KX_SNIFFER_PICO_COMMAND),
            {QStringLiteral("--firmware"), kxtest::picoImage(kxtest::kPicoUart), QStringLiteral("--port"),
             QString::number(kPort), QStringLiteral("--seconds"), QStringLiteral("600")});
    ASSERT_TRUE(p.waitForStarted());
    QString said;
    while (!said.contains(QLatin1String("for Kestrix")) && p.waitForReadyRead(30000))
        said += QString::fromLocal8Bit(p.readAll());
    const auto m = QRegularExpression(QStringLiteral("com8 is (/dev/pts/\\d+)")).match(said);
    ASSERT_TRUE(m.hasMatch()) << said.toStdString();
    EXPECT_EQ(portEntry(), m.captured(1));

    kxtest::KestrixHost host;
    ASSERT_TRUE(host.open(portEntry(), kxtest::kPicoUartBaud)) << host.error().toStdString();
    host.run([&host] { return host.captureLength() > kSamplesWanted; }, kSamplesWaitMs);
    const QByteArray capture = host.capture();
    EXPECT_GT(capture.size(), kSamplesWanted);
    // The scripted JTAG traffic; what went out while nobody listened is
    // marked lost once the device has been answered again.
    const auto stimulus = kx::avr::jtagTraffic(20000, kx::avr::Timing{50000, 500000, 1});
    const auto check = kxtest::checkCapture(stimulus.states, capture, kxtest::kPicoWindow, false);
    EXPECT_TRUE(check.ok) << check.why.toStdString();

    // A signal ends it as --seconds would, its entry gone with it.
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    EXPECT_TRUE(portEntry().isEmpty()) << "the entry outlived the command";
}

struct BadRun {
    QStringList args;
    int exitCode;
    const char *says;
};

class SnifferPicoRefuses : public testing::TestWithParam<BadRun> {};

TEST_P(SnifferPicoRefuses, withAReason)
{
    QProcess p;
    p.start(QStringLiteral(KX_SNIFFER_PICO_COMMAND), GetParam().args);
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitCode(), GetParam().exitCode);
    const QString said = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(said.startsWith(QLatin1String("kestrix-sniffer-pico: "))) << said.toStdString();
    EXPECT_TRUE(said.contains(QLatin1String(GetParam().says))) << said.toStdString();
}

const QString kNotAnImage = QStringLiteral(KX_PICO_OPENOCD_CAPTURE); // a .jtg: neither ELF nor UF2

INSTANTIATE_TEST_SUITE_P(
    Cases, SnifferPicoRefuses,
    testing::Values(
        BadRun{{}, 2, "--firmware is needed"},
        BadRun{{QStringLiteral("--firmware"), QStringLiteral("/nonexistent.uf2")}, 1, "cannot read the firmware"},
        BadRun{{QStringLiteral("--firmware"), QStringLiteral("x.uf2"), QStringLiteral("--hold-ns"),
                QStringLiteral("500..50")},
               2, "--hold-ns wants MIN..MAX nanoseconds"},
        BadRun{{QStringLiteral("--firmware"), QStringLiteral("x.uf2"), QStringLiteral("--hold-ns"),
                QStringLiteral("50"), QStringLiteral("--hold-us"), QStringLiteral("5")},
               2, "exclude each other"},
        BadRun{{QStringLiteral("--firmware"), QStringLiteral("x.uf2"), QStringLiteral("--mode"),
                QStringLiteral("fast")},
               2, "--mode is change or edges"},
        BadRun{{QStringLiteral("--firmware"), QStringLiteral("x.uf2"), QStringLiteral("--link"),
                QStringLiteral("spi")},
               2, "--link is uart or usb"},
        BadRun{{QStringLiteral("--firmware"), kNotAnImage, QStringLiteral("--seconds"), QStringLiteral("5")}, 1,
               "neither an ELF nor a UF2"}));

TEST(SnifferPicoCommand, printsItsVersionAndHelp)
{
    for (const char *option : {"--version", "--help"}) {
        QProcess p;
        p.start(QStringLiteral(KX_SNIFFER_PICO_COMMAND), {QString::fromLatin1(option)});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 0) << option;
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        EXPECT_TRUE(out.startsWith(QLatin1String(option[2] == 'v' ? "kestrix-sniffer-pico " : "Usage: ")))
            << out.toStdString();
    }
}

// A name that is not UTF-8 is the bytes given, for the emulator too.
TEST(SnifferPicoCommand, takesAFirmwareNameAsItsBytes)
{
    QTemporaryDir dir;
    const QByteArray name = QFile::encodeName(dir.path()) + "/pico-\xff.uf2";
    QFile image(kxtest::picoImage(kxtest::kPicoUart));
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    const QByteArray bytes = image.readAll();
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
    // QProcess hands arguments over as text; the shell hands the byte over.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --firmware \"$1/pico-$(printf '\\377').uf2\" --seconds 1"),
             QStringLiteral(KX_SNIFFER_PICO_COMMAND), dir.path()});
    ASSERT_TRUE(p.waitForFinished(15000));
    const QString said = QString::fromLocal8Bit(p.readAll());
    EXPECT_EQ(p.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QLatin1String("pin states played"))) << said.toStdString();
    ::unlink(name.constData()); // a name QTemporaryDir cannot spell
}

} // namespace
