/*
 * The line rate, the quiet time and the window, fixed at build time.
 *
 * F_CPU comes from the build (16000000 for an Uno or Nano, 18432000 for a
 * board with an 18.432 MHz crystal). KX_BAUD may be given; otherwise the
 * fastest rate of Kestrix's list whose error on this clock is at most 1 %.
 */
#ifndef KX_LINK_CONFIG_H
#define KX_LINK_CONFIG_H

#ifndef F_CPU
#error "F_CPU must be given by the build"
#endif

/* Double speed (U2X0): the divider is F_CPU / (8 * baud), which reaches
 * 256000 exactly on 18.432 MHz and 57600 within 0.8 % on 16 MHz. */
#define KX_UBRR_FOR(baud) ((((F_CPU) + 4UL * (baud)) / (8UL * (baud))) - 1UL)
#define KX_ACTUAL_BAUD(baud) ((F_CPU) / (8UL * (KX_UBRR_FOR(baud) + 1UL)))
#define KX_BAUD_DIFF(baud) \
    (KX_ACTUAL_BAUD(baud) > (baud) ? KX_ACTUAL_BAUD(baud) - (baud) : (baud) - KX_ACTUAL_BAUD(baud))
/* Error <= 1 %: 100 * |actual - nominal| <= nominal. */
#define KX_BAUD_OK(baud) (100UL * KX_BAUD_DIFF(baud) <= (baud) && KX_UBRR_FOR(baud) <= 4095UL)

#ifndef KX_BAUD
#if KX_BAUD_OK(256000UL)
#define KX_BAUD 256000UL
#elif KX_BAUD_OK(128000UL)
#define KX_BAUD 128000UL
#elif KX_BAUD_OK(115200UL)
#define KX_BAUD 115200UL
#elif KX_BAUD_OK(57600UL)
#define KX_BAUD 57600UL
#elif KX_BAUD_OK(56000UL)
#define KX_BAUD 56000UL
#elif KX_BAUD_OK(38400UL)
#define KX_BAUD 38400UL
#elif KX_BAUD_OK(28800UL)
#define KX_BAUD 28800UL
#elif KX_BAUD_OK(19200UL)
#define KX_BAUD 19200UL
#elif KX_BAUD_OK(14400UL)
#define KX_BAUD 14400UL
#elif KX_BAUD_OK(9600UL)
#define KX_BAUD 9600UL
#else
#error "no rate of Kestrix's list is within 1 % on this clock"
#endif
#endif

#ifndef __ASSEMBLER__
_Static_assert(KX_BAUD_OK(KX_BAUD), "the line rate's error on this clock is above 1 %");
#endif

/* Timer 1 runs free at F_CPU / 64: 4 us a tick on 16 MHz, 3.47 us on 18.432. */
#define KX_TICKS_PER_MS (F_CPU / 64UL / 1000UL)

/* T, the quiet time. Every reply is assumed to arrive within T of the frame
 * it answers: Kestrix answers each receive event at its end; a USB bridge
 * adds 1 ms each way (an FTDI chip up to its 16 ms latency timer), and the
 * window's own work can hold an event for tens of milliseconds. T is also
 * longer than Kestrix's frame time-out (two 50 ms ticks), so after a quiet
 * wait the receiver has dropped any half frame and hunts for a header. */
#ifndef KX_QUIET_MS
#define KX_QUIET_MS 150UL
#endif
#define KX_QUIET_TICKS (KX_QUIET_MS * KX_TICKS_PER_MS)
#ifndef __ASSEMBLER__
_Static_assert(KX_QUIET_TICKS < 65536UL, "T must fit timer 1's 16-bit span");
#endif
/* A line that never falls quiet (noise without end) is waited for this many
 * times T at most; then the device goes on as if it had been quiet. */
#define KX_QUIET_GIVE_UP 8

/* W, the frames a stream build sends before it waits for their replies. */
#ifndef KX_WINDOW
#define KX_WINDOW 64
#endif
#ifndef __ASSEMBLER__
_Static_assert(KX_WINDOW >= 1 && KX_WINDOW <= 255, "W must fit a byte");
#endif

/* Samples the ring holds (one slot stays free). */
#ifndef KX_RING_SIZE
#define KX_RING_SIZE 1536
#endif

/* The LED stays on this long after samples were lost or a frame rejected. */
#define KX_LED_MS 1000UL
#define KX_LED_STEP_TICKS (50UL * KX_TICKS_PER_MS)
#define KX_LED_STEPS (KX_LED_MS / 50UL)

#endif
