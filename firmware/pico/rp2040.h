/*
 * The few RP2040 registers the sniffer touches, by address (RP2040
 * datasheet). Each block also answers at +0x2000 (set bits) and +0x3000
 * (clear bits).
 */
#ifndef KX_RP2040_H
#define KX_RP2040_H

#include <stdint.h>

/* The volatile access makes each use a real 32-bit load or store that the compiler may not drop or
   merge, which polling loops and FIFO reads depend on. */
#define KX_REG(addr) (*(volatile uint32_t *)(uintptr_t)(addr))
/* One store changes only the bits written as 1, so no read-modify-write is needed. The SIO block
   has no such aliases; it has set and clear registers of its own. */
#define KX_SET(addr) KX_REG((addr) + 0x2000u)
#define KX_CLR(addr) KX_REG((addr) + 0x3000u)

/* Resets */
#define RESETS_RESET 0x4000c000u
/* A block's bit reads 1 here once it is out of reset. Wait for that after clearing the same bit in
   RESETS_RESET, before touching the block's registers. */
#define RESETS_DONE 0x4000c008u
#define RESET_DMA (1u << 2)
#define RESET_IO_BANK0 (1u << 5)
#define RESET_PADS_BANK0 (1u << 8)
#define RESET_PIO0 (1u << 10)
#define RESET_PLL_SYS (1u << 12)
#define RESET_PLL_USB (1u << 13)
#define RESET_TIMER (1u << 21)
#define RESET_UART0 (1u << 22)
#define RESET_USBCTRL (1u << 24)

/* Crystal oscillator */
#define XOSC_CTRL 0x40024000u
#define XOSC_STATUS 0x40024004u
#define XOSC_STARTUP 0x4002400cu
#define XOSC_STABLE (1u << 31)

/* Clock generators */
#define CLK_REF_CTRL 0x40008030u
/* One-hot: bit n is set while source n drives the clock. A switch takes time, so poll this before
   stopping the old source. */
#define CLK_REF_SELECTED 0x40008038u
#define CLK_SYS_CTRL 0x4000803cu
#define CLK_SYS_DIV 0x40008040u
#define CLK_SYS_SELECTED 0x40008044u
#define CLK_PERI_CTRL 0x40008048u
#define CLK_USB_CTRL 0x40008054u
#define CLK_USB_DIV 0x40008058u
#define CLK_ENABLE (1u << 11)

/* PLLs */
#define PLL_SYS 0x40028000u
#define PLL_USB 0x4002c000u
#define PLL_CS 0x0u
#define PLL_PWR 0x4u
#define PLL_FBDIV 0x8u
#define PLL_PRIM 0xcu
#define PLL_LOCK (1u << 31)
/* The PLL_PWR bits switch parts off when set, so powering up means clearing them; the
   post-dividers come last, after PLL_LOCK. */
#define PLL_PWR_PD (1u << 0)
#define PLL_PWR_POSTDIVPD (1u << 3)
#define PLL_PWR_VCOPD (1u << 5)

/* Watchdog tick (the timer's 1 MHz) and the microsecond timer */
#define WATCHDOG_TICK 0x4005802cu
/* The low 32 bits wrap after about 71 minutes, so times are compared by unsigned subtraction: 5 -
   0xfffffffb is still 10. */
#define TIMER_RAWL 0x40054028u

/* GPIO function select, pads, and the single-cycle I/O block */
#define IO_GPIO_CTRL(n) (0x40014004u + 8u * (n))
#define FUNC_UART 2u
#define FUNC_SIO 5u
#define FUNC_PIO0 6u
#define PADS_GPIO(n) (0x4001c004u + 4u * (n))
#define PAD_IE (1u << 6)
#define PAD_PUE (1u << 3)
#define PAD_PDE (1u << 2)
#define PAD_SCHMITT (1u << 1)
#define SIO_GPIO_IN 0xd0000004u
#define SIO_GPIO_OUT_SET 0xd0000014u
#define SIO_GPIO_OUT_CLR 0xd0000018u
#define SIO_GPIO_OE_SET 0xd0000024u

/* UART0 */
#define UART0_DR 0x40034000u
#define UART0_FR 0x40034018u
#define UART0_IBRD 0x40034024u
#define UART0_FBRD 0x40034028u
/* Write this after UART0_IBRD and UART0_FBRD: the UART takes over a new divisor only on a write
   here. */
#define UART0_LCR_H 0x4003402cu
#define UART0_CR 0x40034030u
#define UART_FR_TXFF (1u << 5)
#define UART_FR_RXFE (1u << 4)

