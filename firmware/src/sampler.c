#include "sampler.h"

#include "link_config.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

/* Written by the interrupt only: g_head, g_last, g_lost (set).
 * Written by the main loop only: g_tail, g_lost (clear, with interrupts off). */
static volatile uint8_t g_ring[KX_RING_SIZE];
static volatile uint16_t g_head;
static volatile uint16_t g_tail;
static volatile uint8_t g_last; /* the pins as last read, stored or not */
static volatile uint8_t g_lost;
static volatile uint8_t g_lostSeen; /* for samplerRecover's answer */

static inline uint16_t nextIndex(uint16_t i) { return i + 1 == KX_RING_SIZE ? 0 : i + 1; }

/* Must stay short: it bounds the fastest pin change the device follows. */
ISR(PCINT1_vect)
{
    uint8_t v = PINC & KX_PIN_MASK;
    /* A pulse shorter than the interrupt's latency reads back as no change:
     * there is nothing new to store. */
    if (v == g_last)
        return;
    g_last = v;
    uint16_t h = g_head;
    uint16_t n = nextIndex(h);
    if (n == g_tail) {
        g_lost = 1;
        g_lostSeen = 1;
        return;
    }
    g_ring[h] = g_lost ? (uint8_t)(v | KX_GAP_BIT) : v;
    g_lost = 0;
    g_head = n;
}

void samplerStart(void)
{
    DDRC &= (uint8_t)~KX_PIN_MASK;
    PORTC &= (uint8_t)~KX_PIN_MASK; /* no pull-ups: the target drives the lines */
    ATOMIC_BLOCK(ATOMIC_FORCEON)
    {
        uint8_t v = PINC & KX_PIN_MASK;
        g_last = v;
        g_ring[0] = v;
        g_head = 1;
        g_tail = 0;
        PCMSK1 = (1 << PCINT8) | (1 << PCINT9) | (1 << PCINT10) | (1 << PCINT11);
        PCIFR = (1 << PCIF1);
        PCICR |= (1 << PCIE1);
    }
}

uint8_t samplerPeek(uint8_t *sample)
{
    uint16_t head;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { head = g_head; }
    uint16_t tail = g_tail;
    if (head == tail)
        return 0;
    *sample = g_ring[tail];
    return 1;
}

void samplerDrop(void)
{
    uint16_t n = nextIndex(g_tail);
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { g_tail = n; }
}

uint8_t samplerRecover(void)
{
    uint8_t seen = 0;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE)
    {
        seen = g_lostSeen;
        g_lostSeen = 0;
        if (g_lost) {
            uint16_t h = g_head;
            uint16_t n = nextIndex(h);
            if (n != g_tail) {
                uint8_t v = PINC & KX_PIN_MASK;
                g_ring[h] = (uint8_t)(v | KX_GAP_BIT);
                g_last = v;
                g_lost = 0;
                g_head = n;
            }
        }
    }
    return seen;
}
