// One set of manners for every command-line tool, as one table: a usage
// error ends with status 2 and the tool's name; "-" reads standard input;
// a file whose name is not UTF-8 is found by its bytes; a full standard
// output is a failure with a word, never a success; a capture's side files
// are found by the bytes of its name.
#include "tool_run.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

#include <unistd.h>

namespace {

using kxtest::runTool;

const QByteArray kCapture("\x00\x08\x09\x01\x00", 5);
const QByteArray kVcd = "$timescale 1 us $end\n$scope module top $end\n$var wire 1 ! TCK $end\n"
                        "$var wire 1 \" TMS $end\n$var wire 1 # TDI $end\n$var wire 1 $ TDO $end\n"
                        "$upscope $end\n$enddefinitions $end\n#0\n0!\n0\"\n0#\n0$\n#1\n1!\n#2\n0!\n#3\n";

struct ToolCase {
    const char *name;
    QString program;
    QByteArray input;      // what the tool is given to read
    QByteArray readArgs;   // shell words; IN stands for the file's name
    QByteArray readsWell;  // a piece of what it prints (standard output and error) when it read it
    bool runsUntilStopped; // a device: it is stopped after a moment
    int fullStatus;        // its status when standard output is /dev/full (its output or --help)
    QByteArray fullArgs;
};

std::vector<ToolCase> tools()
{
    std::vector<ToolCase> t{
        {"jtg2vcd", QStringLiteral(KX_JTG2VCD), kCapture, "IN", "$dumpvars", false, 1, "IN"},
        {"analyze", QStringLiteral(KX_ANALYZE), kCapture, "IN", "[Summary]", false, 2, "IN"},
        {"import", QStringLiteral(KX_IMPORT), kVcd, "IN -", QByteArray("\x00\x08\x00", 3), false, 1, "IN -"},
        {"sniffer_sim", QStringLiteral(KX_SNIFFER_SIM), kCapture, "--source file:IN", "/dev/pts/", true, 1,
         "--help"},
    };
#ifdef KX_SNIFFER_AVR
    t.push_back({"sniffer_avr", QStringLiteral(KX_SNIFFER_AVR), kCapture,
                 "--firmware " KX_FIRMWARE_DIR "/kestrix-sniffer-uno.elf --jtg IN", "the emulated sniffer is on",
                 true, 1, "--help"});
#endif
#ifdef KX_SNIFFER_PICO
    t.push_back({"sniffer_pico", QStringLiteral(KX_SNIFFER_PICO), kCapture,
                 "--firmware " KX_PICO_FIRMWARE_DIR "/kestrix-sniffer-pico-uart.uf2 --jtg IN",
                 "the emulated sniffer is on", true, 1, "--help"});
#endif
    return t;
}

QByteArray toolName(const ToolCase &c)
{
    return "kestrix-" + QByteArray(c.name).replace('_', '-');
}

// Runs the tool from a shell, so that a name can hold any bytes: IN in the
// arguments becomes "$in", which printf made from the octal escapes given.
kxtest::ToolRun runInShell(const QString &dir, const ToolCase &c, const QByteArray &nameEscapes,
                           const QByteArray &args, const QByteArray &redirect = {})
{
    QByteArray words = args;
    words.replace("IN", "\"$in\"");
    const QByteArray prefix = c.runsUntilStopped ? "timeout -s INT 3 " : "";
    const QByteArray script = "cd '" + QFile::encodeName(dir) + "' && in=$(printf '" + nameEscapes + "') && " + prefix +
                              "'" + QFile::encodeName(c.program) + "' " + words + ' ' + redirect;
    return runTool(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromLatin1(script)}, c.input);
}

// QFile takes its names as text: files with any bytes in their names are
// made through stdio.
bool writeRaw(const QByteArray &name, const QByteArray &bytes)
{
    FILE *raw = std::fopen(name.constData(), "wb");
    if (!raw)
        return false;
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), raw) == size_t(bytes.size());
    return std::fclose(raw) == 0 && written;
}

