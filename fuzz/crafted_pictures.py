#!/usr/bin/python3
"""Writes the crafted pictures that the picture fuzz targets replay with their kept crashes
(fuzz/crashes/<target>/crafted-*): headers that promise far more pixels than their few bytes
can honestly hold. Each must be refused before decoding, or decode within the targets' limits.
Run it from anywhere; it rewrites the files in place and prints their names and sizes."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Bits:
    """A little-endian bit writer, as GIF's LZW codes and WebP's lossless stream are packed."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, width):
        self.acc |= value << self.n
        self.n += width
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def done(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def webp_lossless_one_colour(width, height, argb=0xFF336699):
    """A lossless WebP whose five prefix codes each hold one symbol: every pixel costs no bits,
    so any size up to 16384 x 16384 fits in 30 bytes."""
    b = Bits()
    b.put(0x2F, 8)  # signature
    b.put(width - 1, 14)
    b.put(height - 1, 14)
    b.put(0, 1)  # no alpha
    b.put(0, 3)  # version
    b.put(0, 1)  # no transform
    b.put(0, 1)  # no colour cache
    b.put(0, 1)  # no meta prefix codes
    green, red, blue, alpha = (argb >> 8) & 0xFF, (argb >> 16) & 0xFF, argb & 0xFF, argb >> 24
    for symbol in (green, red, blue, alpha):
        b.put(1, 1)  # simple code
        b.put(0, 1)  # one symbol
        b.put(1, 1)  # of eight bits
        b.put(symbol, 8)
    b.put(1, 1)  # distance: simple code, one symbol of one bit
    b.put(0, 1)
    b.put(0, 1)
    b.put(0, 1)
    data = b.done()
    if len(data) % 2:
        data += b"\0"
    chunk = b"VP8L" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


def lzw_one_colour(pixels, min_size=2):
    """LZW codes that paint `pixels` pixels of colour 0 with as few bytes as the format allows:
    each code names the longest run known so far (or the one it is about to add), so runs grow
    by one pixel a code until the table is full, then the longest is repeated."""
    clear = 1 << min_size
    lengths = {0: 1}
    next_code, width = clear + 2, min_size + 1
    b = Bits()
    b.put(clear, width)
    b.put(0, width)
    painted, prev = 1, 1
    while painted < pixels:
        left = pixels - painted
        if next_code < 4096 and prev + 1 <= left:
            code, run = next_code, prev + 1
        else:
            code, run = max(((c, n) for c, n in lengths.items() if n <= left), key=lambda e: e[1])
        b.put(code, width)
        if next_code < 4096:
            lengths[next_code] = prev + 1
            next_code += 1
            if next_code == 1 << width and width < 12:
                width += 1
        painted += run
        prev = run
    b.put(clear + 1, width)  # end of information
    return bytes([min_size]) + sub_blocks(b.done())


def sub_blocks(data):
    out = bytearray()
    for at in range(0, len(data), 255):
        part = data[at:at + 255]
        out.append(len(part))
        out += part
    return bytes(out) + b"\0"


def gif(screen, frame, image_data, colours=True):
    """A GIF89a of one frame: screen (w, h), frame (left, top, w, h), its image data (code size
    and sub-blocks), with a global table of two colours or none."""
    out = b"GIF89a" + struct.pack("<HH", *screen)
    out += bytes([0x80 if colours else 0, 0, 0])
    if colours:
        out += bytes([0x33, 0x66, 0x99, 0xFF, 0xFF, 0xFF])
    out += b"," + struct.pack("<HHHH", *frame) + b"\0"
    return out + image_data + b";"


def zero_data(count, min_size=2):
    """`count` bytes of LZW data that are all zero: one pixel a code, the rest left unpainted."""
    return bytes([min_size]) + sub_blocks(bytes(count))


CASES = {
    # 16383 x 10900 of one colour: the decoder holds 1.4 GB at the program's limit.
    "picture_load/crafted-webp-lossless-16383x10900":
        webp_lossless_one_colour(16383, 10900),
    # 2730 x 65521 with 43,716 zero bytes of data, as many as a bound of 4096 pixels a byte
    # asks for; decoded, its 4-byte canvas and the copy of it held 1.26 GB.
    "picture_load/crafted-gif-2730x65521-zero-data":
        gif((2730, 65521), (0, 0, 2730, 65521), zero_data(43716)),
    # A 2000 x 1 frame at row 30000 of a 1 x 1 screen: a 2000 x 30001 picture from 26 bytes.
    "picture_load/crafted-gif-frame-at-row-30000":
        gif((1, 1), (0, 30000, 2000, 1), bytes([2, 0]), colours=False),
    # The same frame with data that paints all of it.
    "picture_load/crafted-gif-painted-frame-at-row-30000":
        gif((1, 1), (0, 30000, 2000, 1), lzw_one_colour(2000)),
    # 5 x 65521 (a prime height): well within the fuzz limit, but the decoder hands it out a row
    # at a time.
    "picture_decode/crafted-gif-5x65521-zero-data":
        gif((5, 65521), (0, 0, 5, 65521), zero_data(110)),
    "picture_decode/crafted-gif-5x65521-painted":
        gif((5, 65521), (0, 0, 5, 65521), lzw_one_colour(5 * 65521)),
}


def main():
    for name, data in CASES.items():
        path = os.path.join(HERE, "crashes", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
