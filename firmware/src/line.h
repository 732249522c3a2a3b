/*
 * The UART at the build's rate, 8N1, polled, and timer 1 as the clock of the
 * time-outs. Nothing here uses an interrupt, so the pin-change interrupt is
 * never held up behind one.
 */
#ifndef KX_LINE_H
#define KX_LINE_H

#include "link_config.h"

#include <avr/io.h>
#include <stdint.h>

static inline void lineStart(void)
{
    /* U2X0 before the divider: the emulator derives the rate when UBRR0 is
     * written (the chip itself does not mind the order). */
    UCSR0A = (1 << U2X0);
    UBRR0 = (uint16_t)KX_UBRR_FOR(KX_BAUD);
    UCSR0C = (1 << UCSZ01) | (1 << UCSZ00);
    UCSR0B = (1 << RXEN0) | (1 << TXEN0);
    TCCR1A = 0;
    TCCR1B = (1 << CS11) | (1 << CS10); /* F_CPU / 64, free running */
}

static inline uint16_t lineNow(void) { return TCNT1; }

static inline uint8_t lineCanSend(void) { return UCSR0A & (1 << UDRE0); }
static inline void lineSend(uint8_t b) { UDR0 = b; }

/* True with *b set when a byte came in. */
static inline uint8_t lineReceive(uint8_t *b)
{
    if (!(UCSR0A & (1 << RXC0)))
        return 0;
    *b = UDR0;
    return 1;
}

#endif
