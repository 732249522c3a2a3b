/*
 * Feeds captures to the VCD converter through in-memory buffers and checks the result in two ways:
 * exact text for small captures, and a round trip in which a reader turns the dump back into
 * samples. The shared helper moves the bytes in and out and records a failed conversion, so its
 * callers just compare the text it returns. The test for time overflow calls the converter
 * directly, because failure is what it expects. The timescale table needs no capture at all.
 */
#include "jtg2vcd.h"
#include "vcd_reader.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

using kx::vcd::VcdOptions;

// A failed conversion is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a
// function that returns a value. The caller still gets whatever was written.
QByteArray convert(const QByteArray &capture, const VcdOptions &options = {})
{
    // QBuffer wants a pointer to a non-const array, so the capture is copied first.
    QByteArray in = capture;
    QByteArray out;
    QBuffer inDev(&in);
    QBuffer outDev(&out);
    inDev.open(QIODevice::ReadOnly);
    outDev.open(QIODevice::WriteOnly);
    const kx::vcd::Outcome done = kx::vcd::convertStream(inDev, outDev, options);
    EXPECT_EQ(done.status, kx::vcd::kExitOk) << done.message.toStdString();
    return out;
}

const QByteArray kHeader = "$version kestrix-jtg2vcd " KX_VERSION " $end\n"
                           "$timescale 1 us $end\n"
                           "$scope module jtag $end\n"
                           "$var wire 1 C TCK $end\n"
                           "$var wire 1 M TMS $end\n"
                           "$var wire 1 I TDI $end\n"
                           "$var wire 1 O TDO $end\n"
                           "$upscope $end\n"
                           "$enddefinitions $end\n";

// TCK rises, TMS rises, TCK falls, TDI rises under a high nibble that must be
// ignored, a repeat, then TCK and TDO rise together and hold.
const QByteArray kFixture("\x00\x08\x09\x01\xF5\x05\x0F\x0F", 8);

TEST(VcdText, SmallCaptureGivesExactlyTheseLines)
{
    // Bit 3 is TCK, bit 2 TDI, bit 1 TDO and bit 0 TMS. Only changes are written: 0xF5 after 0x01
    // gives 1I at #4, and the 0x05 that follows has the same low nibble, so there is no #5. The
    // closing #8 is the end of the eighth sample, not a change.
    const QByteArray expected = kHeader + "#0\n$dumpvars\n0C\n0M\n0I\n0O\n$end\n"
                                          "#1\n1C\n"
                                          "#2\n1M\n"
                                          "#3\n0C\n"
                                          "#4\n1I\n"
                                          "#6\n1C\n1O\n"
                                          "#8\n";
    EXPECT_EQ(convert(kFixture), expected);
}

TEST(VcdText, PeriodAndTimescaleStretchTheTimeStamps)
{
    VcdOptions options;
    options.timescale = "10 ns";
    options.period = 5;
    // Sample n starts at n * 5, so the second one starts at #5 and the dump ends at #10. The
    // timescale changes only its header line, never the numbers. replace() edits in place, hence
    // the copy of kHeader.
    const QByteArray expected = QByteArray(kHeader).replace("1 us", "10 ns") +
                                "#0\n$dumpvars\n1C\n0M\n0I\n1O\n$end\n"
                                "#5\n0C\n"
                                "#10\n";
    EXPECT_EQ(convert(QByteArray("\x0A\x02", 2), options), expected);
}

TEST(VcdText, TimeStampsReachTheLargestTime)
{
    VcdOptions options;
    // Three samples of this length end at exactly 2^64 - 1, the last value that fits. One more
    // unit per sample would overflow.
    options.period = 6148914691236517205ULL; // (2^64 - 1) / 3
    const QByteArray dump = convert(QByteArray("\x00\x01\x00", 3), options);
    EXPECT_TRUE(dump.endsWith("$end\n#6148914691236517205\n1M\n#12297829382473034410\n0M\n"
                              "#18446744073709551615\n"))
        << dump.toStdString();
}

TEST(VcdText, EmptyCaptureGivesTheDeclarationsOnly)
{
    // Without a sample there is no #0, no $dumpvars block and no closing time stamp.
    EXPECT_EQ(convert({}), kHeader);
}

