#!/usr/bin/env python3
"""Renders lantern.svg into res/Fetchwright.ico with ImageMagick (Debian package imagemagick).

  python3 res/icon/make_icon.py [--svg lantern.svg] [--output ../Fetchwright.ico]

Seven sizes. 256, 128 and 64 pixels are stored as PNG, which Windows reads since Vista and
which takes a tenth of the room of a bitmap; Windows XP never shows an icon larger than 48
pixels, so 48, 32, 24 and 16 are 32-bit bitmaps with an AND mask, which every version reads.
"""

import argparse
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
PNG_SIZES = (256, 128, 64)
BITMAP_SIZES = (48, 32, 24, 16)


def render(svg: str, size: int, image_format: str) -> bytes:
    return subprocess.run(
        ["convert", "-background", "none", svg, "-resize", f"{size}x{size}", "-depth", "8",
         "-define", "png:compression-level=9", f"{image_format}:-"],
        check=True, stdout=subprocess.PIPE).stdout


def bitmap_entry(rgba: bytes, size: int) -> bytes:
    """A BITMAPINFOHEADER, the pixels bottom-up in BGRA and the AND mask (1 = transparent), whose
    rows are padded to 32 bits; the header's height counts both."""
    mask_stride = (size + 31) // 32 * 4
    rows = [rgba[y * size * 4:(y + 1) * size * 4] for y in range(size)]
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        for x in range(size):
            red, green, blue, alpha = row[x * 4:x * 4 + 4]
            pixels += bytes((blue, green, red, alpha))
        bits = bytearray(mask_stride)
        for x in range(size):
            if row[x * 4 + 3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--svg", default=os.path.join(HERE, "lantern.svg"))
    parser.add_argument("--output", default=os.path.join(HERE, "..", "Fetchwright.ico"))
    args = parser.parse_args()

    images = [(size, render(args.svg, size, "png32")) for size in PNG_SIZES]
    images += [(size, bitmap_entry(render(args.svg, size, "rgba"), size)) for size in BITMAP_SIZES]

    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, data in images:
        side = size if size < 256 else 0   # 0 means 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(args.output, "wb") as stream:
        stream.write(directory + entries + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()
