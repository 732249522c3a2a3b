/*
 * The Pico's pins and the sniffer's fixed figures.
 *
 * GP2..GP5 are TMS, TDO, TDI and TCK: four consecutive pins, so the PIO's
 * "in pins, 4" gives the capture's own bits 0-3. GP6 tied to ground at
 * power-on selects sampling on TCK edges only; open (pulled up) it is every
 * pin change, as the ATmega does.
 */
#ifndef KX_PICO_BOARD_H
#define KX_PICO_BOARD_H

#include <stdint.h>

#define KX_PIN_TMS 2u
#define KX_PIN_MODE 6u
#define KX_PIN_LED 25u
#define KX_PIN_UART_TX 0u
#define KX_PIN_UART_RX 1u

#define KX_SYS_HZ 125000000u
#define KX_UART_BAUD 256000u

/* "Samples were lost before this one." */
#define KX_GAP_BIT 0x10u

/* The ring the DMA fills: everything the image, its variables and the
 * stack leave of the 264 KiB (kestrix-pico.ld places it). */
#ifndef KX_RING_BYTES
#define KX_RING_BYTES 0x38000u
#endif

/* T, the quiet time that resynchronises after a missing reply (as on the
 * ATmega: longer than Kestrix's two 50 ms frame ticks, so the receiver has
 * dropped any half frame when the device speaks again). */
#define KX_QUIET_US 150000u
/* A line that never falls quiet is waited for this many times T at most. */
#define KX_QUIET_GIVE_UP 8u
/* The LED stays on this long after samples were lost or a frame rejected. */
#define KX_LED_US 1000000u

/* W, frames sent before the device waits for their replies. USB carries
 * frames in 1 ms frames, so its window must cover several of them. */
#ifndef KX_WINDOW
#define KX_WINDOW 64u
#endif

/* What the emulator tests read to know a run is over; no pin shows it, so
 * it costs the board nothing. At the start of SCRATCH_X (kestrix-pico.ld). */
#define KX_IDLE_MARK 0x4b584944u /* "DIXK": nothing held, nothing in flight */
typedef struct {
    volatile uint32_t idle;
    volatile uint32_t overflows; /* times the ring ran over */
    volatile uint32_t rejects;   /* rejected frames */
    volatile uint32_t quietWaits;
    volatile uint32_t mode; /* 0 every change, 1 TCK edges */
} KxStatus;
extern KxStatus g_status;

#endif
