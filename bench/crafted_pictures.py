#!/usr/bin/python3
"""Writes the crafted pictures of bench/pictures.sh into the folder given: small files that
declare huge pictures or ask for much work, one or more per format the program reads, each at
most 10 MB. Nothing here is stored in the repository; the files are made afresh at each run.
Names given after the folder write those files only. Prints one line per file: its name and
size."""

import importlib.util
import os
import struct
import sys
import zlib

# The fuzz targets' crafting helpers (LZW bits, GIF blocks), loaded from their file.
_spec = importlib.util.spec_from_file_location(
    "fuzz_crafted_pictures",
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "crafted_pictures.py"))
_fuzz = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_fuzz)
Bits, gif, sub_blocks = _fuzz.Bits, _fuzz.gif, _fuzz.sub_blocks


# --- PNG -------------------------------------------------------------------------------------

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, depth=8, colour=6):
    """A PNG of all-zero samples, compressed as far as deflate goes (about 1030 to 1)."""
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    row = b"\0" * (1 + (width * channels * depth + 7) // 8)
    z = zlib.compressobj(9)
    parts = [z.compress(row) for _ in range(height)]
    data = b"".join(parts) + z.flush()
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", data) +
            png_chunk(b"IEND", b""))


# --- ICO -------------------------------------------------------------------------------------

def ico(entries):
    """An icon file of the given (directory side, picture bytes) entries; side 256 is stored as
    0, as the format has it."""
    out = struct.pack("<HHH", 0, 1, len(entries))
    at = 6 + 16 * len(entries)
    for side, data in entries:
        b = side if side < 256 else 0
        out += struct.pack("<BBBBHHII", b, b, 0, 0, 1, 32, len(data), at)
        at += len(data)
    return out + b"".join(data for _, data in entries)


# --- JPEG ------------------------------------------------------------------------------------

def jpeg_segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


def jpeg_tables():
    """A quantisation table of ones and Huffman tables of one code each (length 1, symbol 0):
    a DC difference of 0, an end of block."""
    dqt = jpeg_segment(0xDB, b"\0" + b"\1" * 64)
    counts = b"\1" + b"\0" * 15
    dht = jpeg_segment(0xC4, b"\x00" + counts + b"\0" + b"\x10" + counts + b"\0")
    return dqt + dht


