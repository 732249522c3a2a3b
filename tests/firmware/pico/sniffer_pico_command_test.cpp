// kestrix-sniffer-pico, the command the window is tried with: it names its
// pseudo-terminal comN while it runs, Kestrix's road captures from it, and
// it refuses what it cannot do with kestrix-sniffer-avr's manners.
#include "capture_check.h"
#include "pico_rig.h"
#include "sniffer_command.h"
#include "temp_home.h"

#include <QProcess>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kPort = 8;

TEST(SnifferPicoCommand, namesItsTerminalAndFeedsTheRoad)
{
    kxtest::clearSettings();
    kxtest::SnifferCommand command;
    // Ended by the test once it has seen enough; the bound is for a test
    // that died first.
    ASSERT_TRUE(command.start(QStringLiteral(KX_SNIFFER_PICO_COMMAND),
                              {QStringLiteral("--firmware"), kxtest::picoImage(kxtest::kPicoUart),
                               QStringLiteral("--seconds"), QStringLiteral("120")},
                              kPort))
        << command.said().toStdString();
    EXPECT_EQ(command.portEntry(), command.terminal());

    // The emulator runs slower than the chip, and slower still on a loaded
    // machine: the road waits for samples rather than for a fixed time.
    const QByteArray capture = kxtest::captureFromTerminal(command.terminal(), kxtest::kPicoUartBaud, 100);
    EXPECT_GT(capture.size(), 100);
    // The scripted JTAG traffic; what went out while nobody listened is
    // marked lost once the device has been answered again.
    const auto stimulus = kx::avr::jtagTraffic(20000, kx::avr::Timing{50000, 500000, 1});
    const auto check = kxtest::checkCapture(stimulus.states, capture, kxtest::kPicoWindow, false);
    EXPECT_TRUE(check.ok) << check.why.toStdString();

    EXPECT_EQ(command.interrupt(), 0) << command.said().toStdString();
    EXPECT_TRUE(command.portEntry().isEmpty()) << "the entry outlived the command";
}

using kxtest::Refusal;

class SnifferPicoRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(SnifferPicoRefuses, withAReason)
{
    EXPECT_TRUE(kxtest::refusesAsSaid(QStringLiteral(KX_SNIFFER_PICO_COMMAND), "kestrix-sniffer-pico", GetParam()));
}

const QString kNotAnImage = QStringLiteral(KX_PICO_OPENOCD_CAPTURE); // a .jtg: neither ELF nor UF2

INSTANTIATE_TEST_SUITE_P(
    Cases, SnifferPicoRefuses,
    testing::Values(
        Refusal{{}, 2, "--firmware is needed"},
        Refusal{{QStringLiteral("--firmware"), QStringLiteral("/nonexistent.uf2")}, 1, "cannot read the firmware"},
        Refusal{{QStringLiteral("--firmware"), QStringLiteral("x.uf2"), QStringLiteral("--hold-ns"),
                QStringLiteral("500..50")},
               2, "--hold-ns wants MIN..MAX nanoseconds"},
        Refusal{{QStringLiteral("--firmware"), QStringLiteral("x.uf2"), QStringLiteral("--hold-ns"),
                QStringLiteral("50"), QStringLiteral("--hold-us"), QStringLiteral("5")},
               2, "exclude each other"},
        Refusal{{QStringLiteral("--firmware"), QStringLiteral("x.uf2"), QStringLiteral("--mode"),
                QStringLiteral("fast")},
               2, "--mode is change or edges"},
        Refusal{{QStringLiteral("--firmware"), QStringLiteral("x.uf2"), QStringLiteral("--link"),
                QStringLiteral("spi")},
               2, "--link is uart or usb"},
        Refusal{{QStringLiteral("--firmware"), kNotAnImage, QStringLiteral("--seconds"), QStringLiteral("5")}, 1,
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
