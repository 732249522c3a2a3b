#include "capture_fixtures.h"

#include "capture_builder.h"

#include <cstring>

namespace kxtest {

namespace {

// From Test-Logic-Reset: five TMS = 1 (no reset: it stays), then to Shift-IR,
// a 4-bit instruction, Run-Test/Idle, to Shift-DR, 32 data bits, Run-Test/Idle.
QByteArray irThenDr()
{
    return CaptureBuilder()
        .tms("11111")
        .tms("01100")             // edges 12..20: RTI, Select-DR, Select-IR, Capture-IR, Shift-IR
        .shift(0xE, 0x1, 4)       // edges 22..28, the last into Exit1-IR
        .tms("10")                // 30 Update-IR, 32 RTI
        .tms("100")               // 34 Select-DR, 36 Capture-DR, 38 Shift-DR
        .shift(0xDEADBEEF, 0x12345678, 32) // edges 40..102
        .tms("10")                // 104 Update-DR, 106 RTI
        .bytes();
}

// Bits 4 to 7 carry nothing: the same capture with them set all over.
QByteArray withHighBits(QByteArray capture)
{
    for (int i = 0; i < capture.size(); ++i)
        capture[i] = char(quint8(capture[i]) | 0x10 | ((i * 0x50) & 0xF0));
    return capture;
}

QByteArray pauseDetour()
{
    return CaptureBuilder()
        .tms("0100")              // 2 RTI, 4 Select-DR, 6 Capture-DR, 8 Shift-DR
        .shift(0b101, 0b011, 3)   // 10, 12, 14 (into Exit1-DR)
        .tms("0001")              // 16 Pause-DR, 18, 20 stay, 22 Exit2-DR
        .tms("0")                 // 24 Shift-DR
        .shift(0b11001, 0b00110, 5) // 26..34
        .tms("10")                // 36 Update-DR, 38 RTI
        .bytes();
}

QByteArray zeroBitScans()
{
    return CaptureBuilder()
        .tms("010110")   // 2 RTI, 4 Select-DR, 6 Capture-DR, 8 Exit1-DR, 10 Update-DR, 12 RTI
        .tms("11010110") // 14, 16 Select-IR, 18 Capture-IR, 20 Exit1-IR, 22 Pause-IR,
                         // 24 Exit2-IR, 26 Update-IR, 28 RTI
        .bytes();
}

QByteArray bypass()
{
    return CaptureBuilder().tms("0100").shift(1, 0, 1).tms("10").bytes();
}

// 1000 bits: TDI all ones but bits 64..67, TDO 0x1 in every nibble and bit 999.
QByteArray longScan()
{
    std::vector<bool> tdi(1000, true), tdo(1000, false);
    for (int i = 64; i < 68; ++i)
        tdi[i] = false;
    for (int i = 0; i < 1000; i += 4)
        tdo[i] = true;
    tdo[999] = true;
    return CaptureBuilder().tms("0100").shiftBits(tdi, tdo).tms("10").bytes();
}

QByteArray digitCounts()
{
    std::vector<bool> tdi(65, false), tdo(65, false);
    tdi[0] = tdi[64] = true;
    return CaptureBuilder()
        .tms("0100")
        .shift(std::uint64_t(1) << 32, 0, 33) // edges 10..74
        .tms("1100")                          // 76 Update-DR, 78 Select-DR, 80 Capture, 82 Shift
        .shiftBits(tdi, tdo)                  // edges 84..212
        .tms("10")                            // 214 Update-DR, 216 RTI
        .bytes();
}

QByteArray resets()
{
    return CaptureBuilder()
        .tms("01111")   // 2 RTI, 4 Select-DR, 6 Select-IR, 8 Test-Logic-Reset, 10 stays
        .tms("0100")    // 12 RTI, 14 Select-DR, 16 Capture-DR, 18 Shift-DR
        .tms("11111")   // 20 Exit1-DR (one bit shifted), 22 Update-DR, 24, 26, 28 TLR
        .bytes();
}

// Sample 1 already has TCK high: it is no edge, so the first edge is sample 3.
QByteArray startsHigh()
{
    return CaptureBuilder()
        .raw({CaptureBuilder::kTck})
        .tms("0100")            // 3 RTI, 5 Select-DR, 7 Capture-DR, 9 Shift-DR
        .shift(0b11, 0, 2)      // 11, 13
        .tms("10")              // 15 Update-DR, 17 RTI
        .bytes();
}

// In Shift-DR TCK rises at 10 and stays high to 13 while TDI and TMS wander;
// only sample 10 counts.
QByteArray heldHigh()
{
    using B = CaptureBuilder;
    return B()
        .tms("0100")
        .raw({B::kTdi, B::kTck | B::kTdi, B::kTck, B::kTck | B::kTdi | B::kTms, B::kTck})
        .raw({0, B::kTck | B::kTms}) // edge 15 into Exit1-DR, TDI 0
        .tms("10")                   // 17 Update-DR, 19 RTI
        .bytes();
}

QByteArray cutInDr()
{
    return CaptureBuilder()
        .tms("11111")
        .tms("01100")
        .shift(0xE, 0x1, 4)
        .tms("10")
        .tms("100")
        .shift(0x2AB, 0x155, 10, false) // edges 40..58, still in Shift-DR
        .bytes();
}

QByteArray cutInCaptureIr()
{
    return CaptureBuilder().tms("0110").raw({0}).bytes(); // 8 Capture-IR, then one sample
}

QString hexOf(int digits, QChar fill, const QString &tail = {})
{
    return QString(digits - tail.size(), fill) + tail;
}

QString header(int samples, int edges)
{
    return QStringLiteral("[Analyze] fixture.jtg: %1 samples, %2 TCK rising edges").arg(samples).arg(edges);
}

std::vector<Fixture> makeFixtures()
{
    const QStringList irThenDrLines = {
        header(106, 53),
        QStringLiteral("[IR] 4 bits TDI=0xE TDO=0x1 samples 22-30"),
        QStringLiteral("[DR] 32 bits TDI=0xDEADBEEF TDO=0x12345678 samples 40-104"),
        QStringLiteral("[Summary] 2 scans (1 IR, 1 DR), 0 resets"),
    };
    return {
        {"IrThenDrAfterReset", irThenDr(), irThenDrLines},
        {"HighBitsIgnored", withHighBits(irThenDr()), irThenDrLines},
        {"PauseDetourJoinsBits", pauseDetour(),
         {header(38, 19), QStringLiteral("[DR] 8 bits TDI=0xCD TDO=0x33 samples 10-36"),
          QStringLiteral("[Summary] 1 scans (0 IR, 1 DR), 0 resets")}},
        {"ZeroBitScans", zeroBitScans(),
         {header(28, 14), QStringLiteral("[DR] 0 bits TDI=0x0 TDO=0x0 samples 10-10"),
          QStringLiteral("[IR] 0 bits TDI=0x0 TDO=0x0 samples 26-26"),
          QStringLiteral("[Summary] 2 scans (1 IR, 1 DR), 0 resets")}},
        {"OneBitBypass", bypass(),
         {header(14, 7), QStringLiteral("[DR] 1 bits TDI=0x1 TDO=0x0 samples 10-12"),
          QStringLiteral("[Chain] 1 device, device 0 nearest TDO"),
          QStringLiteral("[IDCODE] device 0: no IDCODE"),
          QStringLiteral("[Summary] 1 scans (0 IR, 1 DR), 0 resets")}},
        {"ThousandBits", longScan(),
         {header(2012, 1006),
          QStringLiteral("[DR] 1000 bits TDI=0x%1 TDO=0x%2 samples 10-2010")
              .arg(hexOf(250, u'F', QStringLiteral("0") + QString(16, u'F')),
                   QStringLiteral("9") + QString(249, u'1')),
          QStringLiteral("[Summary] 1 scans (0 IR, 1 DR), 0 resets")}},
        {"DigitCounts", digitCounts(),
         {header(216, 108),
          QStringLiteral("[DR] 33 bits TDI=0x100000000 TDO=0x000000000 samples 10-76"),
          // Zeros shifted in come back as zeros: one BYPASS device, no more.
          QStringLiteral("[Chain] 1 device, device 0 nearest TDO"),
          QStringLiteral("[IDCODE] device 0: no IDCODE"),
          QStringLiteral("[DR] 65 bits TDI=0x10000000000000001 TDO=0x%1 samples 84-214")
              .arg(QString(17, u'0')),
          QStringLiteral("[Summary] 2 scans (0 IR, 2 DR), 0 resets")}},
        {"ResetViaSelectIr", resets(),
         {header(28, 14), QStringLiteral("[Reset] sample 8"),
          QStringLiteral("[DR] 1 bits TDI=0x0 TDO=0x0 samples 20-22"),
          QStringLiteral("[Reset] sample 28"),
          QStringLiteral("[Summary] 1 scans (0 IR, 1 DR), 2 resets")}},
        {"StartsWithTckHigh", startsHigh(),
         {header(17, 8), QStringLiteral("[DR] 2 bits TDI=0x3 TDO=0x0 samples 11-15"),
          QStringLiteral("[Chain] 2 devices, device 0 nearest TDO"),
          QStringLiteral("[IDCODE] device 0: no IDCODE"), QStringLiteral("[IDCODE] device 1: no IDCODE"),
          QStringLiteral("[Summary] 1 scans (0 IR, 1 DR), 0 resets")}},
        {"TckHeldHigh", heldHigh(),
         {header(19, 8),
          // TMS rises on the very sample of edge 15: the probe missed when.
          QStringLiteral("[Warning] under-sampled: TMS or TDI changes on the sample of a TCK rising edge, first at "
                         "sample 15 (1 edge); the decode may be wrong"),
          QStringLiteral("[DR] 2 bits TDI=0x1 TDO=0x0 samples 10-17"),
          QStringLiteral("[Chain] 2 devices, device 0 nearest TDO (unsure: the capture is under-sampled)"),
          QStringLiteral("[IDCODE] device 0: no IDCODE"), QStringLiteral("[IDCODE] device 1: no IDCODE"),
          QStringLiteral("[Summary] 1 scans (0 IR, 1 DR), 0 resets")}},
        {"CutInsideScan", cutInDr(),
         {header(58, 29), QStringLiteral("[IR] 4 bits TDI=0xE TDO=0x1 samples 22-30"),
          QStringLiteral("[Unfinished DR] 10 bits TDI=0x2AB TDO=0x155 samples 40-58"),
          QStringLiteral("[Summary] 1 scans (1 IR, 0 DR), 0 resets")}},
        {"CutBeforeFirstBit", cutInCaptureIr(),
         {header(9, 4), QStringLiteral("[Unfinished IR] 0 bits TDI=0x0 TDO=0x0 samples 9-9"),
          QStringLiteral("[Summary] 0 scans (0 IR, 0 DR), 0 resets")}},
        {"Empty", QByteArray(),
         {header(0, 0), QStringLiteral("[Summary] 0 scans (0 IR, 0 DR), 0 resets")}},
    };
}

} // namespace

const std::vector<Fixture> &fixtures()
{
    static const std::vector<Fixture> all = makeFixtures();
    return all;
}

const Fixture &fixture(const char *name)
{
    for (const Fixture &f : fixtures())
        if (std::strcmp(f.name, name) == 0)
            return f;
    std::abort();
}

} // namespace kxtest
