/* The link on UART0 (GP0 TX, GP1 RX), 8N1 at 256000 baud from clk_peri. */
#include "board.h"
#include "link.h"
#include "rp2040.h"

/* Divider in 1/64ths: 125 MHz / (16 * 256000) = 30.52 -> 30 + 33/64, 0.01 % off. */
#define KX_UART_DIV64 ((8u * KX_SYS_HZ / KX_UART_BAUD + 1u) / 2u)

void linkStart(void)
{
    KX_CLR(RESETS_RESET) = RESET_UART0;
    while (!(KX_REG(RESETS_DONE) & RESET_UART0)) {
    }
    KX_REG(UART0_IBRD) = KX_UART_DIV64 >> 6;
    KX_REG(UART0_FBRD) = KX_UART_DIV64 & 63u;
    KX_REG(UART0_LCR_H) = (3u << 5) | (1u << 4); /* 8 bits, FIFOs on */
    KX_REG(UART0_CR) = (1u << 9) | (1u << 8) | 1u;
    KX_REG(PADS_GPIO(KX_PIN_UART_RX)) = PAD_IE | PAD_PUE | PAD_SCHMITT;
    KX_REG(IO_GPIO_CTRL(KX_PIN_UART_TX)) = FUNC_UART;
    KX_REG(IO_GPIO_CTRL(KX_PIN_UART_RX)) = FUNC_UART;
}

void linkPoll(void) {}

uint8_t linkCanSend(void) { return !(KX_REG(UART0_FR) & UART_FR_TXFF); }

void linkSend(uint8_t b) { KX_REG(UART0_DR) = b; }

uint8_t linkReceive(uint8_t *b)
{
    if (KX_REG(UART0_FR) & UART_FR_RXFE)
        return 0;
    *b = (uint8_t)KX_REG(UART0_DR);
    return 1;
}

void linkFlush(void) {}
