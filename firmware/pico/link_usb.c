/*
 * The link as a USB CDC-ACM device on the RP2040's own controller, polled
 * from the main loop: EP0 for control (usb_cdc.h answers the requests),
 * EP2 OUT and IN in bulk for the replies and the frames, EP1 IN for the
 * notifications cdc_acm wants to exist (nothing is ever sent on it).
 */
#include "board.h"
#include "link.h"
#include "rp2040.h"
#include "usb_cdc.h"


#define EP0_BUFFER (USB_DPRAM + 0x100u)
#define NOTIFY_BUFFER_OFFSET 0x180u
#define DATA_OUT_BUFFER_OFFSET 0x1c0u
#define DATA_IN_BUFFER_OFFSET 0x200u
#define DATA_EP 2u

static UsbCdcState g_usb;

/* EP0: what is left of an IN data stage, and the PID of its next packet. */
static const uint8_t *g_ep0Data;
static uint16_t g_ep0Left;
static uint8_t g_ep0SentFull; /* the last packet was a full one */
static uint8_t g_ep0Short;    /* the reply is shorter than the host asked */
static uint32_t g_ep0Pid;
enum Ep0Stage { kEp0Idle, kEp0DataIn, kEp0DataOut, kEp0StatusIn, kEp0StatusOut };
static uint8_t g_ep0Stage;

/* The bulk endpoints. */
static uint8_t g_tx[KX_USB_BULK_SIZE];
static uint8_t g_txLength;
static uint8_t g_txBusy;
static uint32_t g_txPid;
static uint32_t g_rxPid;
static uint8_t g_rxLength;
static uint8_t g_rxTaken;
static uint8_t g_rxArmed;
static uint8_t g_configured;

/* The controller may read a buffer control word while it is written: all
 * but AVAILABLE first, AVAILABLE a few cycles later. */
static void armBuffer(uint32_t bufferControl, uint32_t value)
{
    KX_REG(bufferControl) = value;
    __asm volatile("nop\n nop\n nop\n nop\n nop\n nop");
    KX_REG(bufferControl) = value | USB_BUF_AVAILABLE;
}

static void ep0SendNext(void)
{
    const uint16_t n = g_ep0Left < KX_USB_EP0_SIZE ? g_ep0Left : KX_USB_EP0_SIZE;
    volatile uint8_t *buffer = (volatile uint8_t *)(uintptr_t)EP0_BUFFER;
    for (uint16_t i = 0; i < n; ++i)
        buffer[i] = g_ep0Data[i];
    g_ep0Data += n;
    g_ep0Left = (uint16_t)(g_ep0Left - n);
    g_ep0SentFull = n == KX_USB_EP0_SIZE;
    armBuffer(USB_EP_IN_BUF_CTRL(0), USB_BUF_FULL | g_ep0Pid | n);
    g_ep0Pid ^= USB_BUF_DATA1;
}

static void ep0ReceiveNext(uint16_t length)
{
    armBuffer(USB_EP_OUT_BUF_CTRL(0), g_ep0Pid | length);
    g_ep0Pid ^= USB_BUF_DATA1;
}

static void ep0Stall(void)
{
    KX_REG(USB_EP_STALL_ARM) = 3u;
    KX_REG(USB_EP_IN_BUF_CTRL(0)) = USB_BUF_STALL;
    KX_REG(USB_EP_OUT_BUF_CTRL(0)) = USB_BUF_STALL;
    g_ep0Stage = kEp0Idle;
}

static void ep0StatusIn(void)
{
    g_ep0Pid = USB_BUF_DATA1;
    g_ep0Left = 0;
    g_ep0Stage = kEp0StatusIn;
    ep0SendNext();
}