class CliManners : public ::testing::TestWithParam<ToolCase> {
protected:
    QTemporaryDir m_dir;
};

TEST_P(CliManners, UsageErrorEndsWithStatusTwoAndTheToolsName)
{
    const ToolCase &c = GetParam();
    const auto run = runTool(c.program, {QStringLiteral("--no-such-option")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.startsWith(toolName(c) + ": Unknown option 'no-such-option'.\n")) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
}

TEST_P(CliManners, ReadsAFileWhoseNameIsNotUtf8ByItsBytes)
{
    const ToolCase &c = GetParam();
    const QByteArray latin1Name = QFile::encodeName(m_dir.path()) + "/caf\xe9-\xff.in"; // not UTF-8
    // QFile takes its names as text: the file is made through stdio.
    FILE *raw = std::fopen(latin1Name.constData(), "wb");
    ASSERT_NE(raw, nullptr);
    std::fwrite(c.input.constData(), 1, size_t(c.input.size()), raw);
    std::fclose(raw);

    const auto run = runInShell(m_dir.path(), c, "caf\\351-\\377.in", c.readArgs);
    // Nor can QTemporaryDir remove it: its names are text too.
    ::unlink(latin1Name.constData());
    ASSERT_TRUE(run.finished);
    if (!c.runsUntilStopped) {
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    }
    EXPECT_TRUE((run.out + run.err).contains(c.readsWell)) << (run.out + run.err).toStdString();

    const auto missing = runInShell(m_dir.path(), c, "nicht-da-\\351.in", c.readArgs);
    ASSERT_TRUE(missing.finished);
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(missing.err.startsWith(toolName(c) + ": ")) << missing.err.toStdString();
    // Named by its bytes, in the quoting of coreutils.
    EXPECT_TRUE(missing.err.contains("'nicht-da-'$'\\351''.in'")) << "named: " << missing.err.toStdString();
}

TEST_P(CliManners, DashReadsStandardInput)
{
    const ToolCase &c = GetParam();
    const auto run = runInShell(m_dir.path(), c, "-", c.readArgs);
    ASSERT_TRUE(run.finished);
    if (!c.runsUntilStopped) {
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    }
    EXPECT_TRUE((run.out + run.err).contains(c.readsWell)) << (run.out + run.err).toStdString();
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << "nothing left behind";
}

TEST_P(CliManners, AFullStandardOutputIsAFailureWithAWord)
{
    const ToolCase &c = GetParam();
    FILE *raw = std::fopen((QFile::encodeName(m_dir.path()) + "/in").constData(), "wb");
    ASSERT_NE(raw, nullptr);
    std::fwrite(c.input.constData(), 1, size_t(c.input.size()), raw);
    std::fclose(raw);
    const auto run = runInShell(m_dir.path(), c, "in", c.fullArgs, ">/dev/full");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, c.fullStatus) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(toolName(c) + ": ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("No space left on device")) << run.err.toStdString();
}

// A capture written under a name that is not UTF-8 lands there, its .meta
// beside it, and nothing else is left in the folder.
TEST(CliMannersImport, WritesUnderANameThatIsNotUtf8)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    ToolCase c = tools()[2];
    ASSERT_STREQ(c.name, "import");
    const auto run = runInShell(dir.path(), c, "out-\\351.jtg", "- IN");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QByteArray out = folder + "/out-\xe9.jtg";
    FILE *capture = std::fopen(out.constData(), "rb");
    ASSERT_NE(capture, nullptr);
    char bytes[8] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, capture), 3u);
    std::fclose(capture);
    EXPECT_EQ(QByteArray(bytes, 3), QByteArray("\x00\x08\x00", 3));
    EXPECT_EQ(::access((out + ".meta").constData(), F_OK), 0);
    EXPECT_EQ(::unlink(out.constData()), 0);
    EXPECT_EQ(::unlink((out + ".meta").constData()), 0);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(u' ').toStdString();
}

