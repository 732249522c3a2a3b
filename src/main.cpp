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

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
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
    kx::Program module(settings, ticks, scratch);
    kx::OrderlyEnd orderlyEnd(module); // signals and a lost display end it without questions
    // "kestrix FILE.jtg": that capture opens as File → Open would open it.
    const QStringList args = QApplication::arguments().mid(1);
    const QString named = args.isEmpty() ? QString() : args.first();
    return module.run([&app, &named](kx::Program &m) {
        kx::MainWindow window(m);
        window.show();
        window.startUp();
        if (!named.isEmpty())
            window.fileCommands().openNamed(named);
        app.exec();
    });
}
