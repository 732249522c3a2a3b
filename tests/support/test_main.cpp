/*
 * Points the home, config and cache variables into the temporary folder, then starts Qt and runs
 * the GoogleTest cases under one QApplication.
 */
#include "temp_home.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    // Settings and caches of the user running the tests stay untouched.
    const QByteArray home = kxtest::testHome().toLocal8Bit();
    // Set before QApplication exists, so Qt's path lookups see the new values.
    setenv("HOME", home.constData(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").constData(), 1);
    // A platform the caller chose is kept.
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrix"));
    QApplication::setOrganizationName(QStringLiteral("Kestrix"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