// The listing's heading names the capture as the user did, not as the
// descriptor it was read through.
TEST(CliMannersAnalyze, HeadsTheListingWithTheNameGiven)
{
    QTemporaryDir dir;
    const ToolCase c = tools()[1];
    ASSERT_STREQ(c.name, "analyze");
    const QByteArray name = QFile::encodeName(dir.path()) + "/caf\xe9.jtg";
    ASSERT_TRUE(writeRaw(name, c.input));
    const auto run = runInShell(dir.path(), c, "caf\\351.jtg", c.readArgs);
    ::unlink(name.constData());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith("[Analyze] 'caf'$'\\351''.jtg': 5 samples")) << run.out.toStdString();
}

// A good .meta beside such a name takes effect, not just a damaged one's
// warning: its gap bit turns the marked sample into a gap.
TEST(CliMannersAnalyze, ReadsTheMetaBesideANameThatIsNotUtf8)
{
    QTemporaryDir dir;
    const ToolCase c = tools()[1];
    ASSERT_STREQ(c.name, "analyze");
    const QByteArray name = QFile::encodeName(dir.path()) + "/caf\xe9.jtg";
    ASSERT_TRUE(writeRaw(name, QByteArray("\x00\x08\x19\x01\x00", 5)));
    ASSERT_TRUE(writeRaw(name + ".meta", "gap_bit=1\n"));
    const auto run = runInShell(dir.path(), c, "caf\\351.jtg", c.readArgs);
    ::unlink((name + ".meta").constData());
    ::unlink(name.constData());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("[Gap] samples lost before sample 3")) << run.out.toStdString();
}

// The side files of a capture whose name is not UTF-8 are found by the
// same bytes: a damaged one is named in what the tool says.
struct SideFileCase {
    const char *name;
    std::size_t tool; // in tools()
    const char *suffix;
    QByteArray contents;
    QByteArray says;
    bool fails; // a damaged .runs ends the run; a damaged .meta is a warning
};

void PrintTo(const SideFileCase &s, std::ostream *os)
{
    *os << s.name;
}

class CliMannersSideFiles : public ::testing::TestWithParam<SideFileCase> {};

TEST_P(CliMannersSideFiles, AreFoundByTheBytesOfTheCapturesName)
{
    const SideFileCase &s = GetParam();
    const ToolCase c = tools()[s.tool];
    QTemporaryDir dir;
    const QByteArray capture = QFile::encodeName(dir.path()) + "/caf\xe9.jtg";
    const QByteArray side = capture + s.suffix;
    ASSERT_TRUE(writeRaw(capture, c.input));
    ASSERT_TRUE(writeRaw(side, s.contents));
    const auto run = runInShell(dir.path(), c, "caf\\351.jtg", c.readArgs, ">/dev/null");
    ::unlink(side.constData());
    ::unlink(capture.constData());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode != 0, s.fails) << run.err.toStdString();
    EXPECT_TRUE(run.err.startsWith(toolName(c) + ": ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(s.suffix)) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("'caf'$'\\351''.jtg" + QByteArray(s.suffix) + '\'')) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(s.says)) << run.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Tools, CliMannersSideFiles,
    ::testing::Values(SideFileCase{"jtg2vcd_meta", 0, ".meta", "gap_bit=2\n", "gap_bit is neither 0 nor 1", false},
                      SideFileCase{"jtg2vcd_runs", 0, ".runs", "\x05", "the runs file ends before", true},
                      SideFileCase{"analyze_meta", 1, ".meta", "gap_bit=2\n", "gap_bit is neither 0 nor 1", false},
                      SideFileCase{"analyze_runs", 1, ".runs", "\x05", "describes 1 samples", true}),
    [](const auto &info) { return std::string(info.param.name); });

void PrintTo(const ToolCase &c, std::ostream *os)
{
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Tools, CliManners, ::testing::ValuesIn(tools()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
