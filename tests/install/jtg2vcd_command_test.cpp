// The kestrix-jtg2vcd command as users run it: where the dump goes, and what
// a failure leaves behind.
#include "jtg2vcd.h"
#include "tool_run.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <thread>
#include <vector>

namespace {

using kxtest::readAll;
using kxtest::runTool;
using kxtest::writeAll;

// KX_JTG2VCD is a string literal given by the build, so the tests run the command just built
// rather than one found on the PATH.
const QString kTool = QStringLiteral(KX_JTG2VCD);
// The length is given because the first byte is zero: without it the array would be built as a C
// string and come out empty. The low four bits run 0, 8, 9, 1, 5, 5, F, F, so the data has both
// changes and repeats.
const QByteArray kCapture("\x00\x08\x09\x01\xF5\x05\x0F\x0F", 8);
const QByteArray kOldOutput = "an older dump\n";

// The expected text comes from convertStream run in memory with default options, so these tests
// compare the command with the library and hold no dump text of their own.
QByteArray expectedDump(const QByteArray &capture)
{
    // QBuffer takes a pointer to an array it may write to, hence the copy of the const argument.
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
    // Must stay the first member: members are initialised in the order they are declared, and the
    // two paths below ask it for its folder. Its destructor removes the folder with all that a run
    // left in it.
    QTemporaryDir dir;
    QString capture = dir.filePath(QStringLiteral("session.jtg"));
    QString output = dir.filePath(QStringLiteral("session.vcd"));
    Workspace()
    {
        writeAll(capture, kCapture);
        writeAll(output, kOldOutput);
        // Serves as the capture that is a folder in the failure cases, and is one of the three
        // entries counted after a successful run.
        QDir(dir.path()).mkdir(QStringLiteral("folder"));
    }
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would show.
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
    // The three are session.jtg, session.vcd and folder; a fourth would be something the run left
    // behind.
    EXPECT_EQ(w.entries().size(), 3) << w.entries().join(u' ').toStdString();
}

TEST(Jtg2VcdCommand, WritesToStandardOutputWhenNoOutputIsNamed)
{
    Workspace w;
    const auto run = runTool(kTool, {w.capture});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, expectedDump(kCapture));
    // With one argument the dump must not go to a name made from the capture's, and session.vcd is
    // just such a name.
    EXPECT_EQ(readAll(w.output), kOldOutput);
}

TEST(Jtg2VcdCommand, DashIsStandardInputAndStandardOutput)
{
    Workspace w;
    const QByteArray dump = expectedDump(kCapture);
    const auto both = runTool(kTool, {QStringLiteral("-"), QStringLiteral("-")}, kCapture);
    ASSERT_TRUE(both.finished);
    EXPECT_EQ(both.exitCode, 0) << both.err.toStdString();
    EXPECT_EQ(both.out, dump);

    const auto in = runTool(kTool, {QStringLiteral("-"), w.output}, kCapture);
    EXPECT_EQ(in.exitCode, 0) << in.err.toStdString();
    EXPECT_EQ(readAll(w.output), dump);

    // Standard input is empty here, so a dump that matches can only have come from the named
    // capture.
    const auto out = runTool(kTool, {w.capture, QStringLiteral("-")}, {});
    EXPECT_EQ(out.exitCode, 0) << out.err.toStdString();
    EXPECT_EQ(out.out, dump);
}

