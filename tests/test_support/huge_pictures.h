#pragma once
// Small files that claim huge pictures, or ask for much work, built in the test: a grey JPEG of
// a few hundred bytes, a progressive JPEG of many nearly empty scans, a PNG of zero samples
// packed as long runs, an ICO around a PNG.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace test_support {

using PictureBytes = std::vector<uint8_t>;

namespace huge_detail {

inline void be16(PictureBytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void be32(PictureBytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void le16(PictureBytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void le32(PictureBytes& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
}

inline void segment(PictureBytes& out, uint8_t marker, const PictureBytes& body) {
  out.push_back(0xFF);
  out.push_back(marker);
  be16(out, uint32_t(body.size() + 2));
  out.insert(out.end(), body.begin(), body.end());
}

// The tables of a grey JPEG: quantisation of ones, a DC table of one symbol (difference 0) and
// an AC table of one symbol (end of block), each a 1-bit code: a block costs two bits.
inline void grey_tables(PictureBytes& out) {
  PictureBytes dqt = {0};
  dqt.insert(dqt.end(), 64, 1);
  segment(out, 0xDB, dqt);
  PictureBytes dht;
  for (uint8_t table : {uint8_t{0x00}, uint8_t{0x10}}) {
    dht.push_back(table);
    dht.push_back(1);
    dht.insert(dht.end(), 15, 0);
    dht.push_back(0);
  }
  segment(out, 0xC4, dht);
}
inline void grey_frame(PictureBytes& out, uint8_t marker, uint32_t w, uint32_t h) {
  PictureBytes sof = {8};
  be16(sof, h);
  be16(sof, w);
  sof.insert(sof.end(), {1, 1, 0x11, 0});
  segment(out, marker, sof);
}
inline void grey_scan(PictureBytes& out, uint8_t first, uint8_t last, size_t data_bytes) {
  segment(out, 0xDA, {1, 1, 0x00, first, last, 0});
  out.insert(out.end(), data_bytes, 0);
}

inline uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// LSB-first bits, as deflate packs them; Huffman codes go in from their top bit.
struct DeflateBits {
  PictureBytes out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t v, int width) {
    for (int i = 0; i < width; ++i) bit((v >> i) & 1);
  }
  void code(uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  void bit(uint32_t b) {
    acc |= b << n;
    if (++n == 8) {
      out.push_back(uint8_t(acc));
      acc = 0;
      n = 0;
    }
  }
  PictureBytes done() {
    if (n) out.push_back(uint8_t(acc));
    return out;
  }
};

// A zlib stream of `count` zero bytes: one fixed-Huffman block of a literal and then matches of
// 258 bytes at distance 1 (13 bits each).
inline PictureBytes zlib_zeros(uint64_t count) {
  DeflateBits b;
  b.put(1, 1);  // the last block
  b.put(1, 2);  // fixed codes
  const auto literal_zero = [&] { b.code(0x30, 8); };
  uint64_t left = count;
  if (left > 0) {
    literal_zero();
    --left;
  }
  for (; left >= 258; left -= 258) {
    b.code(0xC5, 8);  // length 258
    b.code(0, 5);     // distance 1
  }
  for (; left > 0; --left) literal_zero();
  b.code(0, 7);  // end of block
  PictureBytes z = {0x78, 0x01};
  const PictureBytes data = b.done();
  z.insert(z.end(), data.begin(), data.end());
  // Adler-32 of zeros: the sum stays 1, the sum of sums counts the bytes.
  be32(z, uint32_t((count % 65521) << 16 | 1));
  return z;
}

inline void png_chunk(PictureBytes& out, const char* type, const PictureBytes& data) {
  be32(out, uint32_t(data.size()));
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  be32(out, crc32(out.data() + at, out.size() - at));
}

}  // namespace huge_detail

// A grey baseline JPEG of w x h. Short, its coded data stops after a few bytes (the decoder pads
// the rest, with a warning): under 200 bytes, whatever the size; else every block is coded (two
// bits), black.
inline PictureBytes grey_jpeg(uint32_t w, uint32_t h, bool short_data = true) {
  using namespace huge_detail;
  PictureBytes out = {0xFF, 0xD8};
  grey_tables(out);
  grey_frame(out, 0xC0, w, h);
  const uint64_t blocks = uint64_t{(w + 7) / 8} * ((h + 7) / 8);
  grey_scan(out, 0, 63, short_data ? 8 : size_t((blocks * 2 + 7) / 8));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A grey progressive JPEG of w x h in `scans` scans: the DC scan, then AC scans. Short, each scan
// holds four bytes (the decoder still goes over every block once a scan, padding with a
// warning); else every block is coded (a bit a scan), black.
inline PictureBytes progressive_jpeg(uint32_t w, uint32_t h, int scans, bool short_data = true) {
  using namespace huge_detail;
  PictureBytes out = {0xFF, 0xD8};
  grey_tables(out);
  grey_frame(out, 0xC2, w, h);
  const uint64_t blocks = uint64_t{(w + 7) / 8} * ((h + 7) / 8);
  const size_t data = short_data ? 4 : size_t((blocks + 7) / 8);
  grey_scan(out, 0, 0, data);
  for (int i = 1; i < scans; ++i) grey_scan(out, 1, 63, data);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A grey PNG of w x h at `depth` bits (1 or 8) with every sample 0.
inline PictureBytes zero_png(uint32_t w, uint32_t h, int depth) {
  using namespace huge_detail;
  PictureBytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PictureBytes ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr.insert(ihdr.end(), {uint8_t(depth), 0, 0, 0, 0});
  png_chunk(out, "IHDR", ihdr);
  const uint64_t row = 1 + (uint64_t{w} * uint64_t(depth) + 7) / 8;
  png_chunk(out, "IDAT", zlib_zeros(row * h));
  png_chunk(out, "IEND", {});
  return out;
}

// An icon file whose one entry is `png` (its directory says 256 x 256).
inline PictureBytes ico_of_png(const PictureBytes& png) {
  using namespace huge_detail;
  PictureBytes out;
  le16(out, 0);
  le16(out, 1);
  le16(out, 1);
  out.insert(out.end(), {0, 0, 0, 0});
  le16(out, 1);
  le16(out, 32);
  le32(out, uint32_t(png.size()));
  le32(out, 22);
  out.insert(out.end(), png.begin(), png.end());
  return out;
}

// A GIF frame's image data (code size, then sub-blocks) painting `pixels` pixels of colour 0 with
// as few codes as LZW allows: each names the run about to be added, one pixel longer than the
// last, until the table is full; then the longest run again and again.
inline PictureBytes gif_one_colour_data(uint64_t pixels) {
  constexpr unsigned kMin = 2, kClear = 1 << kMin;
  struct LsbBits {
    PictureBytes out;
    uint64_t acc = 0;
    int n = 0;
    void put(uint32_t v, int width) {
      acc |= uint64_t{v} << n;
      for (n += width; n >= 8; n -= 8, acc >>= 8) out.push_back(uint8_t(acc));
    }
  } b;
  std::vector<uint64_t> lengths(4096, 0);
  lengths[0] = 1;
  unsigned next = kClear + 2, width = kMin + 1, longest = 0;
  b.put(kClear, int(width));
  b.put(0, int(width));
  uint64_t painted = 1, previous = 1;
  while (painted < pixels) {
    const uint64_t left = pixels - painted;
    unsigned code = longest;
    uint64_t run = lengths[longest];
    if (next < 4096 && previous + 1 <= left) {
      code = next;
      run = previous + 1;
    } else if (run > left) {  // the end: the longest run that still fits
      run = 0;
      for (unsigned c = 0; c < next; ++c)
        if (lengths[c] <= left && lengths[c] > run) code = c, run = lengths[c];
    }
    b.put(code, int(width));
    if (next < 4096) {
      lengths[next] = previous + 1;
      if (lengths[next] > lengths[longest]) longest = next;
      if (++next == 1u << width && width < 12) ++width;
    }
    painted += run;
    previous = run;
  }
  b.put(kClear + 1, int(width));
  if (b.n > 0) b.out.push_back(uint8_t(b.acc));
  PictureBytes data = {uint8_t(kMin)};
  for (size_t at = 0; at < b.out.size(); at += 255) {
    const size_t n = std::min<size_t>(255, b.out.size() - at);
    data.push_back(uint8_t(n));
    data.insert(data.end(), b.out.begin() + long(at), b.out.begin() + long(at + n));
  }
  data.push_back(0);
  return data;
}

// A GIF89a animation of `frames` frames of w x h, each painted whole in one colour
// (gif_one_colour_data), shown 100 ms each.
inline PictureBytes gif_animation(uint32_t w, uint32_t h, int frames) {
  using namespace huge_detail;
  const PictureBytes data = gif_one_colour_data(uint64_t{w} * h);

  PictureBytes out = {'G', 'I', 'F', '8', '9', 'a'};
  le16(out, w);
  le16(out, h);
  out.insert(out.end(), {0x80, 0, 0, 0x33, 0x66, 0x99, 0xFF, 0xFF, 0xFF});
  for (int f = 0; f < frames; ++f) {
    out.insert(out.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});
    out.push_back(',');
    le16(out, 0);
    le16(out, 0);
    le16(out, w);
    le16(out, h);
    out.push_back(0);
    out.insert(out.end(), data.begin(), data.end());
  }
  out.push_back(';');
  return out;
}

}  // namespace test_support
