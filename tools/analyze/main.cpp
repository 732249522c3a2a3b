// kestrix-analyze CAPTURE [--states]: the scans, resets and summary of a
// .jtg capture, one line each, as the window's "分  析" writes them but with
// no line left out.
#include "analyzer/capture_analysis.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 2;
constexpr std::size_t kOutputBuffer = 1 << 20;

const char kUsage[] =
    "usage: kestrix-analyze CAPTURE [--states]\n"
    "       kestrix-analyze --version\n"
    "Prints the JTAG scans, resets and a summary of a .jtg capture file;\n"
    "--states also prints every TAP state change as \"<sample> <state>\".\n";

class StdoutLines : public kx::analyzer::LineSink {
public:
    void line(kx::analyzer::LineKind, std::string_view text) override
    {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
};

struct Arguments {
    const char *capture = nullptr;
    bool states = false;
    bool version = false;
    bool help = false;
    const char *bad = nullptr;
};

Arguments parse(int argc, char **argv)
{
    Arguments args;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!optionsEnd && std::strcmp(a, "--") == 0)
            optionsEnd = true;
        else if (!optionsEnd && std::strcmp(a, "--states") == 0)
            args.states = true;
        else if (!optionsEnd && std::strcmp(a, "--version") == 0)
            args.version = true;
        else if (!optionsEnd && (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0))
            args.help = true;
        else if ((optionsEnd || a[0] != '-') && !args.capture)
            args.capture = a;
        else
            args.bad = a;
    }
    return args;
}

int fail(const char *file, const QString &reason)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kestrix-analyze: %s: %s\n", file, reason.toLocal8Bit().constData());
    return kExitFailed;
}

} // namespace

int main(int argc, char **argv)
{
    const Arguments args = parse(argc, argv);
    if (args.version) {
        std::printf("kestrix-analyze %s\n", KX_VERSION);
        return kExitOk;
    }
    if (args.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (args.bad || !args.capture) {
        if (args.bad)
            std::fprintf(stderr, "kestrix-analyze: unknown argument: %s\n", args.bad);
        std::fputs(kUsage, stderr);
        return kExitFailed;
    }

    static char buffer[kOutputBuffer];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    StdoutLines out;
    kx::analyzer::AnalysisOptions options;
    options.states = args.states;
    const kx::analyzer::AnalysisResult result =
        kx::analyzer::analyzeCapture(QFile::decodeName(args.capture), -1, out, options);
    if (result.outcome != kx::analyzer::AnalysisOutcome::Complete)
        return fail(args.capture, result.error);
    // A full disk or a closed pipe must not pass for a complete listing.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail("standard output", QString::fromLocal8Bit(std::strerror(errno)));
    return kExitOk;
}
