#!/usr/bin/env python3
"""Writes a 32 by 32 icon whose colour pixels carry no alpha (all 0): the
left half is masked out (transparent), the right half is opaque red."""
import struct
import sys

SIZE = 32
colour = bytearray()
mask = bytearray()
for _row in range(SIZE):  # bottom-up; every row is the same
    colour += bytes([0, 0, 255, 0]) * SIZE  # blue, green, red, alpha 0
    bits = 0
    for x in range(SIZE):
        if x < SIZE // 2:
            bits |= 1 << (SIZE - 1 - x)
    mask += struct.pack(">I", bits)  # 32 pixels, one 32-bit row

header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
image = header + colour + mask
directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 22)
with open(sys.argv[1], "wb") as out:
    out.write(directory + image)
