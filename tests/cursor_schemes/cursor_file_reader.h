#pragma once
// Reading ".cur" and ".ani" bytes back field by field, pictures made for the cursor tests, and a
// stand-in machine with a driven clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cursor_schemes/cursor_files.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "test_support/test_machine.h"

namespace cursor_test {

using cursor_schemes::RgbaImage;

inline uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}
inline uint32_t le32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) |
         (uint32_t(uint8_t(b[at + 2])) << 16) | (uint32_t(uint8_t(b[at + 3])) << 24);
}
inline std::string text_of(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}
inline std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Equal bytes; on a difference, says where instead of printing both.
inline ::testing::AssertionResult same_bytes(std::string_view got, std::string_view want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure()
         << "sizes " << got.size() << " and " << want.size() << ", first difference at byte " << at;
}

// One image of a cursor or icon file, read from its bitmap header and colour rows.
struct DibImage {
  uint32_t header_size = 0, width = 0, height_field = 0, compression = 0, image_size = 0;
  uint16_t planes = 0, bit_count = 0;
  bool tail_zero = false;  // resolution and palette fields all zero
  bool mask_zero = false;  // the AND mask holds only zeros
  size_t size = 0;         // bytes the image takes: header, colour and mask
  RgbaImage picture;       // rows top-down, R G B A
};

// Reads a 32-bit DIB of a square or rectangular picture; fails the test on a short buffer.
inline DibImage read_dib(std::string_view b, size_t at, uint32_t height) {
  DibImage d;
  d.header_size = le32(b, at);
  d.width = le32(b, at + 4);
  d.height_field = le32(b, at + 8);
  d.planes = le16(b, at + 12);
  d.bit_count = le16(b, at + 14);
  d.compression = le32(b, at + 16);
  d.image_size = le32(b, at + 20);
  d.tail_zero = le32(b, at + 24) == 0 && le32(b, at + 28) == 0 && le32(b, at + 32) == 0 &&
                le32(b, at + 36) == 0;
  const size_t colour = size_t(d.width) * height * 4;
  const size_t mask = size_t((d.width + 31) / 32 * 4) * height;
  d.size = 40 + colour + mask;
  EXPECT_LE(at + d.size, b.size());
  if (at + d.size > b.size()) return d;
  d.picture = RgbaImage::transparent(d.width, height);
  for (uint32_t row = 0; row < height; ++row)
    for (uint32_t x = 0; x < d.width; ++x) {
      const char* s = &b[at + 40 + (size_t(row) * d.width + x) * 4];
      uint8_t* p = d.picture.at(x, height - 1 - row);
      p[0] = uint8_t(s[2]);
      p[1] = uint8_t(s[1]);
      p[2] = uint8_t(s[0]);
      p[3] = uint8_t(s[3]);
    }
  d.mask_zero = true;
  for (size_t i = 0; i < mask; ++i) d.mask_zero &= b[at + 40 + colour + i] == 0;
  return d;
}

struct CurEntry {
  uint8_t width = 0, height = 0, colours = 0, reserved = 0;
  uint16_t hotspot_x = 0, hotspot_y = 0;
  uint32_t length = 0, offset = 0;
};
struct CurFile {
  uint16_t reserved = 0, type = 0, count = 0;
  std::vector<CurEntry> entries;
};
inline CurFile read_cur(std::string_view b) {
  CurFile f;
  if (b.size() < 6) return f;
  f.reserved = le16(b, 0);
  f.type = le16(b, 2);
  f.count = le16(b, 4);
  for (size_t i = 0; i < f.count && 6 + 16 * (i + 1) <= b.size(); ++i) {
    const size_t e = 6 + 16 * i;
    f.entries.push_back({uint8_t(b[e]), uint8_t(b[e + 1]), uint8_t(b[e + 2]), uint8_t(b[e + 3]),
                         le16(b, e + 4), le16(b, e + 6), le32(b, e + 8), le32(b, e + 12)});
  }
  return f;
}

// A RIFF chunk: identifier, declared length, data (and for lists the list type).
struct Chunk {
  std::string id;
  uint32_t length = 0;
  std::string data;
};
// The chunks of a chunk body, honouring the pad byte after odd lengths.
inline std::vector<Chunk> read_chunks(std::string_view body) {
  std::vector<Chunk> out;
  size_t at = 0;
  while (at + 8 <= body.size()) {
    Chunk c{std::string(body.substr(at, 4)), le32(body, at + 4), {}};
    EXPECT_LE(at + 8 + c.length, body.size()) << c.id;
    c.data = std::string(body.substr(at + 8, c.length));
    at += 8 + c.length + (c.length % 2);
    out.push_back(std::move(c));
  }
  EXPECT_EQ(at, body.size());
  return out;
}

// A solid picture.
inline RgbaImage solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
  RgbaImage p = RgbaImage::transparent(w, h);
  for (size_t i = 0; i < p.pixels.size(); i += 4)
    std::copy(rgba.begin(), rgba.end(), p.pixels.begin() + i);
  return p;
}
// A picture with a different colour in every pixel.
inline RgbaImage pattern(uint32_t w, uint32_t h, uint8_t seed = 0) {
  RgbaImage p = RgbaImage::transparent(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = p.at(x, y);
      px[0] = uint8_t(x * 7 + seed);
      px[1] = uint8_t(y * 13 + seed);
      px[2] = uint8_t((x + y) * 3);
      px[3] = 255;
    }
  return p;
}

class CursorMachineTest : public ::testing::Test {
 protected:
  CursorMachineTest() { platform::set_clock(&clock_); }
  ~CursorMachineTest() override { platform::set_clock(nullptr); }

  static std::string read(std::string_view path) {
    auto t = platform::read_file(path);
    return t ? *t : std::string("<missing>");
  }
  static void write(std::string_view path, std::string_view bytes) {
    ASSERT_TRUE(platform::create_dir_all(platform::parent(path))) << path;
    ASSERT_TRUE(platform::write_file(path, bytes)) << path;
  }
  static void write_png(std::string_view path, const RgbaImage& pic) {
    auto png = cursor_schemes::encode_png(pic);
    ASSERT_TRUE(png) << png.error();
    write(path, text_of(*png));
  }
  static std::vector<std::string> names_in(std::string_view dir) {
    std::vector<std::string> out;
    if (auto list = platform::list_dir(dir))
      for (auto& e : *list) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
  }
  // A scratch folder on C:.
  std::string work() const { return "C:\\work"; }

  platform::TestMachine machine_;
  platform::ManualClock clock_{1'700'000'000'123};
};

}  // namespace cursor_test