static void configureDataEndpoints(void)
{
    KX_REG(USB_EP_IN_CTRL(1)) = USB_EP_ENABLE | USB_EP_INT_PER_BUFF | USB_EP_TYPE_INTERRUPT | NOTIFY_BUFFER_OFFSET;
    KX_REG(USB_EP_OUT_CTRL(DATA_EP)) = USB_EP_ENABLE | USB_EP_INT_PER_BUFF | USB_EP_TYPE_BULK | DATA_OUT_BUFFER_OFFSET;
    KX_REG(USB_EP_IN_CTRL(DATA_EP)) = USB_EP_ENABLE | USB_EP_INT_PER_BUFF | USB_EP_TYPE_BULK | DATA_IN_BUFFER_OFFSET;
    g_txPid = 0;
    g_rxPid = 0;
    g_txBusy = 0;
    g_rxLength = g_rxTaken = 0;
    g_configured = 1;
    armBuffer(USB_EP_OUT_BUF_CTRL(DATA_EP), g_rxPid | KX_USB_BULK_SIZE);
    g_rxPid ^= USB_BUF_DATA1;
    g_rxArmed = 1;
}

static void onSetup(void)
{
    uint8_t setup[8];
    const volatile uint8_t *packet = (const volatile uint8_t *)(uintptr_t)USB_DPRAM;
    for (int i = 0; i < 8; ++i)
        setup[i] = packet[i];
    KX_REG(USB_SIE_STATUS) = USB_SIE_STATUS_SETUP_REC;
    const uint16_t wLength = (uint16_t)(setup[6] | (setup[7] << 8));
    const UsbControlReply r = usbCdcSetup(&g_usb, setup);
    g_ep0Pid = USB_BUF_DATA1; /* the first packet after SETUP is DATA1 */
    switch (r.kind) {
    case kControlStall:
        ep0Stall();
        break;
    case kControlIn:
        g_ep0Data = r.data;
        g_ep0Left = r.length;
        g_ep0Short = r.length < wLength;
        g_ep0Stage = kEp0DataIn;
        ep0SendNext();
        break;
    case kControlOut:
        g_ep0Stage = kEp0DataOut;
        ep0ReceiveNext(r.length);
        break;
    case kControlStatus:
        ep0StatusIn();
        break;
    }
    if (g_usb.configured && !g_configured)
        configureDataEndpoints();
}

static void onEp0InDone(void)
{
    switch (g_ep0Stage) {
    case kEp0DataIn:
        if (g_ep0Left > 0 || (g_ep0SentFull && g_ep0Short)) {
            ep0SendNext(); /* the rest, or the zero-length end of a short reply */
            if (g_ep0Left == 0 && !g_ep0SentFull)
                g_ep0Short = 0;
            return;
        }
        g_ep0Stage = kEp0StatusOut;
        g_ep0Pid = USB_BUF_DATA1;
        ep0ReceiveNext(0);
        return;
    case kEp0StatusIn:
        if (g_usb.addressPending) {
            KX_REG(USB_ADDR_ENDP) = g_usb.address;
            g_usb.addressPending = 0;
        }
        g_ep0Stage = kEp0Idle;
        return;
    default:
        return;
    }
}

static void onEp0OutDone(void)
{
    if (g_ep0Stage == kEp0DataOut) {
        const uint16_t length = (uint16_t)(KX_REG(USB_EP_OUT_BUF_CTRL(0)) & USB_BUF_LEN_MASK);
        uint8_t data[KX_USB_EP0_SIZE];
        const volatile uint8_t *buffer = (const volatile uint8_t *)(uintptr_t)EP0_BUFFER;
        for (uint16_t i = 0; i < length && i < sizeof data; ++i)
            data[i] = buffer[i];
        if (usbCdcOutData(&g_usb, data, length))
            ep0StatusIn();
        else
            ep0Stall();
        return;
    }
    g_ep0Stage = kEp0Idle; /* the host's status of an IN request */
}

static void sendPacket(void)
{
    volatile uint8_t *buffer = (volatile uint8_t *)(uintptr_t)(USB_DPRAM + DATA_IN_BUFFER_OFFSET);
    for (uint8_t i = 0; i < g_txLength; ++i)
        buffer[i] = g_tx[i];
    armBuffer(USB_EP_IN_BUF_CTRL(DATA_EP), USB_BUF_FULL | g_txPid | g_txLength);
    g_txPid ^= USB_BUF_DATA1;
    g_txLength = 0;
    g_txBusy = 1;
}

