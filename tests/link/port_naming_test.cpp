/*
 * Checks what lies between a com number and an open serial line: which device a number stands for,
 * how long a frame may take, and which requests to open are refused. The number tests work on
 * made-up device lists, so no such device has to exist. The link takes its number-to-device lookup
 * as a function, which lets the tests point it at a device of their choice. A refused open must
 * name its kind of failure and leave the link closed.
 */
#include "core/working_capture.h"
#include "link/receive_road.h"
#include "link/serial_link.h"
#include "link/port_naming.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// Fills in the name and then the path, which is the name under /dev/.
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
    // The list is shuffled on purpose. The kinds are ordered ttyS, ttyUSB, ttyACM, rfcomm, and
    // within a kind the number counts: ttyUSB2 comes before ttyUSB10, which a plain text sort
    // would reverse.
    const auto list = devices({"ttyACM0", "ttyUSB10", "ttyUSB2", "rfcomm0", "ttyS1", "ttyS0"});
    const QMap<int, QString> none;
    EXPECT_EQ(kx::resolveComPort(1, none, list), "/dev/ttyS0");
    EXPECT_EQ(kx::resolveComPort(2, none, list), "/dev/ttyS1");
    EXPECT_EQ(kx::resolveComPort(3, none, list), "/dev/ttyUSB2");
    EXPECT_EQ(kx::resolveComPort(4, none, list), "/dev/ttyUSB10");
    EXPECT_EQ(kx::resolveComPort(5, none, list), "/dev/ttyACM0");
    EXPECT_EQ(kx::resolveComPort(6, none, list), "/dev/rfcomm0");
    // Six devices take numbers 1 to 6, so 7 and 0 name nothing.
    EXPECT_EQ(kx::resolveComPort(7, none, list), "");
    EXPECT_EQ(kx::resolveComPort(0, none, list), "");
}

TEST(PortNaming, FirstUsbAdapterOfALaptopIsCom1)
{
    // Numbers are not reserved for a kind: without any ttyS device the first ttyUSB gets number 1.
    EXPECT_EQ(kx::resolveComPort(1, {}, devices({"ttyUSB0"})), "/dev/ttyUSB0");
}

TEST(PortNaming, ExplicitEntriesWinAndTheirNumbersAreSkipped)
{
    const auto list = devices({"ttyUSB0", "ttyUSB1", "ttyACM0"});
    // An entry may name a device that is not in the list, as number 1 does. Automatic numbering
    // leaves out both the numbers 1 and 3 and the device ttyUSB1, so ttyUSB0 gets 2 and ttyACM0
    // gets 4.
    const QMap<int, QString> entries{{1, "/dev/pts/7"}, {3, "/dev/ttyUSB1"}};
    EXPECT_EQ(kx::resolveComPort(1, entries, list), "/dev/pts/7");
    EXPECT_EQ(kx::resolveComPort(2, entries, list), "/dev/ttyUSB0");
    EXPECT_EQ(kx::resolveComPort(3, entries, list), "/dev/ttyUSB1");
    EXPECT_EQ(kx::resolveComPort(4, entries, list), "/dev/ttyACM0") << "ttyUSB1 is com3 only";
}
#endif

struct TimeOutCase {
    int baud;
    // Counts the whole character on the line: 10 is a start bit, 8 data bits and a stop bit, and
    // 11 has a second stop bit.
    int bitsPerByte;
    int expectedMs;
};

class FrameTimeOut : public ::testing::TestWithParam<TimeOutCase> {};

// Never below the two 50 ms ticks, and long enough for four frames at slow rates.
TEST_P(FrameTimeOut, ScalesWithTheLineRate)
{
    EXPECT_EQ(kx::SerialLink::frameTimeOutMs(GetParam().baud, GetParam().bitsPerByte), GetParam().expectedMs);
}

// Four frames of three bytes are 12 bytes, or 120 bits at 10 bits each: 200 ms at 600 baud and 400
// ms at 300. With 11 bits it is 132 bits, so 440 ms. At 1200 baud the result is just the lower
// limit of 100 ms, and faster rates are raised to it.
INSTANTIATE_TEST_SUITE_P(Table, FrameTimeOut,
                         ::testing::Values(TimeOutCase{256000, 10, 100}, TimeOutCase{9600, 10, 100},
                                           TimeOutCase{1200, 10, 100}, TimeOutCase{600, 10, 200},
                                           TimeOutCase{300, 10, 400}, TimeOutCase{300, 11, 440}));

TEST(SerialLink, RefusesConfigurationsThePortSetUpCannotMake)
{
    QTemporaryDir tmp;
    kx::WorkingCapture capture;
    kx::ReceiveRoad road(capture);
    // The lookup finds a device for any number, so ports 0 and 100 cannot be refused merely
    // because nothing was found.
    kx::SerialLink link(road, nullptr, [](int) { return QStringLiteral("/dev/null"); });
    // The fields are port, baud, data bits and stop bits. Each configuration has just one bad
    // value, so no refusal can hide behind another.
    for (const kx::PortConfig c : {kx::PortConfig{0, 9600, 8, 1}, kx::PortConfig{100, 9600, 8, 1},
                                   kx::PortConfig{1, 9600, 4, 1}, kx::PortConfig{1, 9600, 9, 1},
                                   kx::PortConfig{1, 9600, 8, 3}, kx::PortConfig{1, 0, 8, 1}}) {
        const kx::LinkResult r = link.open(c);
        EXPECT_EQ(r.failure, kx::LinkFailure::BadValue) << c.port << " " << c.dataBits << " " << c.stopBits;
        EXPECT_FALSE(link.isOpen());
    }
}

// A port that names something other than a terminal opens, but is no serial
// line: the user hears so, with the system's whole reason.
TEST(SerialLink, SaysWhenThePortIsNoTerminal)
{
    QTemporaryDir tmp;
    const QString plain = tmp.filePath(QStringLiteral("plain"));
    {
        // The inner block closes the file before the link tries to open it.
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // One character device and one ordinary file: both can be opened, but neither accepts terminal
    // settings.
    for (const QString &device : {QStringLiteral("/dev/zero"), plain}) {
        kx::WorkingCapture capture;
        kx::ReceiveRoad road(capture);
        kx::SerialLink link(road, nullptr, [device](int) { return device; });
        const kx::LinkResult r = link.open({1, 9600, 8, 1});
        EXPECT_EQ(r.failure, kx::LinkFailure::NotATerminal) << r.reason.toStdString();
        // The system's text depends on the locale, so it is fetched here rather than written out.
        EXPECT_EQ(r.reason, device + QStringLiteral(" 不是串口设备：") + QString::fromLocal8Bit(std::strerror(ENOTTY)));
        EXPECT_FALSE(link.isOpen());
    }
}

} // namespace
