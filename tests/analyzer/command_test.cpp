/*
 * Runs the analyzer command through runAnalyze and checks what a user or script sees: exit status,
 * standard output and standard error, byte for byte in most cases. Tests that need a capture first
 * have the fixture class write one into a temporary directory, then pass its path as an argument.
 * Successful runs must exit 0, while bad usage, unreadable input and failed output must exit 2.
 */
#include "analyze_command.h"
#include "capture_builder.h"
#include "capture_fixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using kxtest::runAnalyze;

// A separator goes only between lines, so the last newline is added by hand; an empty list would
// still give one newline.
QByteArray joined(const QStringList &lines)
{
    return (lines.join(u'\n') + u'\n').toUtf8();
}

class CommandTest : public ::testing::Test {
protected:
    QString write(const char *fixture)
    {
        // The same file name serves every fixture, because the name is printed in the [Analyze]
        // line and the expected text has to match it.
        const QString path = dir.filePath(kxtest::kFixtureFile);
        // EXPECT rather than ASSERT, as a fatal assertion cannot be used in a function that
        // returns a value; after a failed write the path is still returned.
        EXPECT_TRUE(kxtest::writeCapture(path, kxtest::fixture(fixture).capture));
        return path;
    }
    // GoogleTest builds a new fixture object per test, so each test gets its own directory,
    // deleted with the object.
    QTemporaryDir dir;
};

TEST_F(CommandTest, PrintsTheLinesOfTheCapture)
{
    for (const char *name : {"IrThenDrAfterReset", "ResetViaSelectIr", "CutInsideScan", "Empty"}) {
        // The expected lines assume a TAP that starts in Test-Logic-Reset, hence the option.
        const auto run = runAnalyze({QStringLiteral("--from-reset"), write(name)});
        EXPECT_EQ(run.exitCode, 0) << name;
        EXPECT_EQ(run.out, joined(kxtest::fixture(name).lines)) << name;
        EXPECT_EQ(run.err, QByteArray()) << name;
    }
}

TEST_F(CommandTest, StatesComeInOrderAmongTheOtherLines)
{
    // With two samples per clock, rising edge n falls on sample 2n: 14 edges in 28 samples. A scan
    // without bits has no shift edge, so its range is the Update edge alone, as in 10-10.
    const auto run = runAnalyze({QStringLiteral("--states"), QStringLiteral("--from-reset"), write("ZeroBitScans")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QByteArray("[Analyze] fixture.jtg: 28 samples, 14 TCK rising edges\n"
                                  "2 Run-Test/Idle\n"
                                  "4 Select-DR Scan\n"
                                  "6 Capture-DR\n"
                                  "8 Exit1-DR\n"
                                  "10 Update-DR\n"
                                  "[DR] 0 bits TDI=0x0 TDO=0x0 samples 10-10\n"
                                  "12 Run-Test/Idle\n"
                                  "14 Select-DR Scan\n"
                                  "16 Select-IR Scan\n"
                                  "18 Capture-IR\n"
                                  "20 Exit1-IR\n"
                                  "22 Pause-IR\n"
                                  "24 Exit2-IR\n"
                                  "26 Update-IR\n"
                                  "[IR] 0 bits TDI=0x0 TDO=0x0 samples 26-26\n"
                                  "28 Run-Test/Idle\n"
                                  "[Summary] 2 scans (1 IR, 1 DR), 0 resets\n"));
}

// One line on standard error naming the file and the reason, nothing on
// standard output, exit status 2.
TEST_F(CommandTest, AFileThatCannotBeReadFailsWithItsReason)
{
    const QString missing = dir.filePath(QStringLiteral("gone.jtg"));
    const struct {
        QString path;
        const char *reason;
    } cases[] = {
        {missing, "No such file or directory"},
        {dir.path(), "Is a directory"},
    };
    for (const auto &c : cases) {
        const auto run = runAnalyze({c.path});
        EXPECT_EQ(run.exitCode, 2) << c.reason;
        EXPECT_EQ(run.out, QByteArray()) << c.reason;
        EXPECT_EQ(run.err, QStringLiteral("kestrix-analyze: %1: %2\n").arg(c.path, QLatin1String(c.reason)).toUtf8());
    }
}

TEST_F(CommandTest, AFullOutputIsAFailureNotASuccess)
{
    // On Linux each write to /dev/full fails for lack of space. Output this short may sit in a
    // buffer until flushed, so a failure at that point has to reach the exit status too.
    const auto run = runAnalyze({write("IrThenDrAfterReset")}, QStringLiteral("/dev/full"));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.startsWith("kestrix-analyze: standard output: ")) << run.err.constData();
}

TEST_F(CommandTest, UsageErrorsAndVersion)
{
    const auto none = runAnalyze({});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.err, QByteArray("kestrix-analyze: no CAPTURE named\nTry 'kestrix-analyze --help'.\n"));

    const auto unknown = runAnalyze({QStringLiteral("--frobnicate"), write("Empty")});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.startsWith("kestrix-analyze: Unknown option 'frobnicate'.\n"));
    EXPECT_EQ(unknown.out, QByteArray());

    const auto version = runAnalyze({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QByteArray("kestrix-analyze " KX_VERSION "\n"));
}

} // namespace
