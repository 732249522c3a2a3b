/*
 * What each bit of a capture's sample means: the one place that says it.
 *
 * A capture is one byte a sample. Bits 0-3 are the four JTAG levels as the
 * sniffer reads them from its port (TMS, TDO, TDI, TCK); bit 4 says samples
 * were lost before this one (where the capture's .meta says the source marks
 * it); bits 5 and 6 carry TRST and SRST, active low, where the .meta declares
 * them; bit 7 is reserved. Written in plain C as well, because the sniffer
 * firmware builds its samples from the same layout.
 */
#ifndef KX_SAMPLE_BITS_H
#define KX_SAMPLE_BITS_H

#define KX_SAMPLE_TMS 0x01
#define KX_SAMPLE_TDO 0x02
#define KX_SAMPLE_TDI 0x04
#define KX_SAMPLE_TCK 0x08
#define KX_SAMPLE_LEVELS 0x0F
#define KX_SAMPLE_GAP 0x10
#define KX_SAMPLE_TRST 0x20
#define KX_SAMPLE_SRST 0x40

#ifdef __cplusplus
#include <cstdint>

namespace kx::sample {

constexpr std::uint8_t kTms = KX_SAMPLE_TMS;
constexpr std::uint8_t kTdo = KX_SAMPLE_TDO;
constexpr std::uint8_t kTdi = KX_SAMPLE_TDI;
constexpr std::uint8_t kTck = KX_SAMPLE_TCK;
// The four JTAG levels together: what a change of the wires changes.
constexpr std::uint8_t kLevels = KX_SAMPLE_LEVELS;
// "Samples were lost before this one."
constexpr std::uint8_t kGap = KX_SAMPLE_GAP;
constexpr std::uint8_t kTrst = KX_SAMPLE_TRST;
constexpr std::uint8_t kSrst = KX_SAMPLE_SRST;

// Bit numbers, as the .meta names them (trst=5, srst=6).
constexpr int kTmsBit = 0;
constexpr int kTdoBit = 1;
constexpr int kTdiBit = 2;
constexpr int kTckBit = 3;
constexpr int kGapBit = 4;
constexpr int kTrstBit = 5;
constexpr int kSrstBit = 6;

// Where a .meta may declare TRST or SRST: a spare bit, not one of the
// wires' or the gap mark's.
constexpr bool isResetLineBit(int bit) { return bit > kGapBit && bit < 8; }

static_assert(kTms == 1u << kTmsBit && kTdo == 1u << kTdoBit && kTdi == 1u << kTdiBit && kTck == 1u << kTckBit &&
              kGap == 1u << kGapBit && kTrst == 1u << kTrstBit && kSrst == 1u << kSrstBit);

} // namespace kx::sample
#endif

#endif