static void onBusReset(void)
{
    KX_REG(USB_SIE_STATUS) = USB_SIE_STATUS_BUS_RESET;
    KX_REG(USB_ADDR_ENDP) = 0;
    usbCdcBusReset(&g_usb);
    g_configured = 0;
    g_txBusy = 0;
    g_txLength = 0;
    g_rxLength = g_rxTaken = 0;
    g_rxArmed = 0;
    g_ep0Stage = kEp0Idle;
}

void linkStart(void)
{
    KX_SET(RESETS_RESET) = RESET_USBCTRL;
    KX_CLR(RESETS_RESET) = RESET_USBCTRL;
    while (!(KX_REG(RESETS_DONE) & RESET_USBCTRL)) {
    }
    volatile uint32_t *dpram = (volatile uint32_t *)(uintptr_t)USB_DPRAM;
    for (uint32_t i = 0; i < 4096u / 4u; ++i)
        dpram[i] = 0;
    usbCdcInit(&g_usb);
    KX_REG(USB_MUXING) = USB_MUXING_TO_PHY | USB_MUXING_SOFTCON;
    /* No VBUS pin on the Pico's USB: powered by the bus, the bus is there. */
    KX_REG(USB_PWR) = USB_PWR_VBUS_DETECT | USB_PWR_VBUS_OVERRIDE_EN;
    KX_REG(USB_MAIN_CTRL) = USB_MAIN_CTRL_EN;
    KX_REG(USB_SIE_CTRL) = USB_SIE_EP0_INT_1BUF | USB_SIE_PULLUP_EN;
}

void linkPoll(void)
{
    const uint32_t intr = KX_REG(USB_INTR);
    if (intr & USB_INTR_BUS_RESET)
        onBusReset();
    if (intr & USB_INTR_SETUP_REQ)
        onSetup();
    if (!(intr & USB_INTR_BUFF_STATUS))
        return;
    const uint32_t done = KX_REG(USB_BUFF_STATUS);
    KX_REG(USB_BUFF_STATUS) = done;
    if (done & (1u << 0))
        onEp0InDone();
    if (done & (1u << 1))
        onEp0OutDone();
    if (done & (1u << (2 * DATA_EP))) {
        g_txBusy = 0;
        if (g_txLength == KX_USB_BULK_SIZE)
            sendPacket();
    }
    if (done & (1u << (2 * DATA_EP + 1))) {
        g_rxLength = (uint8_t)(KX_REG(USB_EP_OUT_BUF_CTRL(DATA_EP)) & USB_BUF_LEN_MASK);
        g_rxTaken = 0;
        g_rxArmed = 0;
    }
}

uint8_t linkCanSend(void) { return g_configured && g_txLength < KX_USB_BULK_SIZE; }

void linkSend(uint8_t b)
{
    g_tx[g_txLength++] = b;
    if (g_txLength == KX_USB_BULK_SIZE && !g_txBusy)
        sendPacket();
}

uint8_t linkReceive(uint8_t *b)
{
    if (g_rxTaken < g_rxLength) {
        *b = ((const volatile uint8_t *)(uintptr_t)(USB_DPRAM + DATA_OUT_BUFFER_OFFSET))[g_rxTaken++];
        return 1;
    }
    if (g_configured && !g_rxArmed) {
        g_rxLength = g_rxTaken = 0;
        armBuffer(USB_EP_OUT_BUF_CTRL(DATA_EP), g_rxPid | KX_USB_BULK_SIZE);
        g_rxPid ^= USB_BUF_DATA1;
        g_rxArmed = 1;
    }
    return 0;
}

void linkFlush(void)
{
    if (g_configured && !g_txBusy && g_txLength > 0)
        sendPacket();
}
