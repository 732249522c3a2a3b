/*
 * The four JTAG pins, sampled at every change into a ring in RAM.
 *
 * PC0..PC3 (Arduino A0..A3) are TMS, TDO, TDI and TCK, so PINC & 0x0F is the
 * capture's own bit layout. The pin-change interrupt is the only producer;
 * the main loop is the only consumer.
 */
#ifndef KX_SAMPLER_H
#define KX_SAMPLER_H

#include "../../src/core/sample_bits.h"

#define KX_PIN_MASK KX_SAMPLE_LEVELS
/* "Samples were lost before this one." */
#define KX_GAP_BIT KX_SAMPLE_GAP

#ifndef __ASSEMBLER__
#include <stdint.h>

/* Takes the first sample and starts the pin-change interrupt. */
void samplerStart(void);

/* True when a sample waits; *sample gets the oldest without taking it. */
uint8_t samplerPeek(uint8_t *sample);
/* Takes the oldest sample (after a peek that found one). */
void samplerDrop(void);

/* After the ring ran full: once there is room again, the pins' present state
 * goes in with the gap bit, so the capture ends on the true state even when
 * the pins stop changing. True when samples were lost since the last call. */
uint8_t samplerRecover(void);

#endif
#endif