// A path that cannot be looked up gives false as well, so the check after each run notices a
// device that was removed as well as one that was replaced.
bool isCharacterDevice(const char *path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

// Standard output or an output named on the line: the full device's error is
// reported and the status says so; the device stays a device (a temporary
// file renamed over it would replace it, as root).
TEST(Jtg2VcdCommand, AFullDiskIsAFailureWithItsReason)
{
    ASSERT_TRUE(isCharacterDevice("/dev/full"));
    Workspace w;
    const QByteArray big(3 << 20, '\x08'); // more than one write's worth, all changes
    QByteArray toggling = big;
    // Even samples become 0 and odd ones stay 8, so bit 3 flips at each of the 3 x 2^20 = 3145728
    // samples and the dump grows large. A level that stays put would add no text.
    for (int i = 0; i < toggling.size(); i += 2)
        toggling[i] = 0;
    writeAll(w.capture, toggling);
    const struct {
        const char *name;
        QStringList args;
        // Empty leaves standard output on the pipe, as the third case needs: there the program
        // opens the device itself.
        QString stdoutFile;
    } cases[] = {
        {"standard output", {w.capture}, QStringLiteral("/dev/full")},
        {"dash", {w.capture, QStringLiteral("-")}, QStringLiteral("/dev/full")},
        {"named output", {w.capture, QStringLiteral("/dev/full")}, {}},
    };
    for (const auto &c : cases) {
        const auto run = runTool(kTool, c.args, {}, c.stdoutFile);
        ASSERT_TRUE(run.finished) << c.name;
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_TRUE(run.err.startsWith("kestrix-jtg2vcd: ")) << c.name;
        // This is the system's own text for a full device, so a message that only says the output
        // cannot be written does not pass.
        EXPECT_TRUE(run.err.contains("No space left on device")) << c.name << ": " << run.err.toStdString();
        EXPECT_TRUE(isCharacterDevice("/dev/full")) << c.name;
    }
}

// A FIFO is read once to its end, as standard input is; a device or a
// symbolic-link loop gets its own reason instead of a hang or "no such file".
TEST(Jtg2VcdCommand, InputsThatAreNotRegularFiles)
{
    Workspace w;
    const QString fifo = w.dir.filePath(QStringLiteral("pipe.jtg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening a FIFO for writing waits until a reader opens it, so the writer needs a thread of
    // its own while runTool blocks this one. The program's open lets it go on.
    std::thread writer([&] { writeAll(fifo, kCapture); });
    const auto piped = runTool(kTool, {fifo});
    writer.join();
    ASSERT_TRUE(piped.finished);
    EXPECT_EQ(piped.exitCode, 0) << piped.err.toStdString();
    EXPECT_EQ(piped.out, expectedDump(kCapture));

    const QString loop = w.dir.filePath(QStringLiteral("loop.jtg"));
    // The two links point at each other: loop.jtg to loop.jtg.2 and back. The first can be made
    // before its target exists, as a symbolic link only stores a name.
    QFile::link(loop + QStringLiteral(".2"), loop);
    QFile::link(loop, loop + QStringLiteral(".2"));
    const struct {
        QString path;
        const char *reason;
    } refused[] = {
        {QStringLiteral("/dev/zero"), "it is a device or socket"},
        {loop, "Too many levels of symbolic links"},
    };
    for (const auto &c : refused) {
        const auto run = runTool(kTool, {c.path});
        // /dev/zero has no end, so a program that read it instead of refusing it would run into
        // the time limit and fail here.
        ASSERT_TRUE(run.finished) << c.reason;
        EXPECT_EQ(run.exitCode, 2) << c.reason;
        EXPECT_TRUE(run.err.contains(c.reason)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << c.reason;
    }
}

struct FailureCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *name;
    QStringList args; // "@cap", "@out", "@dir" stand for the workspace's paths
    // In the cases below, 2 goes with a wrong command line or a capture that cannot be read, 1
    // with an output that is refused or cannot be written.
    int exitCode;
    const char *messagePart;
};

class Jtg2VcdFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Jtg2VcdFailure, SaysSoInOneLineAndLeavesTheFilesAsTheyWere)
{
    Workspace w;
    QStringList args;
    // Taken by value since replace changes the string in place. "@dir/none.jtg" becomes the
    // workspace folder's path followed by /none.jtg.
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
    // A usage error adds where to look: "Try 'kestrix-jtg2vcd --help'."
    const bool usage = GetParam().exitCode == 2 && run.err.contains("\nTry 'kestrix-jtg2vcd --help'.\n");
    // The exit status alone cannot tell how many lines to expect: a missing capture also gives 2
    // but has no hint. So two lines are allowed only when the hint itself was found, else one.
    EXPECT_EQ(run.err.count('\n'), usage ? 2 : 1) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    // readAll gives "<unreadable>" for a file it cannot open, so a deleted output fails here just
    // as a changed one does.
    EXPECT_EQ(readAll(w.output), kOldOutput);
    EXPECT_EQ(readAll(w.capture), kCapture);
    EXPECT_EQ(w.entries(), before) << "a temporary file was left behind";
}

// Called when the tests are registered, before a Workspace exists, which is why the arguments hold
// placeholders. Building the list in a function also leaves room for the #ifdef, as a directive
// inside a macro's arguments is undefined.
std::vector<FailureCase> failureCases()
{
    std::vector<FailureCase> cases{
        {"missing_capture", {"@dir/none.jtg", "@out"}, 2, "none.jtg: no such file"},
        {"missing_capture_to_stdout", {"@dir/none.jtg"}, 2, "none.jtg: no such file"},
        {"capture_is_a_folder", {"@dir/folder", "@out"}, 2, "folder: it is a folder"},
        {"output_is_the_capture", {"@cap", "@cap"}, 1, "is the capture itself"},
        {"output_folder_missing", {"@cap", "@dir/no/such.vcd"}, 1, "cannot write"},
        {"bad_timescale", {"--timescale", "3ns", "@cap", "@out"}, 2, "--timescale 3ns"},
        {"zero_period", {"--period", "0", "@cap", "@out"}, 2, "--period 0"},
        {"no_capture_named", {}, 2, "expected CAPTURE"},
        {"too_many_arguments", {"@cap", "@out", "@out"}, 2, "expected CAPTURE"},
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