def jpeg_frame(marker, width, height):
    return jpeg_segment(marker, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")


def jpeg_grey_truncated(width, height):
    """A grey baseline JPEG whose scan stops after a few blocks: the decoder fills the rest."""
    sos = jpeg_segment(0xDA, b"\x01\x01\x00\x00\x3F\x00")
    return (b"\xFF\xD8" + jpeg_tables() + jpeg_frame(0xC0, width, height) + sos + b"\0" * 16 +
            b"\xFF\xD9")


class MsbBits:
    """A most-significant-bit-first writer with JPEG's byte stuffing, padded with ones."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, width):
        self.acc = (self.acc << width) | value
        self.n += width
        while self.n >= 8:
            byte = (self.acc >> (self.n - 8)) & 0xFF
            self.out.append(byte)
            if byte == 0xFF:
                self.out.append(0)
            self.n -= 8
        self.acc &= (1 << self.n) - 1

    def done(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)
        return bytes(self.out)


def jpeg_progressive_scans(width, height, scans):
    """A grey progressive JPEG of `scans` scans, each a legal step of the progression (one
    coefficient band at a time, then its refinements bit by bit) holding only runs of empty
    blocks, a few bytes each; the decoder still goes over every block at every scan."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    dqt = jpeg_segment(0xDB, b"\0" + b"\1" * 64)
    # DC: one code (0) for a difference of 0. AC: the fifteen end-of-band runs, four bits each.
    dc_counts = b"\1" + b"\0" * 15
    ac_counts = b"\0\0\0" + bytes([15]) + b"\0" * 12
    dht = jpeg_segment(0xC4, b"\x00" + dc_counts + b"\0" +
                       b"\x10" + ac_counts + bytes(r << 4 for r in range(15)))
    out = b"\xFF\xD8" + dqt + dht + jpeg_frame(0xC2, width, height)
    dc = MsbBits()
    for _ in range(blocks):
        dc.put(0, 1)
    out += jpeg_segment(0xDA, b"\x01\x01\x00\x00\x00\x00") + dc.done()
    runs = MsbBits()
    left = blocks
    while left:
        run = min(left, 32767)
        r = run.bit_length() - 1
        runs.put(r, 4)
        runs.put(run - (1 << r), r)
        left -= run
    ac_data = runs.done()
    steps = [(k, 0, 13) for k in range(1, 64)]
    steps += [(k, a, a - 1) for a in range(13, 0, -1) for k in range(1, 64)]
    for band, high, low in steps[:scans - 1]:
        out += jpeg_segment(0xDA, bytes([1, 1, 0x00, band, band, (high << 4) | low])) + ac_data
    return out + b"\xFF\xD9"


def stray_byte_before_first_scan(jpeg):
    """The same stream with one 00 byte before its first scan: the decoder skips it with a
    warning."""
    at = jpeg.index(b"\xFF\xDA")
    return jpeg[:at] + b"\0" + jpeg[at:]


def jpeg_progressive_colour(width, height):
    """A three-component progressive JPEG: the DC scan of all three (a bit a block), then one
    nearly empty AC scan each. Its decoder holds every coefficient of the three."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    dqt = jpeg_segment(0xDB, b"\0" + b"\1" * 64)
    dc_counts = b"\1" + b"\0" * 15
    ac_counts = b"\0\0\0" + bytes([15]) + b"\0" * 12
    dht = jpeg_segment(0xC4, b"\x00" + dc_counts + b"\0" +
                       b"\x10" + ac_counts + bytes(r << 4 for r in range(15)))
    sof = jpeg_segment(0xC2, struct.pack(">BHHB", 8, height, width, 3) +
                       b"\x01\x11\x00\x02\x11\x00\x03\x11\x00")
    out = b"\xFF\xD8" + dqt + dht + sof
    dc = MsbBits()
    for _ in range(3 * blocks):
        dc.put(0, 1)
    out += jpeg_segment(0xDA, b"\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00") + dc.done()
    runs = MsbBits()
    left = blocks
    while left:
        run = min(left, 32767)
        r = run.bit_length() - 1
        runs.put(r, 4)
        runs.put(run - (1 << r), r)
        left -= run
    ac_data = runs.done()
    for component in (1, 2, 3):
        out += jpeg_segment(0xDA, bytes([1, component, 0x00, 1, 63, 0])) + ac_data
    return out + b"\xFF\xD9"


# --- TIFF ------------------------------------------------------------------------------------

def tiff_g4_white(width, height):
    """A 1-bit CCITT group 4 TIFF of white rows: one code bit a row (vertical, no change)."""
    data = b"\xFF" * ((height + 7) // 8)
    entries = [  # tag, type (3 short, 4 long), value
        (256, 4, width), (257, 4, height), (258, 3, 1), (259, 3, 4), (262, 3, 0),
        (273, 4, 0), (277, 3, 1), (278, 4, height), (279, 4, len(data)),
    ]
    ifd_at = 8
    data_at = ifd_at + 2 + 12 * len(entries) + 4
    out = b"II*\0" + struct.pack("<I", ifd_at) + struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        if tag == 273:
            value = data_at
        packed = struct.pack("<HI", value, 0)[:4] if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, 1) + packed
    return out + struct.pack("<I", 0) + data


# --- Radiance HDR ----------------------------------------------------------------------------

def hdr_flat(width, height):
    """Old-style run-length rows: a pixel, then repeat codes (1, 1, 1, n), each next one counting
    in units 256 times larger; twelve bytes a row."""
    row = bytes([128, 64, 32, 129])
    left, shift = width - 1, 0
    while left:
        row += bytes([1, 1, 1, left & 0xFF])
        left >>= 8
    head = f"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {height} +X {width}\n".encode()
    return head + row * height


# --- OpenEXR ---------------------------------------------------------------------------------

def exr_attribute(name, kind, value):
    return name + b"\0" + kind + b"\0" + struct.pack("<i", len(value)) + value


def exr_zip_zeros(raw_len, cache={}):
    """ZIP-compressed data of `raw_len` zero bytes: the predictor makes them a 0, then 128s."""
    if raw_len not in cache:
        cache[raw_len] = zlib.compress(b"\0" + b"\x80" * (raw_len - 1), 9)
    return cache[raw_len]


def openexr_zeros(width, height, tile=None):
    """An RGBA half-float OpenEXR of zeros, ZIP-compressed: 16 lines a chunk, or tiles of
    tile x tile pixels."""
    channels = b"".join(c + b"\0" + struct.pack("<iBBBBii", 1, 0, 0, 0, 0, 1, 1)
                        for c in (b"A", b"B", b"G", b"R")) + b"\0"
    box = struct.pack("<iiii", 0, 0, width - 1, height - 1)
    head = (exr_attribute(b"channels", b"chlist", channels) +
            exr_attribute(b"compression", b"compression", b"\3") +
            exr_attribute(b"dataWindow", b"box2i", box) +
            exr_attribute(b"displayWindow", b"box2i", box) +
            exr_attribute(b"lineOrder", b"lineOrder", b"\0") +
            exr_attribute(b"pixelAspectRatio", b"float", struct.pack("<f", 1.0)) +
            exr_attribute(b"screenWindowCenter", b"v2f", struct.pack("<ff", 0.0, 0.0)) +
            exr_attribute(b"screenWindowWidth", b"float", struct.pack("<f", 1.0)))
    if tile:
        head += exr_attribute(b"tiles", b"tiledesc", struct.pack("<IIB", tile, tile, 0))
    head = b"\x76\x2f\x31\x01" + struct.pack("<I", 2 | (0x200 if tile else 0)) + head + b"\0"
    chunks = []
    if tile:
        for ty in range((height + tile - 1) // tile):
            for tx in range((width + tile - 1) // tile):
                w, h = min(tile, width - tx * tile), min(tile, height - ty * tile)
                data = exr_zip_zeros(w * h * 8)
                chunks.append(struct.pack("<iiiii", tx, ty, 0, 0, len(data)) + data)
    else:
        for y in range(0, height, 16):
            data = exr_zip_zeros(min(16, height - y) * width * 8)
            chunks.append(struct.pack("<ii", y, len(data)) + data)
    at = len(head) + 8 * len(chunks)
    table = b""
    for c in chunks:
        table += struct.pack("<Q", at)
        at += len(c)
    return head + table + b"".join(chunks)


# --- BMP -------------------------------------------------------------------------------------

def bmp_rle8(width, height):
    """An 8-bit run-length BMP of runs of 255 pixels of one colour: two bytes each."""
    palette = b"\x90\x60\x30\0" + b"\0" * 4 * 255
    row = b"\xFF\0" * (width // 255) + (bytes([width % 255, 0]) if width % 255 else b"")
    data = (row + b"\0\0") * height + b"\0\1"
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(data), 2835, 2835, 256, 0)
    at = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", at + len(data), 0, 0, at) + info + palette + data


# --- TGA -------------------------------------------------------------------------------------

def tga_rle(width, height):
    """A 32-bit run-length TGA of runs of 128 pixels, five bytes each."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    packets = (width * height + 127) // 128
    return header + b"\xFF\x30\x60\x90\xFF" * packets


# --- QOI -------------------------------------------------------------------------------------

def qoi_runs(width, height):
    """An RGBA QOI of runs of 62 pixels, one byte each, then its end marker."""
    runs = (width * height + 61) // 62
    return (b"qoif" + struct.pack(">IIBB", width, height, 4, 0) + b"\xFD" * runs +
            b"\0" * 7 + b"\1")


# --- ICO around a PNG of many chunks ------------------------------------------------------------

def ico_one_png_many_times(entries, chunks, inflates=True):
    """An icon of `entries` directory entries that all point at one 16 x 16 PNG carrying `chunks`
    empty private chunks; without `inflates`, its compressed data is not deflate."""
    picture = png(16, 16)
    if not inflates:
        at = picture.index(b"IDAT")
        data_len = struct.unpack(">I", picture[at - 4:at])[0]
        bad = b"\xFF" * data_len
        picture = (picture[:at - 4] + png_chunk(b"IDAT", bad) +
                   picture[at + 4 + data_len + 4:])
    end = picture.index(b"IEND") - 4
    picture = picture[:end] + png_chunk(b"prVt", b"") * chunks + picture[end:]
    out = struct.pack("<HHH", 0, 1, entries)
    at = 6 + 16 * entries
    out += struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(picture), at) * entries
    return out + picture


