/*
 * Looks in Qt's own translations directory for the Chinese (China) qtbase catalogue and installs
 * it.
 */
#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kx {

bool loadQtTranslations(QCoreApplication &app)
{
    // Parented to the application, because installTranslator() does not take ownership.
    auto *qtbase = new QTranslator(&app);
    if (!qtbase->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                      QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qtbase;
        return false;
    }
    return QCoreApplication::installTranslator(qtbase);
}

} // namespace kx
