#include "app_icon.h"
#include "core/program.h"
#include "core/scratch_folder.h"
#include "core/settings_store.h"
#include "core/tick_source.h"
#include "files/file_commands.h"
#include "gui/app_font.h"
#include "gui/qt_translations.h"
#include "ui/main_window.h"
#include "ui/orderly_end.h"

#include <QApplication>

#include <cstdlib>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

enum class Request { OpenWindow, Help, Version, BadUsage };

struct CommandLine {
    Request request = Request::OpenWindow;
    QByteArray file;   // as the bytes given, so any name the system allows opens
    QByteArray option; // the option that was not understood
};

const char kHelp[] =
    "Usage: kestrix [options] [--] [FILE]\n"
    "Watches a JTAG port through a serial sniffer device and draws its four wires.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Displays help on commandline options.\n"
    "  -v, --version  Displays version information.\n"
    "\n"
    "Arguments:\n"
    "  FILE           A capture (.jtg) to open as File -> Open would; after --\n"
    "                 a name that starts with - is a file too.\n";

// Read once before the window's application exists, for help and version,
// which need no display; and once after it has taken Qt's own options
// (-platform, -style) out of argv, for the file and any option left over.
CommandLine readCommandLine(int argc, char *argv[])
{
    CommandLine line;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool option = !optionsEnded && arg[0] == '-' && arg[1] != '\0';
        if (!option) {
            if (line.file.isEmpty())
                line.file = arg;
        } else if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            return {Request::Help, {}, {}};
        } else if (std::strcmp(arg, "-v") == 0 || std::strcmp(arg, "--version") == 0) {
            return {Request::Version, {}, {}};
        } else if (line.option.isEmpty()) {
            line.option = QByteArray(arg).mid(arg[1] == '-' ? 2 : 1);
        }
    }
    if (!line.option.isEmpty())
        line.request = Request::BadUsage;
    return line;
}

int printAndExit(const char *text)
{
    std::fputs(text, stdout);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "kestrix: standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return kExitOk;
}

} // namespace

int main(int argc, char *argv[])
{
    const Request early = readCommandLine(argc, argv).request;
    if (early == Request::Help)
        return printAndExit(kHelp);
    if (early == Request::Version)
        return printAndExit("kestrix " KX_VERSION "\n");

    QApplication app(argc, argv);
    const CommandLine line = readCommandLine(argc, argv);
    if (line.request == Request::BadUsage) {
        std::fprintf(stderr, "kestrix: Unknown option '%s'.\nTry 'kestrix --help'.\n", line.option.constData());
        return kExitUsage;
    }
    QApplication::setApplicationName(QStringLiteral("Kestrix"));
    QApplication::setOrganizationName(QStringLiteral("Kestrix"));
    QApplication::setWindowIcon(kx::appIcon());
    // Ties the window to its launcher on Wayland desktops.
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrix"));

    kx::applyLayoutFont();
    kx::loadQtTranslations(app);

    kx::IniSettingsStore settings;
    kx::SystemTickSource ticks;
    kx::ScratchFolder scratch(kx::ScratchFolder::besideExecutable(),
                              kx::ScratchFolder::cacheFallback());
    kx::Program program(settings, ticks, scratch);
    kx::OrderlyEnd orderlyEnd(program); // signals and a lost display end it without questions
    // "kestrix FILE.jtg": that capture opens as File → Open would open it.
    const QString named = QFile::decodeName(line.file);
    const int status = program.run([&app, &named](kx::Program &m) {
        kx::MainWindow window(m);
        window.show();
        window.startUp();
        if (!named.isEmpty())
            window.fileCommands().openNamed(named);
        app.exec();
    });
    return status;
}
