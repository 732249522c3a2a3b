/*
 * The four pins sampled by PIO0's state machine 0 into its RX FIFO, and DMA
 * channel 0 moving every sample into a ring in RAM; channel 1 sends channel
 * 0 back to the ring's start each time it reaches the end, so the ring
 * never stops and the processor never has to be in time for it.
 */
#ifndef KX_PICO_SAMPLER_H
#define KX_PICO_SAMPLER_H

#include <stdint.h>

typedef enum { kSampleEveryChange = 0, kSampleTckEdges = 1 } SampleMode;

void samplerStart(SampleMode mode);

/* True with *sample set to the oldest sample not yet taken. When the ring
 * ran over since the last take, the oldest samples are gone: *sample is the
 * oldest one still whole and carries the gap bit. */
uint8_t samplerTake(uint8_t *sample);
/* True once after each time the ring ran over. */
uint8_t samplerLostSome(void);
uint8_t samplerEmpty(void);

#endif
