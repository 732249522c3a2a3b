/*
 * Finds Kestrix's replies, 0xAC 0x00 (accepted) and 0xED 0x00 (rejected), in
 * the received bytes; everything else is skipped until the next one.
 */
#ifndef KX_REPLY_H
#define KX_REPLY_H

#include <stdint.h>

enum { kReplyNone = 0, kReplyAccept = 1, kReplyReject = 2 };

typedef struct {
    uint8_t first; /* 0xAC or 0xED when that was the last byte, else 0 */
} ReplyHunter;

static inline uint8_t replyFeed(ReplyHunter *h, uint8_t b)
{
    if (h->first && b == 0x00) {
        uint8_t r = h->first == 0xAC ? kReplyAccept : kReplyReject;
        h->first = 0;
        return r;
    }
    h->first = (b == 0xAC || b == 0xED) ? b : 0;
    return kReplyNone;
}

#endif
