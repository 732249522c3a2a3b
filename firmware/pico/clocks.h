/* The crystal, clk_sys at 125 MHz from PLL_SYS, clk_usb at 48 MHz from
 * PLL_USB, clk_peri from clk_sys, and the timer's 1 MHz tick. */
#ifndef KX_PICO_CLOCKS_H
#define KX_PICO_CLOCKS_H

void clocksStart(void);

#endif
