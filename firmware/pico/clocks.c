/*
 * Brings the chip from its start-up clock to the crystal and the two PLLs, then releases the
 * peripherals the firmware uses. The order matters: each source must be running before a clock is
 * switched to it, and each wait loops until the hardware confirms, without a timeout.
 */
#include "clocks.h"

#include "rp2040.h"

static void pllStart(uint32_t pll, uint32_t resetBit, uint32_t fbdiv, uint32_t post1, uint32_t post2)
{
    KX_SET(RESETS_RESET) = resetBit;
    KX_CLR(RESETS_RESET) = resetBit;
    while (!(KX_REG(RESETS_DONE) & resetBit)) {
    }
    KX_REG(pll + PLL_CS) = 1u; /* reference divider 1: 12 MHz in */
    KX_REG(pll + PLL_FBDIV) = fbdiv;
    KX_CLR(pll + PLL_PWR) = PLL_PWR_PD | PLL_PWR_VCOPD;
    while (!(KX_REG(pll + PLL_CS) & PLL_LOCK)) {
    }
    /* The post dividers are set and powered only after lock, so no output appears while the
       frequency is still settling. */
    KX_REG(pll + PLL_PRIM) = (post1 << 16) | (post2 << 12);
    KX_CLR(pll + PLL_PWR) = PLL_PWR_POSTDIVPD;
}

void clocksStart(void)
{
    KX_REG(XOSC_CTRL) = 0xaa0u; /* 1-15 MHz */
    KX_REG(XOSC_STARTUP) = 47u; /* about 1 ms at 12 MHz */
    KX_SET(XOSC_CTRL) = 0xfabu << 12;
    while (!(KX_REG(XOSC_STATUS) & XOSC_STABLE)) {
    }
    /* clk_sys on clk_ref while the PLL starts, clk_ref on the crystal. */
    KX_CLR(CLK_SYS_CTRL) = 1u;
    while (!(KX_REG(CLK_SYS_SELECTED) & 1u)) {
    }
    KX_REG(CLK_REF_CTRL) = 2u;
    while (!(KX_REG(CLK_REF_SELECTED) & (1u << 2))) {
    }
    pllStart(PLL_SYS, RESET_PLL_SYS, 125u, 6u, 2u); /* 1500 MHz / 12 */
    pllStart(PLL_USB, RESET_PLL_USB, 100u, 5u, 5u); /* 1200 MHz / 25 */
    /* The divider's whole part starts at bit 8, so this divides by one. */
    KX_REG(CLK_SYS_DIV) = 1u << 8;
    /* The auxiliary source is chosen while clk_sys still runs from clk_ref, because that selector
       can glitch when changed in use. */
    KX_REG(CLK_SYS_CTRL) = 0u << 5; /* aux: PLL_SYS */
    KX_SET(CLK_SYS_CTRL) = 1u;
    while (!(KX_REG(CLK_SYS_SELECTED) & (1u << 1))) {
    }
    KX_REG(CLK_PERI_CTRL) = CLK_ENABLE | (0u << 5); /* clk_sys */
    KX_REG(CLK_USB_DIV) = 1u << 8;
    KX_REG(CLK_USB_CTRL) = CLK_ENABLE | (0u << 5); /* PLL_USB */
    KX_REG(WATCHDOG_TICK) = (1u << 9) | 12u; /* 1 MHz from 12 MHz */
    KX_CLR(RESETS_RESET) = RESET_TIMER | RESET_IO_BANK0 | RESET_PADS_BANK0 | RESET_PIO0 | RESET_DMA;
    while ((KX_REG(RESETS_DONE) & (RESET_TIMER | RESET_IO_BANK0 | RESET_PADS_BANK0 | RESET_PIO0 | RESET_DMA)) !=
           (RESET_TIMER | RESET_IO_BANK0 | RESET_PADS_BANK0 | RESET_PIO0 | RESET_DMA)) {
    }
}
