#include "link/line_settings.h"
#include "link/port_naming.h"

#include <gtest/gtest.h>

namespace {

QList<kx::SerialDevice> devices(std::initializer_list<const char *> names)
{
    QList<kx::SerialDevice> out;
    for (const char *n : names)
        out.push_back({QString::fromLatin1(n), QStringLiteral("/dev/") + QString::fromLatin1(n)});
    return out;
}

#ifndef Q_OS_WIN
TEST(PortNaming, AutomaticNumbersFollowWineOrder)
{
    const auto list = devices({"ttyACM0", "ttyUSB10", "ttyUSB2", "rfcomm0", "ttyS1", "ttyS0"});
    const QMap<int, QString> none;
    EXPECT_EQ(kx::resolveComPort(1, none, list), "/dev/ttyS0");
    EXPECT_EQ(kx::resolveComPort(2, none, list), "/dev/ttyS1");
    EXPECT_EQ(kx::resolveComPort(3, none, list), "/dev/ttyUSB2");
    EXPECT_EQ(kx::resolveComPort(4, none, list), "/dev/ttyUSB10");
    EXPECT_EQ(kx::resolveComPort(5, none, list), "/dev/ttyACM0");
    EXPECT_EQ(kx::resolveComPort(6, none, list), "/dev/rfcomm0");
    EXPECT_EQ(kx::resolveComPort(7, none, list), "");
    EXPECT_EQ(kx::resolveComPort(0, none, list), "");
}

TEST(PortNaming, FirstUsbAdapterOfALaptopIsCom1)
{
    EXPECT_EQ(kx::resolveComPort(1, {}, devices({"ttyUSB0"})), "/dev/ttyUSB0");
}

TEST(PortNaming, ExplicitEntriesWinAndTheirNumbersAreSkipped)
{
    const auto list = devices({"ttyUSB0", "ttyUSB1", "ttyACM0"});
    const QMap<int, QString> entries{{1, "/dev/pts/7"}, {3, "/dev/ttyUSB1"}};
    EXPECT_EQ(kx::resolveComPort(1, entries, list), "/dev/pts/7");
    EXPECT_EQ(kx::resolveComPort(2, entries, list), "/dev/ttyUSB0");
    EXPECT_EQ(kx::resolveComPort(3, entries, list), "/dev/ttyUSB1");
    EXPECT_EQ(kx::resolveComPort(4, entries, list), "/dev/ttyACM0") << "ttyUSB1 is com3 only";
}
#endif

struct SettingsCase {
    const char *text;
    bool ok;
    int baud, data, stop;
};

class LineSettingsParse : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(LineSettingsParse, AcceptsOnlyWhatThePortSetUpCanWrite)
{
    const auto p = kx::parseLineSettings(QString::fromLatin1(GetParam().text));
    ASSERT_EQ(p.has_value(), GetParam().ok) << GetParam().text;
    if (p) {
        EXPECT_EQ(p->baud, GetParam().baud);
        EXPECT_EQ(p->dataBits, GetParam().data);
        EXPECT_EQ(p->stopBits, GetParam().stop);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineSettingsParse,
    ::testing::Values(SettingsCase{"14400,n,8,1", true, 14400, 8, 1},
                      SettingsCase{"115200,n,7,2", true, 115200, 7, 2},
                      SettingsCase{"300,N,5,1", true, 300, 5, 1},
                      SettingsCase{"256000,n,8,2", true, 256000, 8, 2},
                      SettingsCase{"14400,e,8,1", false, 0, 0, 0},
                      SettingsCase{"14401,n,8,1", false, 0, 0, 0},
                      SettingsCase{"9600,n,4,1", false, 0, 0, 0},
                      SettingsCase{"9600,n,9,1", false, 0, 0, 0},
                      SettingsCase{"9600,n,8,3", false, 0, 0, 0},
                      SettingsCase{"9600,n,8", false, 0, 0, 0},
                      SettingsCase{"9600,n,8,1,1", false, 0, 0, 0},
                      SettingsCase{"", false, 0, 0, 0},
                      SettingsCase{"9600,n,+8,1", false, 0, 0, 0}));

} // namespace