/* PIO0, state machine 0 */
#define PIO0_CTRL 0x50200000u
#define PIO0_FSTAT 0x50200004u
#define PIO0_RXF0 0x50200020u
#define PIO0_INSTR_MEM(n) (0x50200048u + 4u * (n))
#define PIO0_SM0_CLKDIV 0x502000c8u
#define PIO0_SM0_EXECCTRL 0x502000ccu
#define PIO0_SM0_SHIFTCTRL 0x502000d0u
/* An instruction written here runs at once, even with the state machine disabled; pioLoad presets
   X and the start address this way. */
#define PIO0_SM0_INSTR 0x502000d8u
#define PIO0_SM0_PINCTRL 0x502000dcu
#define DREQ_PIO0_RX0 4u

/* DMA channels 0 and 1 */
#define DMA_CH(n) (0x50000000u + 0x40u * (n))
#define DMA_READ_ADDR 0x00u
#define DMA_WRITE_ADDR 0x04u
#define DMA_TRANS_COUNT 0x08u
#define DMA_CTRL_TRIG 0x0cu
#define DMA_AL1_CTRL 0x10u
/* Writing the address here also starts the channel with its count reloaded, so channel 1 needs to
   copy just one word to restart channel 0. */
#define DMA_AL2_WRITE_ADDR_TRIG 0x2cu
#define DMA_BUSY (1u << 24)
#define DMA_IRQ_QUIET (1u << 21)
#define DMA_TREQ(n) ((uint32_t)(n) << 15)
#define DMA_TREQ_PERMANENT DMA_TREQ(0x3f)
/* A channel chained to itself does not chain at all, which is how channel 1 stops after its one
   word. */
#define DMA_CHAIN_TO(n) ((uint32_t)(n) << 11)
#define DMA_INCR_WRITE (1u << 5)
#define DMA_SIZE_WORD (2u << 2)
#define DMA_EN (1u << 0)

/* USB controller and its dual-port RAM */
#define USB_DPRAM 0x50100000u
#define USB_ADDR_ENDP 0x50110000u
#define USB_MAIN_CTRL 0x50110040u
#define USB_SIE_CTRL 0x5011004cu
#define USB_SIE_STATUS 0x50110050u
#define USB_BUFF_STATUS 0x50110058u
#define USB_EP_STALL_ARM 0x50110068u
#define USB_MUXING 0x50110074u
#define USB_PWR 0x50110078u
#define USB_INTR 0x5011008cu
#define USB_MAIN_CTRL_EN (1u << 0)
#define USB_SIE_EP0_INT_1BUF (1u << 29)
#define USB_SIE_PULLUP_EN (1u << 16)
#define USB_SIE_STATUS_BUS_RESET (1u << 19)
#define USB_SIE_STATUS_SETUP_REC (1u << 17)
#define USB_MUXING_TO_PHY (1u << 0)
#define USB_MUXING_SOFTCON (1u << 3)
#define USB_PWR_VBUS_DETECT (1u << 3)
#define USB_PWR_VBUS_OVERRIDE_EN (1u << 2)
#define USB_INTR_SETUP_REQ (1u << 16)
#define USB_INTR_BUS_RESET (1u << 12)
#define USB_INTR_BUFF_STATUS (1u << 4)
/* In the DPRAM: endpoint n's control (n >= 1) and buffer control words. */
#define USB_EP_IN_CTRL(n) (USB_DPRAM + 8u * (n))
/* With n = 0 these would fall in the DPRAM's first 8 bytes, where the controller stores the SETUP
   packet. */
#define USB_EP_OUT_CTRL(n) (USB_DPRAM + 8u * (n) + 4u)
#define USB_EP_IN_BUF_CTRL(n) (USB_DPRAM + 0x80u + 8u * (n))
#define USB_EP_OUT_BUF_CTRL(n) (USB_DPRAM + 0x84u + 8u * (n))
#define USB_EP_ENABLE (1u << 31)
#define USB_EP_INT_PER_BUFF (1u << 29)
#define USB_EP_TYPE_BULK (2u << 26)
#define USB_EP_TYPE_INTERRUPT (3u << 26)
#define USB_BUF_FULL (1u << 15)
#define USB_BUF_DATA1 (1u << 13)
#define USB_BUF_STALL (1u << 11)
/* Gives the buffer to the controller, so its data, length and DATA0/DATA1 choice must be in place
   first. */
#define USB_BUF_AVAILABLE (1u << 10)
#define USB_BUF_LEN_MASK 0x3ffu

#endif
