#include "app_icon.h"
#include "core/normal_module.h"
#include "core/scratch_folder.h"
#include "core/settings_store.h"
#include "core/tick_source.h"
#include "gui/app_font.h"
#include "gui/qt_translations.h"
#include "ui/frm_main.h"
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
    kx::Normal_Module module(settings, ticks, scratch);
    kx::OrderlyEnd orderlyEnd(module); // signals and a lost display end it without questions
    return module.Main([&app](kx::Normal_Module &m) {
        kx::frmMain window(m);
        window.show();
        app.exec();
    });
}
