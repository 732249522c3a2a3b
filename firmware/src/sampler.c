#include "sampler.h"

#include "link_config.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

/* Shared with the interrupt in sampler_isr.S, which is their only producer:
 * it writes g_head, g_last and sets g_lost; the main loop writes g_tail and
 * clears g_lost (with interrupts off). g_head points at the free slot. */
uint8_t g_ring[KX_RING_SIZE];
uint8_t *volatile g_head;
uint8_t *volatile g_tail;
volatile uint8_t g_last;     /* the pins as last read, stored or not */
volatile uint8_t g_lost;     /* KX_GAP_BIT while samples are being lost, else 0 */
volatile uint8_t g_lostSeen; /* for samplerRecover's answer */

#define RING_END (g_ring + KX_RING_SIZE)

static inline uint8_t *nextSlot(uint8_t *p) { return p + 1 == RING_END ? g_ring : p + 1; }

void samplerStart(void)
{
    DDRC &= (uint8_t)~KX_PIN_MASK;
    PORTC &= (uint8_t)~KX_PIN_MASK; /* no pull-ups: the target drives the lines */
    ATOMIC_BLOCK(ATOMIC_FORCEON)
    {
        uint8_t v = PINC & KX_PIN_MASK;
        g_last = v;
        g_ring[0] = v;
        g_head = g_ring + 1;
        g_tail = g_ring;
        PCMSK1 = (1 << PCINT8) | (1 << PCINT9) | (1 << PCINT10) | (1 << PCINT11);
        PCIFR = (1 << PCIF1);
        PCICR |= (1 << PCIE1);
    }
}

uint8_t samplerPeek(uint8_t *sample)
{
    uint8_t *head;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { head = g_head; }
    uint8_t *tail = g_tail;
    if (head == tail)
        return 0;
    *sample = *tail;
    return 1;
}

void samplerDrop(void)
{
    uint8_t *n = nextSlot(g_tail);
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { g_tail = n; }
}

uint8_t samplerRecover(void)
{
    if (!g_lost && !g_lostSeen)
        return 0; /* the common case, without holding the interrupt off */
    uint8_t seen = 0;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE)
    {
        seen = g_lostSeen;
        g_lostSeen = 0;
        if (g_lost) {
            uint8_t *h = g_head;
            uint8_t *n = nextSlot(h);
            if (n != g_tail) {
                uint8_t v = PINC & KX_PIN_MASK;
                *h = (uint8_t)(v | KX_GAP_BIT);
                g_last = v;
                g_lost = 0;
                g_head = n;
            }
        }
    }
    return seen;
}
