/*
 * The line to Kestrix: the UART at 256000 baud or the USB CDC-ACM device,
 * one of them per build. Polled: the main loop is all there is.
 */
#ifndef KX_PICO_LINK_H
#define KX_PICO_LINK_H

#include <stdint.h>

void linkStart(void);
/* Keeps the line going (USB: enumeration, packets); called every loop. */
void linkPoll(void);
uint8_t linkCanSend(void);
void linkSend(uint8_t b);
/* True with *b set when a byte came in. */
uint8_t linkReceive(uint8_t *b);
/* Nothing more to send for now: what is held goes out (USB: a short packet). */
void linkFlush(void);

#endif
