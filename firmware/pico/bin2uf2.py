#!/usr/bin/env python3
"""Packs a raw RAM image into a UF2 for the RP2040's boot ROM.

bin2uf2.py IMAGE.bin BASE OUT.uf2 -- 256 bytes a block, each block naming
its address in RAM and the RP2040's family, as the boot ROM wants them.
"""
import struct
import sys

MAGIC0, MAGIC1, MAGIC_END = 0x0A324655, 0x9E5D5157, 0x0AB16F30
FLAG_FAMILY_ID = 0x00002000
RP2040_FAMILY = 0xE48BFF56
PAYLOAD = 256


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("bin2uf2.py: usage: bin2uf2.py IMAGE.bin BASE OUT.uf2\n")
        return 2
    data = open(sys.argv[1], "rb").read()
    base = int(sys.argv[2], 0)
    blocks = (len(data) + PAYLOAD - 1) // PAYLOAD
    out = bytearray()
    for n in range(blocks):
        chunk = data[n * PAYLOAD:(n + 1) * PAYLOAD].ljust(PAYLOAD, b"\0")
        head = struct.pack("<8I", MAGIC0, MAGIC1, FLAG_FAMILY_ID, base + n * PAYLOAD,
                           PAYLOAD, n, blocks, RP2040_FAMILY)
        out += head + chunk.ljust(476, b"\0") + struct.pack("<I", MAGIC_END)
    open(sys.argv[3], "wb").write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
