// The real serial component on the slave side of a pseudo-terminal.

#include "core/settings_store.h"
#include "link/qt_serial_component.h"
#include "pty_device.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using kx::QtSerialComponent;
using Failure = kx::SerialComponent::Failure;
// Upper limit for each wait; a wait ends as soon as its condition holds.
constexpr int kWaitMs = 5000;

// Returns null after recording the error, so each caller has to assert the result before using it.
std::unique_ptr<kx::sim::PtyDevice> openPty()
{
    QString error;
    auto pty = kx::sim::PtyDevice::open(&error);
    EXPECT_TRUE(pty) << error.toStdString();
    return pty;
}

// The lambda keeps its own copy of the path, so it may outlive the argument. It ignores the
// number, which lets tests open a port without choosing one.
QtSerialComponent::Resolver always(const QString &device)
{
    return [device](int) { return device; };
}

// Waits inside the Qt event loop, because the component lives in this same thread and could not
// send its queued bytes during a blocking wait. On time-out it returns what has come so far, and
// the caller's comparison then shows what is missing. One read may also bring more than was
// wanted.
QByteArray readMaster(int fd, qsizetype want)
{
    QByteArray got;
    [[maybe_unused]] const bool complete = QTest::qWaitFor([&] {
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, n);
        return got.size() >= want;
    }, kWaitMs);
    return got;
}

TEST(QtSerialComponentPty, ExplicitPortsEntryNamesThePseudoTerminal)
{
    auto pty = openPty();
    ASSERT_TRUE(pty);
    const auto settings = kx::openKestrixSettings();
    settings->setValue(QStringLiteral("Ports/com42"), pty->slavePath());
    // Writes the entry to storage before the component looks it up.
    settings->sync();

    QtSerialComponent com; // the resolver of the program: settings, then the device list
    ASSERT_TRUE(com.setCommPort(42));
    ASSERT_TRUE(com.setRTSEnable(true)) << "a line without modem lines opens all the same";
    ASSERT_TRUE(com.setPortOpen(true)) << com.ErrorReason().toStdString();
    EXPECT_TRUE(com.PortOpen());
    EXPECT_EQ(com.openDevice(), pty->slavePath());
    EXPECT_TRUE(com.describePort(42).contains(pty->slavePath()));

    // This is the program's own settings store, so the entry is taken out again. Left there, it
    // would keep com42 tied to a terminal that ends with this test.
    settings->remove(QStringLiteral("Ports/com42"));
    settings->sync();
}

TEST(QtSerialComponentPty, BytesPassUnchangedBothWays)
{
    auto pty = openPty();
    ASSERT_TRUE(pty);
    QtSerialComponent com(nullptr, always(pty->slavePath()));
    ASSERT_TRUE(com.setSettings(QStringLiteral("256000,n,8,1")));
    ASSERT_TRUE(com.setPortOpen(true)) << com.ErrorReason().toStdString();

    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b)); // CR, LF, XON, XOFF, ^C and 0xFF included
    ASSERT_TRUE(com.Output(all));
    // Sends the queued bytes now instead of at the next turn of the event loop.
    com.flushOutput();
    EXPECT_EQ(readMaster(pty->masterFd(), all.size()), all);
    // The length is given because the second byte is 00, which would end the string early.
    ASSERT_TRUE(com.Output(QByteArray("\xAC\x00", 2)));
    ASSERT_TRUE(com.Output(QByteArray("\xED\x00", 2)));
    EXPECT_EQ(readMaster(pty->masterFd(), 4), QByteArray("\xAC\x00\xED\x00", 4))
        << "replies nobody flushes go out at the next loop turn, in order";

    QByteArray received;
    // OnComm can announce other events too, so input is taken only for the receive event. It is
    // appended because the 256 bytes may come in several pieces.
    QObject::connect(&com, &kx::SerialComponent::OnComm, [&] {
        if (com.CommEvent() == kx::SerialComponent::kEvReceive)
            received += com.Input();
    });
    // Written on the master side, the bytes reach the component as if a device had sent them.
    ASSERT_EQ(::write(pty->masterFd(), all.constData(), std::size_t(all.size())), all.size());
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= all.size(); }, kWaitMs));
    EXPECT_EQ(received, all);

    ASSERT_TRUE(com.Output(QByteArray("\xAC\x00", 2)));
    // Closes with a reply still queued and not flushed, so closing itself has to send it. The
    // master side stays open and can still be read.
    com.setPortOpen(false);
    EXPECT_EQ(readMaster(pty->masterFd(), 2), QByteArray("\xAC\x00", 2)) << "sent before the close";
    EXPECT_FALSE(com.Output(QByteArray("\xAC\x00", 2))) << "a reply to a closed port is reported";
}

// How each open failure is brought about, and what the caller must be told.
struct OpenFailureCase {
    const char *name;
    Failure expected;
    // Such a case proves nothing for root, who is not held back by file permissions, and is
    // skipped there.
    bool needsNonRoot;
};

class QtSerialComponentOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(QtSerialComponentOpenFailure, LeavesThePortClosedWithTheSystemsReason)
{
    const OpenFailureCase c = GetParam();
    if (c.needsNonRoot && ::geteuid() == 0)
        GTEST_SKIP() << "root opens a device whatever its permissions";
    auto pty = openPty();
    ASSERT_TRUE(pty);
    QTemporaryDir dir;
    QString device = pty->slavePath();
    std::unique_ptr<QtSerialComponent> holder;
    // The expected failure also selects how it is brought about, so a new kind of failure needs
    // its own branch here or it ends in FAIL.
    switch (c.expected) {
    case Failure::NoSuchDevice:
        // Two cases share this failure: a lookup that returns no path, and a path that does not
        // exist in the fresh temporary folder. They are told apart by name, compared as
        // std::string because == on char pointers would compare addresses.
        device = std::string(c.name) == "unknown number" ? QString() : dir.filePath("ttyGone0");
        break;
    case Failure::Busy:
        // This component opens the device first and keeps it open until the end of the test, so
        // the second open meets a device in use.
        holder = std::make_unique<QtSerialComponent>(nullptr, always(device));
        ASSERT_TRUE(holder->setPortOpen(true)) << holder->ErrorReason().toStdString();
        break;
    case Failure::PermissionDenied:
        // Taking all permissions off the slave device affects only the pseudo-terminal opened for
        // this test.
        ASSERT_EQ(::chmod(QFile::encodeName(device).constData(), 0), 0);
        break;
    default:
        FAIL() << "no way to bring it about";
    }

    QtSerialComponent com(nullptr, always(device));
    EXPECT_FALSE(com.setPortOpen(true));
    EXPECT_FALSE(com.PortOpen());
    EXPECT_EQ(com.LastFailure(), c.expected) << com.ErrorReason().toStdString();
    EXPECT_FALSE(com.ErrorReason().isEmpty());
    // The refused attempt must not close or disturb the port that was open before it.
    if (holder) {
        EXPECT_TRUE(holder->PortOpen()) << "the first holder keeps the device";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QtSerialComponentOpenFailure,
    ::testing::Values(OpenFailureCase{"missing device", Failure::NoSuchDevice, false},
                      OpenFailureCase{"unknown number", Failure::NoSuchDevice, false},
                      OpenFailureCase{"held by another open", Failure::Busy, false},
                      OpenFailureCase{"no permission", Failure::PermissionDenied, true}),
    [](const auto &info) {
        // gtest allows only letters, digits and underscores in a name, so "missing device" becomes
        // missing_device. The cast is needed because std::isalnum is undefined for negative char
        // values.
        std::string n = info.param.name;
        for (char &ch : n)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return n;
    });

// A pseudo-terminal carries baud and stop bits but keeps 8 data bits, whatever
// is asked (7 is refused outright), so the data bits are checked on hardware only.
struct LineCase {
    const char *settings;
    // The termios constant for the baud rate in the text, to be compared with what the terminal
    // reports.
    speed_t speed;
    bool twoStops;
};

class QtSerialComponentLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(QtSerialComponentLine, OpenAppliesTheSettingsText)
{
    const LineCase c = GetParam();
    auto pty = openPty();
    ASSERT_TRUE(pty);
    QtSerialComponent com(nullptr, always(pty->slavePath()));
    ASSERT_TRUE(com.setSettings(QString::fromLatin1(c.settings)));
    ASSERT_TRUE(com.setPortOpen(true)) << com.ErrorReason().toStdString();

    // The line settings belong to the terminal, so any descriptor reads them.
    const int fd = ::open(QFile::encodeName(pty->slavePath()).constData(), O_RDWR | O_NOCTTY);
    // O_NOCTTY in the call above keeps the terminal from becoming the controlling terminal of the
    // test process.
    ASSERT_GE(fd, 0);
    termios tio {};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    // termios holds the input and output speeds separately, so both are checked.
    EXPECT_EQ(::cfgetispeed(&tio), c.speed);
    EXPECT_EQ(::cfgetospeed(&tio), c.speed);
    // CSTOPB set means two stop bits, clear means one.
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStops);
    EXPECT_EQ(tio.c_cflag & PARENB, 0U) << "parity is always none";
    // ECHO would send received bytes back to the device, and ICANON would hold them until a line
    // end.
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0U) << "raw: bytes pass unchanged";
}

INSTANTIATE_TEST_SUITE_P(Cases, QtSerialComponentLine,
                         ::testing::Values(LineCase{"9600,n,8,1", B9600, false},
                                           LineCase{"115200,n,8,2", B115200, true},
                                           LineCase{"300,n,8,1", B300, false}));

class QtSerialComponentSettingsText : public ::testing::TestWithParam<const char *> {};

TEST_P(QtSerialComponentSettingsText, RefusedWithoutTouchingTheOpenPort)
{
    auto pty = openPty();
    ASSERT_TRUE(pty);
    QtSerialComponent com(nullptr, always(pty->slavePath()));
    // Valid settings and an open port come first, so that the refused text has something it could
    // spoil.
    ASSERT_TRUE(com.setSettings(QStringLiteral("19200,n,8,1")));
    ASSERT_TRUE(com.setPortOpen(true)) << com.ErrorReason().toStdString();

    EXPECT_FALSE(com.setSettings(QString::fromLatin1(GetParam())));
    EXPECT_EQ(com.LastFailure(), Failure::BadValue);
    // The old text must be kept whole: a partly valid text such as 19200,n,9,1 may not change any
    // field.
    EXPECT_EQ(com.Settings(), QStringLiteral("19200,n,8,1"));
    EXPECT_TRUE(com.PortOpen());
    EXPECT_TRUE(com.Output(QByteArray("\xAC\x00", 2))) << "the port still works";
}

// Each text fails for its own reason: even parity, an unlisted baud rate, 9 data bits, 3 stop
// bits, a missing field, no text, and fields in the wrong order.
INSTANTIATE_TEST_SUITE_P(Cases, QtSerialComponentSettingsText,
                         ::testing::Values("19200,e,8,1", "12345,n,8,1", "19200,n,9,1",
                                           "19200,n,8,3", "19200,n,8", "", "n,19200,8,1"));

} // namespace
