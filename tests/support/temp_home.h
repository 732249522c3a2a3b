#pragma once

#include <QString>
#include <QTemporaryDir>

namespace kxtest {

// A fresh folder for this test program's settings (XDG_CONFIG_HOME, HOME and
// XDG_CACHE_HOME point into it), made before QApplication starts.
const QString &testHome();

// The Kestrix settings file inside testHome().
QString settingsFile();

// Removes the Kestrix settings file, for a test that wants a first run.
void clearSettings();

// Writes a whole settings file, for tests of odd contents.
void writeSettingsFile(const QByteArray &content);

} // namespace kxtest
