/*
 * Creates one temporary folder per process on first use and reads, writes or removes the settings
 * file beneath it.
 */
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <cstdlib>

namespace kxtest {

const QString &testHome()
{
    // Static, so the folder outlives each caller and is removed at exit.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kestrix-test-XXXXXX"));
    static const QString path = dir.path();
    return path;
}

QString settingsFile() { return testHome() + QStringLiteral("/config/Kestrix/Kestrix.ini"); }

void clearSettings() { QFile::remove(settingsFile()); }

void writeSettingsFile(const QByteArray &content)
{
    // QFile does not create missing folders, so opening would fail without this.
    QDir().mkpath(testHome() + QStringLiteral("/config/Kestrix"));
    QFile f(settingsFile());
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

} // namespace kxtest