# --- Animations ----------------------------------------------------------------------------------

def webp_lossless_one_pixel():
    """A 1 x 1 lossless WebP bitstream whose five prefix codes hold one symbol each."""
    bits, n = 0, 0
    def put(value, width):
        nonlocal bits, n
        bits |= value << n
        n += width
    put(0x2F, 8)
    put(0, 14)
    put(0, 14)
    put(0, 7)  # no alpha, version 0, no transform, no colour cache, no meta codes
    for symbol in (0x66, 0x33, 0x99, 0xFF):
        put(1 | 0 << 1 | 1 << 2, 3)
        put(symbol, 8)
    put(1, 4)
    data = bits.to_bytes((n + 7) // 8, "little")
    return data + (b"\0" if len(data) % 2 else b"")


def riff_chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def webp_animation(side, frames):
    """An animated WebP of a side x side canvas and `frames` frames of one pixel each."""
    le24 = lambda v: struct.pack("<I", v)[:3]
    vp8x = riff_chunk(b"VP8X", bytes([0x02, 0, 0, 0]) + le24(side - 1) + le24(side - 1))
    anim = riff_chunk(b"ANIM", b"\0\0\0\0\0\0")
    frame = riff_chunk(b"ANMF", le24(0) + le24(0) + le24(0) + le24(0) + le24(100) + b"\0" +
                       riff_chunk(b"VP8L", webp_lossless_one_pixel()))
    body = b"WEBP" + vp8x + anim + frame * frames
    return b"RIFF" + struct.pack("<I", len(body)) + body


def gif_frames_one_pixel(frames):
    """A GIF of a one-pixel screen and `frames` frames of one pixel each."""
    one = gif((1, 1), (0, 0, 1, 1), lzw_one_colour(1))
    head, frame = one[:19], one[19:-1]
    control = b"\x21\xF9\x04\x00\x0A\x00\x00\x00"
    return head + (control + frame) * frames + b";"


def apng_frames(frames):
    """An animated PNG of 1 x 1 whose `frames` frames each have their control and data chunk."""
    still = png(1, 1)
    end = still.index(b"IEND") - 4
    ihdr_end = 8 + 25
    actl = png_chunk(b"acTL", struct.pack(">II", frames, 0))
    data = zlib.compress(b"\0" * 5)
    parts = []
    for n in range(frames):
        parts.append(png_chunk(b"fcTL", struct.pack(">IIIIIHHBB", 2 * n, 1, 1, 0, 0, 1, 10, 0, 0)))
        if n:
            parts.append(png_chunk(b"fdAT", struct.pack(">I", 2 * n + 1) + data))
    first_ctl, rest = parts[0], b"".join(parts[1:])
    return still[:ihdr_end] + actl + first_ctl + still[ihdr_end:end] + rest + still[end:]


# --- GIF -------------------------------------------------------------------------------------

def lzw_one_colour(pixels, min_size=2):
    """LZW codes painting `pixels` pixels of colour 0: each code the run about to be added (one
    longer than the last) until the table is full, then the longest run again and again, and
    single pixels for what is left."""
    clear = 1 << min_size
    b = Bits()
    width, next_code = min_size + 1, clear + 2
    b.put(clear, width)
    b.put(0, width)
    painted, prev = 1, 1
    while next_code < 4096 and painted + prev + 1 <= pixels:
        b.put(next_code, width)
        next_code += 1
        prev += 1
        painted += prev
        if next_code == 1 << width and width < 12:
            width += 1
    longest = next_code - 1 if next_code > clear + 2 else 0
    while painted + prev <= pixels and longest:
        b.put(longest, width)
        painted += prev
    while painted < pixels:
        b.put(0, width)
        painted += 1
    b.put(clear + 1, width)
    return bytes([min_size]) + sub_blocks(b.done())


def gif_animation(side, frames):
    """`frames` frames each painting the whole side x side screen."""
    one = gif((side, side), (0, 0, side, side), lzw_one_colour(side * side))
    head, frame = one[:19], one[19:-1]  # screen and colours; one frame with its data
    control = b"\x21\xF9\x04\x00\x0A\x00\x00\x00"  # 100 ms a frame
    loop = b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    return head + loop + (control + frame) * frames + b";"


# Name and what makes its bytes. Names end in the format's usual extension.
def cases():
    return [
        ("jpeg-grey-30000x17000.jpg", lambda: jpeg_grey_truncated(30000, 17000)),
        ("jpeg-progressive-300-scans-16384x10000.jpg",
         lambda: jpeg_progressive_scans(16384, 10000, 300)),
        ("tiff-g4-90000x5000.tif", lambda: tiff_g4_white(90000, 5000)),
        ("png-1bit-90000x5000.png", lambda: png(90000, 5000, depth=1, colour=0)),
        ("hdr-6600x6600.hdr", lambda: hdr_flat(6600, 6600)),
        ("ico-png-8000x8000.ico", lambda: ico([(256, png(8000, 8000))])),
        ("ico-png-8190x8190.ico", lambda: ico([(256, png(8190, 8190))])),
        ("ico-png-11000x11000.ico", lambda: ico([(256, png(11000, 11000))])),
        ("ico-png-8190-beside-256.ico",
         lambda: ico([(256, png(8190, 8190)), (256, png(256, 256))])),
        ("tga-rle-16384x8191.tga", lambda: tga_rle(16384, 8191)),
        ("qoi-runs-8000x8000.qoi", lambda: qoi_runs(8000, 8000)),
        ("bmp-rle8-8000x8000.bmp", lambda: bmp_rle8(8000, 8000)),
        ("gif-3-frames-5600x5600.gif", lambda: gif_animation(5600, 3)),
        ("ico-lock-png-1bit-16384x10700.ico",
         lambda: ico([(256, png(16384, 10700, depth=1, colour=0))])),
        ("jpeg-progressive-300-scans-stray-byte-16384x10000.jpg",
         lambda: stray_byte_before_first_scan(jpeg_progressive_scans(16384, 10000, 300))),
        ("jpeg-progressive-colour-stray-byte-16384x10000.jpg",
         lambda: stray_byte_before_first_scan(jpeg_progressive_colour(16384, 10000))),
        ("ico-65535-entries-png-20000-chunks.ico", lambda: ico_one_png_many_times(65535, 20000)),
        ("ico-65535-entries-png-20000-chunks-no-inflate.ico",
         lambda: ico_one_png_many_times(65535, 20000, inflates=False)),
        ("webp-50000-frames-1x1.webp", lambda: webp_animation(1, 50000)),
        ("webp-10000-frames-1x1.webp", lambda: webp_animation(1, 10000)),
        ("gif-50000-frames-1x1.gif", lambda: gif_frames_one_pixel(50000)),
        ("png-animated-50000-frames-1x1.png", lambda: apng_frames(50000)),
        ("bmp-rle8-6986x6986.bmp", lambda: bmp_rle8(6986, 6986)),
        ("png-5000x5000.png", lambda: png(5000, 5000)),
        ("tiff-g4-5000x5000.tif", lambda: tiff_g4_white(5000, 5000)),
        ("png-7071x7071.png", lambda: png(7071, 7071)),
        ("exr-4600x4600.exr", lambda: openexr_zeros(4600, 4600)),
        ("exr-2449x2449.exr", lambda: openexr_zeros(2449, 2449)),
        ("exr-one-tile-4600x4600.exr", lambda: openexr_zeros(4600, 4600, tile=4600)),
        ("exr-one-tile-2449x2449.exr", lambda: openexr_zeros(2449, 2449, tile=2449)),
        ("hdr-6300x6300.hdr", lambda: hdr_flat(6300, 6300)),
    ]


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: crafted_pictures.py FOLDER [NAME...]")
    os.makedirs(sys.argv[1], exist_ok=True)
    only = set(sys.argv[2:])
    for name, make in cases():
        if only and name not in only:
            continue
        data = make()
        assert len(data) <= 10 * 1000 * 1000, name
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(data)
        print(f"{name} {len(data)}")


if __name__ == "__main__":
    main()