struct RoundTripCase {
    // Becomes part of the gtest name, so it may hold only letters, digits and underscores.
    const char *name;
    QByteArray capture;
    unsigned long long period;
};

QByteArray everyByteValue()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    return all;
}

// Long enough to cross both the read chunks and the encoding slices.
QByteArray randomCapture(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run, so a failing sample can be reproduced.
    QRandomGenerator gen(20240611);
    for (char &b : bytes)
        b = static_cast<char>(gen.bounded(256));
    return bytes;
}

class VcdRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(VcdRoundTrip, ReaderGetsBackBitsZeroToThreeOfEverySample)
{
    VcdOptions options;
    options.period = GetParam().period;
    // The reader gets the same period as the converter, because the dump lists changes and not
    // samples. For 5000 equal samples, only the closing time stamp tells how many there were.
    const kxtest::ReadBack back = kxtest::readVcd(convert(GetParam().capture, options), options.period);
    ASSERT_TRUE(back.ok) << back.error.toStdString();
    EXPECT_EQ(back.timescale, "1 us");
    const QByteArray &capture = GetParam().capture;
    // Must stop here on a mismatch, or the loop below could index past the end of the samples read
    // back.
    ASSERT_EQ(back.samples.size(), static_cast<std::size_t>(capture.size()));
    for (int i = 0; i < capture.size(); ++i)
        ASSERT_EQ(back.samples[i], static_cast<unsigned char>(capture[i]) & 0x0F) << "sample " << i + 1;
}

// The extra 17 bytes make the long capture's length odd, so it cannot end on the edge of an
// even-sized chunk.
INSTANTIATE_TEST_SUITE_P(
    Captures, VcdRoundTrip,
    ::testing::Values(RoundTripCase{"fixture", kFixture, 1},
                      RoundTripCase{"one_sample", QByteArray(1, '\x0F'), 1},
                      RoundTripCase{"constant", QByteArray(5000, '\x03'), 1},
                      RoundTripCase{"every_byte_value", everyByteValue(), 1},
                      RoundTripCase{"every_byte_value_period_7", everyByteValue(), 7},
                      RoundTripCase{"random_3_mib", randomCapture(3 * 1024 * 1024 + 17), 1},
                      RoundTripCase{"random_period_1000", randomCapture(40000), 1000}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VcdTime, CaptureThatWouldRunPastTheLastTimeStampFails)
{
    QByteArray in(4, '\x01');
    QByteArray out;
    QBuffer inDev(&in);
    QBuffer outDev(&out);
    inDev.open(QIODevice::ReadOnly);
    outDev.open(QIODevice::WriteOnly);
    VcdOptions options;
    // Four samples of (2^64 - 1) / 3 end beyond the largest 64-bit time, where three would just
    // fit.
    options.period = ~0ULL / 3;
    EXPECT_EQ(kx::vcd::convertStream(inDev, outDev, options).status, kx::vcd::kExitFailed);
}

struct TimescaleCase {
    const char *given;
    const char *vcd; // empty: refused
};

class Timescale : public ::testing::TestWithParam<TimescaleCase> {};

TEST_P(Timescale, IsReadIntoTheVcdForm)
{
    EXPECT_EQ(kx::vcd::normalizedTimescale(GetParam().given), QByteArray(GetParam().vcd));
}

// The number must be 1, 10 or 100 and the unit is case-sensitive. Blanks around and between them
// are optional. 1000ns is refused although it equals 1 us, as nothing is converted to another
// unit.
INSTANTIATE_TEST_SUITE_P(Texts, Timescale,
                         ::testing::Values(TimescaleCase{"1us", "1 us"}, TimescaleCase{"10 ns", "10 ns"},
                                           TimescaleCase{" 100ps ", "100 ps"}, TimescaleCase{"1s", "1 s"},
                                           TimescaleCase{"1 fs", "1 fs"}, TimescaleCase{"1000ns", ""},
                                           TimescaleCase{"5us", ""}, TimescaleCase{"1 Us", ""},
                                           TimescaleCase{"us", ""}, TimescaleCase{"10", ""},
                                           TimescaleCase{"1 min", ""}, TimescaleCase{"", ""}));

} // namespace
