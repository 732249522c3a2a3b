// The kestrix-jtg2vcd command as users run it: where the dump goes, and what
// a failure leaves behind.
#include "jtg2vcd.h"
#include "tool_run.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

using kxtest::readAll;
using kxtest::runTool;
using kxtest::writeAll;

const QString kTool = QStringLiteral(KX_JTG2VCD);
const QByteArray kCapture("\x00\x08\x09\x01\xF5\x05\x0F\x0F", 8);
const QByteArray kOldOutput = "an older dump\n";

QByteArray expectedDump(const QByteArray &capture)
{
    QByteArray in = capture;
    QByteArray out;
    QBuffer inDev(&in);
    QBuffer outDev(&out);
    inDev.open(QIODevice::ReadOnly);
    outDev.open(QIODevice::WriteOnly);
    kx::vcd::convertStream(inDev, outDev, {});
    return out;
}

// A folder with a capture and an output file from an earlier run.
struct Workspace {
    QTemporaryDir dir;
    QString capture = dir.filePath(QStringLiteral("session.jtg"));
    QString output = dir.filePath(QStringLiteral("session.vcd"));
    Workspace()
    {
        writeAll(capture, kCapture);
        writeAll(output, kOldOutput);
        QDir(dir.path()).mkdir(QStringLiteral("folder"));
    }
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }
};

TEST(Jtg2VcdCommand, ReplacesAnExistingOutputWithTheDump)
{
    Workspace w;
    const auto run = runTool(kTool, {w.capture, w.output});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(readAll(w.output), expectedDump(kCapture));
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(w.entries().size(), 3) << w.entries().join(u' ').toStdString();
}

TEST(Jtg2VcdCommand, WritesToStandardOutputWhenNoOutputIsNamed)
{
    Workspace w;
    const auto run = runTool(kTool, {w.capture});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, expectedDump(kCapture));
    EXPECT_EQ(readAll(w.output), kOldOutput);
}

struct FailureCase {
    const char *name;
    QStringList args; // "@cap", "@out", "@dir" stand for the workspace's paths
    int exitCode;
    const char *messagePart;
};

class Jtg2VcdFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Jtg2VcdFailure, SaysSoInOneLineAndLeavesTheFilesAsTheyWere)
{
    Workspace w;
    QStringList args;
    for (QString a : GetParam().args)
        args << a.replace(QStringLiteral("@cap"), w.capture)
                    .replace(QStringLiteral("@out"), w.output)
                    .replace(QStringLiteral("@dir"), w.dir.path());
    const QStringList before = w.entries();
    const auto run = runTool(kTool, args);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    EXPECT_TRUE(run.err.startsWith("kestrix-jtg2vcd: ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(GetParam().messagePart)) << run.err.toStdString();
    EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(readAll(w.output), kOldOutput);
    EXPECT_EQ(readAll(w.capture), kCapture);
    EXPECT_EQ(w.entries(), before) << "a temporary file was left behind";
}

std::vector<FailureCase> failureCases()
{
    std::vector<FailureCase> cases{
        {"missing_capture", {"@dir/none.jtg", "@out"}, 2, "none.jtg: no such file"},
        {"missing_capture_to_stdout", {"@dir/none.jtg"}, 2, "none.jtg: no such file"},
        {"capture_is_a_folder", {"@dir/folder", "@out"}, 2, "folder: it is a folder"},
        {"output_is_the_capture", {"@cap", "@cap"}, 1, "is the capture itself"},
        {"output_folder_missing", {"@cap", "@dir/no/such.vcd"}, 1, "cannot write"},
        {"bad_timescale", {"--timescale", "3ns", "@cap", "@out"}, 1, "--timescale 3ns"},
        {"zero_period", {"--period", "0", "@cap", "@out"}, 1, "--period 0"},
        {"no_capture_named", {}, 1, "expected CAPTURE"},
        {"too_many_arguments", {"@cap", "@out", "@out"}, 1, "expected CAPTURE"},
    };
#ifdef Q_OS_LINUX
    // Opens, then fails on the first read: the half-written dump is dropped.
    cases.push_back({"read_fails_midway", {"/proc/self/mem", "@out"}, 2, "cannot read /proc/self/mem"});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, Jtg2VcdFailure, ::testing::ValuesIn(failureCases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
