#include "jtag_session.h"

namespace kx::sim {

namespace {

constexpr int kResetClocks = 5;
constexpr int kIdleClocks = 3;
constexpr int kIdcodeBits = 32;

class Script {
public:
    // One TCK cycle; tdo is what the target drives since the last falling edge.
    void clock(bool tms, bool tdi = false, bool tdo = false)
    {
        const quint8 low = (tms ? kTms : 0) | (tdi ? kTdi : 0) | (tdo ? kTdo : 0);
        m_bytes.append(char(low));
        m_bytes.append(char(low | kTck));
    }

    // Shifts bits through the selected register from Shift-xR; the last bit
    // leaves for Exit1-xR.
    void shift(int bits, quint32 in, quint32 out)
    {
        for (int i = 0; i < bits; ++i)
            clock(i == bits - 1, (in >> i) & 1U, (out >> i) & 1U);
    }

    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

} // namespace

QByteArray jtagSessionCycle()
{
    Script s;
    for (int i = 0; i < kResetClocks; ++i)
        s.clock(true); // Test-Logic-Reset from anywhere
    for (int i = 0; i < kIdleClocks; ++i)
        s.clock(false); // Run-Test/Idle

    s.clock(true);  // Select-DR-Scan
    s.clock(true);  // Select-IR-Scan
    s.clock(false); // Capture-IR
    s.clock(false); // Shift-IR
    s.shift(kSessionIrLength, kSessionIrInstruction, kSessionIrCapture);
    s.clock(true);  // Update-IR
    s.clock(false); // Run-Test/Idle

    s.clock(true);  // Select-DR-Scan
    s.clock(false); // Capture-DR
    s.clock(false); // Shift-DR
    s.shift(kIdcodeBits, 0, kSessionIdcode);
    s.clock(true);  // Update-DR
    s.clock(false); // Run-Test/Idle
    for (int i = 0; i < kIdleClocks; ++i)
        s.clock(false);
    return s.bytes();
}

} // namespace kx::sim
