/*
 * The two sampling programs for PIO0's state machine 0, assembled by hand
 * (Debian has no pioasm). Neither uses a delay: every instruction is one
 * PIO clock, so the figures below are exact.
 */
#ifndef KX_PICO_PIO_PROGRAMS_H
#define KX_PICO_PIO_PROGRAMS_H

#include <stdint.h>

typedef struct {
    const uint16_t *code;
    uint8_t length;
    uint8_t start;
    uint8_t wrapBottom;
    uint8_t wrapTop;
} PioProgram;

/*
 * Every change. X holds the last sample sent; the pins are read every four
 * clocks while nothing changes, and a changed state is pushed and read
 * again six clocks after it was read. So a state held for six PIO clocks or
 * more (48 ns at 125 MHz) is always seen.
 *
 *     0  mov isr, null
 *     1  in pins, 4          ; ISR = TMS TDO TDI TCK in bits 0-3
 *     2  mov y, isr
 *     3  jmp x!=y, 4         ; wrap to 0 when equal
 *     4  mov x, y
 *     5  push noblock        ; the DMA keeps the FIFO from filling
 *     6  jmp 1               ; push left the ISR empty
 */
static const uint16_t kEveryChangeCode[] = {0xa0c3, 0x4004, 0xa046, 0x00a4, 0xa022, 0x8000, 0x0001};

/*
 * TCK edges: one sample a clock after TCK rises (TMS, TDI and TDO as the
 * target takes them) and one after it falls. TCK high and TCK low must each
 * last three PIO clocks or more: a TCK of up to 20.8 MHz at 125 MHz.
 *
 *     0  wait 1 pin 3        ; TCK high
 *     1  in pins, 4
 *     2  push noblock
 *     3  wait 0 pin 3        ; TCK low
 *     4  in pins, 4
 *     5  push noblock
 */
static const uint16_t kTckEdgesCode[] = {0x20a3, 0x4004, 0x8000, 0x2023, 0x4004, 0x8000};

/* Run before the start: X = ~0 is no sample, so the every-change program
 * pushes the pins' first state at once. */
#define KX_PIO_MOV_X_NOT_NULL 0xa02bu
static const PioProgram kPioEveryChange = {kEveryChangeCode, 7, 0, 0, 3};
static const PioProgram kPioTckEdges = {kTckEdgesCode, 6, 0, 0, 5};

#endif
