#include "sampler.h"

#include "board.h"
#include "pio_programs.h"
#include "rp2040.h"

extern uint8_t __kx_ring[KX_RING_BYTES];

/* The control channel writes this to channel 0's write address (and starts
 * it) whenever channel 0 has filled the ring. */
static uint32_t g_ringStart;

/* Samples written by the DMA, counted as whole rings (g_laps) and the place
 * in the present one; the processor sees each lap because it looks at least
 * once per ring. */
static uint64_t g_laps;
static uint32_t g_lastPlace;
static uint64_t g_taken;
static uint32_t g_takeIndex;
static uint8_t g_markNext;
static uint8_t g_lost;

/* A sample is safe to read while the DMA is this far behind it: reading and
 * checking take a few cycles, the PIO needs at least six a sample. */
#define KX_RING_SLACK 256u

static void pioLoad(const PioProgram *p)
{
    for (uint32_t i = 0; i < p->length; ++i)
        KX_REG(PIO0_INSTR_MEM(i)) = p->code[i];
    KX_REG(PIO0_SM0_CLKDIV) = 1u << 16; /* one PIO clock per system clock */
    KX_REG(PIO0_SM0_EXECCTRL) = ((uint32_t)p->wrapTop << 12) | ((uint32_t)p->wrapBottom << 7);
    /* ISR shifts left, so "in pins, 4" into an empty ISR is the sample. */
    KX_REG(PIO0_SM0_SHIFTCTRL) = 0u;
    KX_REG(PIO0_SM0_PINCTRL) = KX_PIN_TMS << 15; /* IN_BASE */
    KX_REG(PIO0_SM0_INSTR) = KX_PIO_MOV_X_NOT_NULL;
    KX_REG(PIO0_SM0_INSTR) = 0x0000u | p->start; /* jmp start */
}

static void dmaStart(void)
{
    g_ringStart = (uint32_t)(uintptr_t)__kx_ring;
    KX_REG(DMA_CH(1) + DMA_READ_ADDR) = (uint32_t)(uintptr_t)&g_ringStart;
    KX_REG(DMA_CH(1) + DMA_WRITE_ADDR) = DMA_CH(0) + DMA_AL2_WRITE_ADDR_TRIG;
    KX_REG(DMA_CH(1) + DMA_TRANS_COUNT) = 1;
    KX_REG(DMA_CH(1) + DMA_AL1_CTRL) =
        DMA_EN | DMA_SIZE_WORD | DMA_TREQ_PERMANENT | DMA_CHAIN_TO(1) | DMA_IRQ_QUIET;

    KX_REG(DMA_CH(0) + DMA_READ_ADDR) = PIO0_RXF0;
    KX_REG(DMA_CH(0) + DMA_WRITE_ADDR) = g_ringStart;
    KX_REG(DMA_CH(0) + DMA_TRANS_COUNT) = KX_RING_BYTES;
    /* Bytes: the sample is the low byte of the FIFO's word. */
    KX_REG(DMA_CH(0) + DMA_CTRL_TRIG) =
        DMA_EN | DMA_INCR_WRITE | DMA_TREQ(DREQ_PIO0_RX0) | DMA_CHAIN_TO(1) | DMA_IRQ_QUIET;
}

void samplerStart(SampleMode mode)
{
    for (uint32_t pin = KX_PIN_TMS; pin < KX_PIN_TMS + 4u; ++pin) {
        KX_REG(PADS_GPIO(pin)) = PAD_IE | PAD_SCHMITT; /* no pull: the target drives */
        KX_REG(IO_GPIO_CTRL(pin)) = FUNC_PIO0;
    }
    pioLoad(mode == kSampleTckEdges ? &kPioTckEdges : &kPioEveryChange);
    dmaStart();
    KX_REG(PIO0_CTRL) = 1u; /* SM0 on */
}

/* Samples the DMA has written since the start. */
static uint64_t samplesWritten(void)
{
    uint32_t place = KX_REG(DMA_CH(0) + DMA_WRITE_ADDR) - g_ringStart;
    if (place < g_lastPlace)
        ++g_laps;
    g_lastPlace = place;
    return g_laps * KX_RING_BYTES + place;
}

/* The ring ran over: go on from the oldest sample that is still whole,
 * with room for the DMA to go on writing meanwhile. */
static void skipLost(uint64_t written)
{
    const uint32_t keep = KX_RING_BYTES - 2u * KX_RING_SLACK;
    g_taken = written - keep;
    uint32_t place = g_lastPlace % KX_RING_BYTES;
    g_takeIndex = place >= keep ? place - keep : place + KX_RING_BYTES - keep;
    g_markNext = 1;
    g_lost = 1;
    ++g_status.overflows;
}

uint8_t samplerTake(uint8_t *sample)
{
    uint64_t written = samplesWritten();
    if (written == g_taken)
        return 0;
    if (written - g_taken > KX_RING_BYTES - KX_RING_SLACK)
        skipLost(written);
    uint8_t s = __kx_ring[g_takeIndex];
    /* Read first, then make sure the DMA had not come round to it. */
    written = samplesWritten();
    if (written - g_taken > KX_RING_BYTES - KX_RING_SLACK) {
        skipLost(written);
        s = __kx_ring[g_takeIndex];
    }
    if (++g_takeIndex == KX_RING_BYTES)
        g_takeIndex = 0;
    ++g_taken;
    s &= 0x0Fu;
    if (g_markNext) {
        s |= KX_GAP_BIT;
        g_markNext = 0;
    }
    *sample = s;
    return 1;
}

uint8_t samplerLostSome(void)
{
    uint8_t lost = g_lost;
    g_lost = 0;
    return lost;
}

uint8_t samplerEmpty(void) { return samplesWritten() == g_taken; }
