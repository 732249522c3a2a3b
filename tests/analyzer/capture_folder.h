#pragma once

#include "capture_builder.h"
#include "capture_fixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kxtest {

// A test with a folder of its own for the captures it writes.
class CaptureFolderTest : public ::testing::Test {
protected:
    QString write(const QByteArray &capture, const QString &name = kFixtureFile)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeCapture(path, capture));
        return path;
    }
    QTemporaryDir dir;
};

} // namespace kxtest
