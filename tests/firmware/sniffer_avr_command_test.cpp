// kestrix-sniffer-avr, the command the window is tried with: it names its
// pseudo-terminal comN in the settings while it runs, and Kestrix's road
// captures from it.
#include "capture_check.h"
#include "firmware_rig.h"
#include "kestrix_host.h"
#include "temp_home.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

constexpr int kPort = 7;

QString portEntry()
{
    QSettings s(kxtest::settingsFile(), QSettings::IniFormat);
    return s.value(QStringLiteral("Ports/com%1").arg(kPort)).toString();
}

TEST(SnifferAvrCommand, namesItsTerminalAndFeedsTheRoad)
{
    kxtest::clearSettings();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KX_SNIFFER_AVR_COMMAND),
            {QStringLiteral("--firmware"), kxtest::firmwarePath(kxtest::k18m432.name), QStringLiteral("--port"),
             QString::number(kPort), QStringLiteral("--seconds"), QStringLiteral("4")});
    ASSERT_TRUE(p.waitForStarted());
    QString said;
    while (!said.contains(QLatin1String("for Kestrix")) && p.waitForReadyRead(5000))
        said += QString::fromLocal8Bit(p.readAll());
    const auto m = QRegularExpression(QStringLiteral("com7 is (/dev/pts/\\d+)")).match(said);
    ASSERT_TRUE(m.hasMatch()) << said.toStdString();
    EXPECT_EQ(portEntry(), m.captured(1));

    kxtest::KestrixHost host;
    ASSERT_TRUE(host.open(portEntry(), kxtest::k18m432.baud)) << host.error().toStdString();
    host.run([] { return false; }, 1000);
    const QByteArray capture = host.capture();
    EXPECT_GT(capture.size(), 100);
    // The command plays the scripted JTAG traffic; the capture is a true
    // record of it (the samples of the time nobody listened are marked lost).
    const auto stimulus = kx::avr::jtagTraffic(20000, kx::avr::Timing{50000, 500000, 1});
    const auto check = kxtest::checkCapture(stimulus.states, capture, 1, true);
    EXPECT_TRUE(check.ok) << check.why.toStdString();

    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    EXPECT_TRUE(portEntry().isEmpty()) << "the entry outlived the command";
}

struct BadRun {
    QStringList args;
    int exitCode;
    const char *says;
};

class SnifferAvrRefuses : public testing::TestWithParam<BadRun> {};

TEST_P(SnifferAvrRefuses, withAReason)
{
    QProcess p;
    p.start(QStringLiteral(KX_SNIFFER_AVR_COMMAND), GetParam().args);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), GetParam().exitCode);
    EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardError()).contains(QLatin1String(GetParam().says)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnifferAvrRefuses,
    testing::Values(BadRun{{}, 2, "--firmware is needed"},
                    BadRun{{QStringLiteral("--firmware"), QStringLiteral("/nonexistent.elf")}, 1,
                           "cannot read the firmware"},
                    BadRun{{QStringLiteral("--firmware"), QStringLiteral("x.elf"), QStringLiteral("--port"),
                            QStringLiteral("100")},
                           2, "--port wants a number from 1 to 99"},
                    BadRun{{QStringLiteral("--firmware"), QStringLiteral("x.elf"), QStringLiteral("--jtg"),
                            QStringLiteral("a.jtg"), QStringLiteral("--random")},
                           2, "exclude each other"},
                    BadRun{{QStringLiteral("--firmware"), QStringLiteral("x.elf"), QStringLiteral("--hold-us"),
                            QStringLiteral("500..50")},
                           2, "--hold-us wants MIN..MAX microseconds"},
                    BadRun{{QStringLiteral("--firmware"), QStringLiteral("x.elf"), QStringLiteral("--colour")}, 2,
                           "kestrix-sniffer-avr: Unknown option 'colour'.\nTry 'kestrix-sniffer-avr --help'."},
                    // Options parsed, then the firmware is missing: the range was taken.
                    BadRun{{QStringLiteral("--firmware"), QStringLiteral("/nonexistent.elf"),
                            QStringLiteral("--hold-us"), QStringLiteral("30..60"), QStringLiteral("--seed=7")},
                           1, "cannot read the firmware"}));

TEST(SnifferAvrHelp, ListsItsOptionsAsTheOtherToolsDo)
{
    QProcess p;
    p.start(QStringLiteral(KX_SNIFFER_AVR_COMMAND), {QStringLiteral("--help")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith(QLatin1String("Usage: "))) << out.toStdString();
    for (const char *option : {"--firmware <FILE.elf>", "--hold-us <MIN..MAX>", "--drop-replies <SHARE>"})
        EXPECT_TRUE(out.contains(QLatin1String(option))) << option;
}

} // namespace
