/*
 * The pin-change interrupt of PC0..PC3, by hand: it bounds the fastest pin
 * change the device follows, and the compiler's version saved eleven
 * registers for it. Same logic as a C version would have:
 *
 *   v = PINC & 0x0F; if (v == g_last) return; g_last = v;
 *   *g_head = v | g_lost;            (the free slot: harmless when full)
 *   n = next(g_head);
 *   if (n == g_tail) { g_lost = g_lostSeen = KX_GAP_BIT; return; }
 *   g_lost = 0; g_head = n;
 *
 * A pulse shorter than the interrupt's latency reads back as no change:
 * there is nothing new to store.
 */
#include "link_config.h"
#include "sampler.h"

#include <avr/io.h>

    .section .text
    .global PCINT1_vect
PCINT1_vect:
    push r24
    in   r24, _SFR_IO_ADDR(SREG)
    push r24
    push r25
    in   r25, _SFR_IO_ADDR(PINC)
    andi r25, KX_PIN_MASK
    lds  r24, g_last
    cp   r25, r24
    breq 9f
    sts  g_last, r25
    push r30
    push r31
    lds  r30, g_head
    lds  r31, g_head + 1
    lds  r24, g_lost
    or   r25, r24
    st   Z+, r25
    ldi  r24, lo8(g_ring + KX_RING_SIZE)
    cp   r30, r24
    ldi  r24, hi8(g_ring + KX_RING_SIZE)
    cpc  r31, r24
    brne 1f
    ldi  r30, lo8(g_ring)
    ldi  r31, hi8(g_ring)
1:  lds  r24, g_tail
    cp   r30, r24
    lds  r24, g_tail + 1
    cpc  r31, r24
    brne 2f
    ldi  r24, KX_GAP_BIT
    sts  g_lost, r24
    sts  g_lostSeen, r24
    rjmp 3f
2:  sts  g_head + 1, r31
    sts  g_head, r30
    clr  r24
    sts  g_lost, r24
3:  pop  r31
    pop  r30
9:  pop  r25
    pop  r24
    out  _SFR_IO_ADDR(SREG), r24
    pop  r24
    reti
