// kestrix-sniffer-avr, the command the window is tried with: it names its
// pseudo-terminal comN in the settings while it runs, and Kestrix's road
// captures from it.
#include "capture_check.h"
#include "firmware_rig.h"
#include "sniffer_command.h"
#include "temp_home.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

constexpr int kPort = 7;

TEST(SnifferAvrCommand, namesItsTerminalAndFeedsTheRoad)
{
    kxtest::clearSettings();
    kxtest::SnifferCommand command;
    // Ended by the test once it has seen enough; the bound is for a test
    // that died first.
    ASSERT_TRUE(command.start(QStringLiteral(KX_SNIFFER_AVR_COMMAND),
                              {QStringLiteral("--firmware"), kxtest::firmwarePath(kxtest::k18m432.name),
                               QStringLiteral("--seconds"), QStringLiteral("120")},
                              kPort))
        << command.said().toStdString();
    EXPECT_EQ(command.portEntry(), command.terminal());

    const QByteArray capture = kxtest::captureFromTerminal(command.terminal(), kxtest::k18m432.baud, 100);
    EXPECT_GT(capture.size(), 100);
    // The command plays the scripted JTAG traffic; the capture is a true
    // record of it (the samples of the time nobody listened are marked lost).
    const auto stimulus = kx::avr::jtagTraffic(20000, kx::avr::Timing{50000, 500000, 1});
    const auto check = kxtest::checkCapture(stimulus.states, capture, 1, true);
    EXPECT_TRUE(check.ok) << check.why.toStdString();

    EXPECT_EQ(command.interrupt(), 0) << command.said().toStdString();
    EXPECT_TRUE(command.said().contains(QLatin1String("pin states played"))) << command.said().toStdString();
    EXPECT_TRUE(command.portEntry().isEmpty()) << "the entry outlived the command";
}

using kxtest::Refusal;

class SnifferAvrRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(SnifferAvrRefuses, withAReason)
{
    EXPECT_TRUE(kxtest::refusesAsSaid(QStringLiteral(KX_SNIFFER_AVR_COMMAND), "kestrix-sniffer-avr", GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnifferAvrRefuses,
    testing::Values(Refusal{{}, 2, "--firmware is needed"},
                    Refusal{{QStringLiteral("--firmware"), QStringLiteral("/nonexistent.elf")}, 1,
                           "cannot read the firmware"},
                    Refusal{{QStringLiteral("--firmware"), QStringLiteral("x.elf"), QStringLiteral("--port"),
                            QStringLiteral("100")},
                           2, "--port wants a number from 1 to 99"},
                    Refusal{{QStringLiteral("--firmware"), QStringLiteral("x.elf"), QStringLiteral("--jtg"),
                            QStringLiteral("a.jtg"), QStringLiteral("--random")},
                           2, "exclude each other"},
                    Refusal{{QStringLiteral("--firmware"), QStringLiteral("x.elf"), QStringLiteral("--hold-us"),
                            QStringLiteral("500..50")},
                           2, "--hold-us wants MIN..MAX microseconds"},
                    Refusal{{QStringLiteral("--firmware"), QStringLiteral("x.elf"), QStringLiteral("--colour")}, 2,
                           "kestrix-sniffer-avr: Unknown option 'colour'.\nTry 'kestrix-sniffer-avr --help'."},
                    // Options parsed, then the firmware is missing: the range was taken.
                    Refusal{{QStringLiteral("--firmware"), QStringLiteral("/nonexistent.elf"),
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
