// The ".cur" and ".ani" writers checked field by field, the picture steps before them, the
// temporary-file write, and rebuilding stored files from their sources.
#include <cstdio>
#include <memory>

#include "cursor_file_reader.h"
#include "cursor_schemes/cursor_files.h"
#include "cursor_schemes/cursor_registry.h"

namespace cursor_test {
namespace {

using namespace cursor_schemes;

constexpr size_t kCurFileSize = 1'077'806;

size_t dib_size(uint32_t m) {
  return 40 + size_t(m) * m * 4 + size_t((m + 31) / 32 * 4) * m;
}

// Checks the header, directory and every image of a written ".cur"; gives the images.
std::vector<DibImage> check_cur_layout(std::string_view b, Hotspot hotspot) {
  EXPECT_EQ(b.size(), kCurFileSize);
  const CurFile f = read_cur(b);
  EXPECT_EQ(f.reserved, 0);
  EXPECT_EQ(f.type, 2);
  EXPECT_EQ(f.count, 15);
  std::vector<DibImage> images;
  if (f.entries.size() != 15) return images;
  uint32_t offset = 246;
  for (size_t i = 0; i < 15; ++i) {
    const uint32_t m = CURSOR_IMAGE_SIZES[i];
    const CurEntry& e = f.entries[i];
    SCOPED_TRACE("size " + std::to_string(m));
    EXPECT_EQ(e.width, m == 256 ? 0 : m);
    EXPECT_EQ(e.height, m == 256 ? 0 : m);
    EXPECT_EQ(e.colours, 0);
    EXPECT_EQ(e.reserved, 0);
    const auto [hx, hy] = scale_hotspot(hotspot, m);
    EXPECT_EQ(e.hotspot_x, hx);
    EXPECT_EQ(e.hotspot_y, hy);
    EXPECT_EQ(e.length, dib_size(m));
    EXPECT_EQ(e.offset, offset);
    offset += e.length;
    DibImage d = read_dib(b, e.offset, m);
    EXPECT_EQ(d.header_size, 40u);
    EXPECT_EQ(d.width, m);
    EXPECT_EQ(d.height_field, 2 * m);
    EXPECT_EQ(d.planes, 1);
    EXPECT_EQ(d.bit_count, 32);
    EXPECT_EQ(d.compression, 0u);
    EXPECT_EQ(d.image_size, dib_size(m) - 40);
    EXPECT_TRUE(d.tail_zero);
    EXPECT_TRUE(d.mask_zero);
    images.push_back(std::move(d));
  }
  EXPECT_EQ(offset, b.size());
  return images;
}

bool all_pixels(const RgbaImage& p, std::array<uint8_t, 4> v) {
  for (size_t i = 0; i < p.pixels.size(); i += 4)
    if (!std::equal(v.begin(), v.end(), p.pixels.begin() + i)) return false;
  return true;
}

TEST(CursorFilesFormat, OnePixelFillsEverySizeAndTheLayoutHolds) {
  const auto bytes = write_cursor_file(solid(1, 1, {10, 200, 30, 255}), {0.5f, 0.5f});
  const auto images = check_cur_layout(text_of(bytes), {0.5f, 0.5f});
  ASSERT_EQ(images.size(), 15u);
  for (const auto& d : images) EXPECT_TRUE(all_pixels(d.picture, {10, 200, 30, 255})) << d.width;
  // The directory's hotspots of the centre: 16 at 32, 128 at 256.
  const CurFile f = read_cur(text_of(bytes));
  EXPECT_EQ(f.entries[0].hotspot_x, 16);
  EXPECT_EQ(f.entries[14].hotspot_y, 128);
}

TEST(CursorFilesFormat, ScaleHotspotRoundsAndClamps) {
  struct Case {
    Hotspot h;
    uint32_t m;
    uint16_t x, y;
  } cases[] = {
      {{1.0f, 1.0f}, 32, 31, 31},    {{1.0f, 1.0f}, 256, 255, 255}, {{0.5f, 0.5f}, 32, 16, 16},
      {{0.5f, 0.5f}, 256, 128, 128}, {{0.0f, 0.0f}, 48, 0, 0},      {{-3.0f, 7.0f}, 40, 0, 39},
      {{0.3f, 0.7f}, 40, 12, 28},    {{0.5f / 40, 0.0f}, 40, 1, 0}, {{1e30f, -1e30f}, 64, 63, 0},
  };
  for (const auto& c : cases) {
    const auto [x, y] = scale_hotspot(c.h, c.m);
    EXPECT_EQ(x, c.x) << c.h.x << " at " << c.m;
    EXPECT_EQ(y, c.y) << c.h.y << " at " << c.m;
  }
}

TEST(CursorFilesFormat, DibRowsBottomUpInBgraWithPaddedMask) {
  RgbaImage p = RgbaImage::transparent(2, 2);
  const uint8_t px[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  for (int i = 0; i < 4; ++i) std::copy(px[i], px[i] + 4, p.pixels.begin() + i * 4);
  const std::string b = text_of(cursor_dib(p));
  ASSERT_EQ(b.size(), 40u + 16 + 8);  // two mask rows of 4 bytes
  EXPECT_EQ(le32(b, 8), 4u);
  EXPECT_EQ(le32(b, 20), 24u);
  // The bottom row (pixels 2 and 3) comes first, each as B G R A.
  const std::string colour = b.substr(40, 16);
  EXPECT_EQ(colour,
            std::string("\x0b\x0a\x09\x0c\x0f\x0e\x0d\x10\x03\x02\x01\x04\x07\x06\x05\x08", 16));
  EXPECT_EQ(b.substr(56), std::string(8, '\0'));
}

TEST(CursorFilesFormat, WideContentIsCutTo256ThenFittedAndCentred) {
  // 300 x 100 with content everywhere: not trimmed, scaled to 256 x 85 (cut), then at 32 it is
  // 32 x 11 placed at (0, 10).
  const auto images = check_cur_layout(
      text_of(write_cursor_file(solid(300, 100, {255, 0, 0, 255}), {0, 0})), {0, 0});
  ASSERT_EQ(images.size(), 15u);
  const RgbaImage& at32 = images[0].picture;
  for (uint32_t y = 0; y < 32; ++y) {
    const bool inside = y >= 10 && y < 21;
    for (uint32_t x = 0; x < 32; ++x)
      ASSERT_EQ(at32.at(x, y)[3], inside ? 255 : 0) << x << "," << y;
  }
  EXPECT_EQ(at32.at(5, 15)[0], 255);
  // At 256 the base itself: 85 rows from (256 - 85) / 2 = 85.
  const RgbaImage& at256 = images[14].picture;
  EXPECT_EQ(at256.at(0, 84)[3], 0);
  EXPECT_EQ(at256.at(0, 85)[3], 255);
  EXPECT_EQ(at256.at(255, 169)[3], 255);
  EXPECT_EQ(at256.at(255, 170)[3], 0);
}

TEST(CursorFilesFormat, TransparentPictureStaysUntrimmedAndEmpty) {
  const auto images = check_cur_layout(
      text_of(write_cursor_file(RgbaImage::transparent(64, 64), {0.25f, 0.75f})), {0.25f, 0.75f});
  for (const auto& d : images) EXPECT_TRUE(all_pixels(d.picture, {0, 0, 0, 0})) << d.width;
  // An empty picture becomes one transparent pixel: still 15 transparent images.
  for (const auto& d : check_cur_layout(text_of(write_cursor_file(RgbaImage{}, {0, 0})), {0, 0}))
    EXPECT_TRUE(all_pixels(d.picture, {0, 0, 0, 0}));
}

TEST(CursorFilesPictures, TrimCutsASmallSubjectToASquareAndMovesTheHotspot) {
  // A 100 x 50 box at (50, 60) of a 256 x 256 picture: 112 x 112 around the box's centre.
  RgbaImage p = RgbaImage::transparent(256, 256);
  for (uint32_t y = 60; y < 110; ++y)
    for (uint32_t x = 50; x < 150; ++x) {
      uint8_t* px = p.at(x, y);
      px[0] = uint8_t(x);
      px[3] = 255;
    }
  p.at(0, 0)[3] = 8;  // alpha 8 does not count as content
  const auto [t, h] = trim_to_content(p, {50.0f / 256, 60.0f / 256});
  ASSERT_EQ(t.width, 112u);
  ASSERT_EQ(t.height, 112u);
  // Offsets 56 - 99 = -43 and 56 - 84 = -28: the box spans x 7..106, y 32..81.
  EXPECT_EQ(t.at(7, 32)[3], 255);
  EXPECT_EQ(t.at(7, 32)[0], 50);
  EXPECT_EQ(t.at(106, 81)[0], 149);
  EXPECT_EQ(t.at(6, 32)[3], 0);
  EXPECT_EQ(t.at(107, 81)[3], 0);
  EXPECT_EQ(t.at(7, 82)[3], 0);
  // The hotspot stays on the box's corner.
  EXPECT_FLOAT_EQ(h.x, 7.0f / 112);
  EXPECT_FLOAT_EQ(h.y, 32.0f / 112);

  // A 1 x 1 picture is not trimmed: ceil(1.12) = 2 is not smaller than 1.
  const auto one = solid(1, 1, {1, 2, 3, 255});
  EXPECT_EQ(trim_to_content(one, {0.3f, 0.3f}).first, one);
  // Content right up to the edge of a long picture: the side is not smaller than its height.
  const auto wide = solid(300, 100, {1, 2, 3, 255});
  EXPECT_EQ(trim_to_content(wide, {0.1f, 0.1f}).second, (Hotspot{0.1f, 0.1f}));
}

TEST(CursorFilesPictures, FitSquareCentresAndClearsTransparentColour) {
  // 60 x 30 into 96: 96 x 48 at (0, 24).
  const RgbaImage f = fit_square(solid(60, 30, {0, 0, 255, 255}), 96);
  ASSERT_EQ(f.width, 96u);
  EXPECT_EQ(f.at(0, 23)[3], 0);
  EXPECT_EQ(f.at(0, 24)[3], 255);
  EXPECT_EQ(f.at(95, 71)[2], 255);
  EXPECT_EQ(f.at(95, 72)[3], 0);
  // An empty picture gives a transparent square.
  EXPECT_EQ(fit_square(RgbaImage{}, 64), RgbaImage::transparent(64, 64));
  // Colour under alpha 0 does not survive the premultiplied resize.
  const RgbaImage ghost = resize_premultiplied(solid(4, 4, {200, 100, 50, 0}), 4, 4);
  EXPECT_EQ(ghost, RgbaImage::transparent(4, 4));
  // An opaque picture at its own size comes back unchanged.
  const RgbaImage pat = pattern(9, 5);
  EXPECT_EQ(resize_premultiplied(pat, 9, 5), pat);
}

TEST(CursorFilesFormat, AniChunksFieldByField) {
  const std::vector<RgbaImage> frames = {pattern(96, 96, 0), pattern(96, 96, 50),
                                         pattern(96, 96, 100)};
  const std::string b = text_of(write_ani_file(frames, {0.5f, 0.25f}, 6, "wait"));
  ASSERT_GE(b.size(), 12u);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(b, 4), b.size() - 8);
  EXPECT_EQ(b.substr(8, 4), "ACON");
  const auto chunks = read_chunks(std::string_view(b).substr(12));
  ASSERT_EQ(chunks.size(), 5u);

  EXPECT_EQ(chunks[0].id, "LIST");
  EXPECT_EQ(chunks[0].length, 22u);
  EXPECT_EQ(chunks[0].data.substr(0, 4), "INFO");
  const auto info = read_chunks(std::string_view(chunks[0].data).substr(4));
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].id, "INAM");
  EXPECT_EQ(info[0].data, std::string("w\0a\0i\0t\0\0\0", 10));

  EXPECT_EQ(chunks[1].id, "anih");
  ASSERT_EQ(chunks[1].length, 36u);
  const uint32_t anih[9] = {36, 3, 3, 0, 0, 0, 0, 6, 3};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(le32(chunks[1].data, i * 4), anih[i]) << i;

  EXPECT_EQ(chunks[2].id, "rate");
  EXPECT_EQ(chunks[3].id, "seq ");
  ASSERT_EQ(chunks[2].length, 12u);
  ASSERT_EQ(chunks[3].length, 12u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(le32(chunks[2].data, i * 4), 6u);
    EXPECT_EQ(le32(chunks[3].data, i * 4), i);
  }

  EXPECT_EQ(chunks[4].id, "LIST");
  EXPECT_EQ(chunks[4].data.substr(0, 4), "fram");
  const auto icons = read_chunks(std::string_view(chunks[4].data).substr(4));
  ASSERT_EQ(icons.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string& d = icons[i].data;
    EXPECT_EQ(icons[i].id, "icon");
    ASSERT_EQ(d.size(), 22 + dib_size(96));
    EXPECT_EQ(le16(d, 0), 0);
    EXPECT_EQ(le16(d, 2), 1);  // icon type inside ".ani"
    EXPECT_EQ(le16(d, 4), 1);
    EXPECT_EQ(uint8_t(d[6]), 96);
    EXPECT_EQ(uint8_t(d[7]), 96);
    EXPECT_EQ(d[8], 0);
    EXPECT_EQ(d[9], 0);
    EXPECT_EQ(le16(d, 10), 48);
    EXPECT_EQ(le16(d, 12), 24);
    EXPECT_EQ(le32(d, 14), dib_size(96));
    EXPECT_EQ(le32(d, 18), 22u);
    EXPECT_EQ(read_dib(d, 22, 96).picture, frames[i]);
  }
}

TEST(CursorFilesFormat, AniRateZeroCountsAsOneAndNamesAreUtf16) {
  const std::vector<RgbaImage> frames = {pattern(4, 4)};
  const std::string b = text_of(write_ani_file(frames, {0, 0}, 0, "忙"));
  const auto chunks = read_chunks(std::string_view(b).substr(12));
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(read_chunks(std::string_view(chunks[0].data).substr(4))[0].data,
            std::string("\xd9\x5f\0\0", 4));
  EXPECT_EQ(le32(chunks[1].data, 28), 1u);
  EXPECT_EQ(le32(chunks[2].data, 0), 1u);
}

// ---- files on the stand-in machine ----

class CursorFilesDisk : public CursorMachineTest {};

TEST_F(CursorFilesDisk, WriteViaTmpReplacesTheExtensionForItsTemporaryFile) {
  const std::string dir = work();
  ASSERT_TRUE(platform::create_dir_all(dir));
  const std::string target = platform::join(dir, "wait_00.png");
  write(target, "old");
  const std::vector<uint8_t> data = {'n', 'e', 'w'};
  ASSERT_TRUE(write_file_via_tmp(target, data));
  EXPECT_TRUE(same_bytes(read(target), "new"));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"wait_00.png"}));

  // The temporary name is taken by a folder: the write fails and the target stays as it was.
  ASSERT_TRUE(platform::create_dir(platform::join(dir, "wait_00.tmp")));
  const auto failed = write_file_via_tmp(target, std::vector<uint8_t>{'x'});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(same_bytes(read(target), "new"));

  // A name without extension gets ".tmp" added.
  ASSERT_TRUE(platform::create_dir(platform::join(dir, "plain.tmp")));
  EXPECT_FALSE(write_file_via_tmp(platform::join(dir, "plain"), data));
  EXPECT_TRUE(write_file_via_tmp(platform::join(dir, "other"), data));
}

TEST_F(CursorFilesDisk, LoadCursorImagePicksTheSourcePicture) {
  const std::string dir = platform::join(work(), "s1");
  const std::string cur = platform::join(dir, "Arrow.cur");
  write_png(platform::join(dir, "src", "hand.png"), solid(3, 2, {1, 2, 3, 255}));
  write(platform::join(dir, "src", "notes.txt"), "x");
  // Only one picture: it is taken whatever its name.
  auto only = load_cursor_image(cur);
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, solid(3, 2, {1, 2, 3, 255}));
  // Two pictures, neither named after the cursor: none.
  write_png(platform::join(dir, "src", "text.png"), solid(2, 2, {9, 9, 9, 255}));
  EXPECT_FALSE(load_cursor_image(cur));
  // One named after it, in another letter case: that one.
  write_png(platform::join(dir, "src", "ARROW.PNG"), solid(5, 5, {7, 7, 7, 255}));
  auto named = load_cursor_image(cur);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->width, 5u);
  // No "src" folder, or a broken picture: none.
  EXPECT_FALSE(load_cursor_image(platform::join(work(), "none", "arrow.cur")));
  write(platform::join(work(), "s2", "src", "arrow.png"), "not a png");
  EXPECT_FALSE(load_cursor_image(platform::join(work(), "s2", "arrow.cur")));
}

// A one-image ".cur" of an n x n picture, as older versions wrote them.
std::string single_image_cur(const RgbaImage& p, uint16_t hx, uint16_t hy) {
  std::string out;
  auto p16 = [&](uint32_t v) { out += char(v & 0xFF), out += char(v >> 8 & 0xFF); };
  auto p32 = [&](uint32_t v) { p16(v & 0xFFFF), p16(v >> 16); };
  const std::string dib = text_of(cursor_dib(p));
  p16(0), p16(2), p16(1);
  out += char(p.width), out += char(p.height), out += '\0', out += '\0';
  p16(hx), p16(hy), p32(uint32_t(dib.size())), p32(22);
  return out + dib;
}

TEST_F(CursorFilesDisk, RebuildCurFromItsOwnLargestImage) {
  const std::string path = platform::join(work(), "old", "arrow.cur");
  const RgbaImage pic = pattern(48, 48);
  write(path, single_image_cur(pic, 12, 36));
  EXPECT_TRUE(rebuild_cur_file(path, true));
  const std::string rebuilt = read(path);
  EXPECT_TRUE(same_bytes(rebuilt, text_of(write_cursor_file(pic, {12.0f / 48, 36.0f / 48}))));
  check_cur_layout(rebuilt, {0.25f, 0.75f});
  EXPECT_EQ(names_in(platform::join(work(), "old")), (std::vector<std::string>{"arrow.cur"}));

  // A full file is left alone with the keep-full flag; without it, a file that the writer would
  // make again unchanged is not rewritten either.
  const std::string full = platform::join(work(), "full", "hand.cur");
  const std::string bytes = text_of(write_cursor_file(pattern(256, 256), {0.5f, 0.5f}));
  write(full, bytes);
  ASSERT_TRUE(platform::set_modified(full, 1000));
  EXPECT_FALSE(rebuild_cur_file(full, true));
  EXPECT_FALSE(rebuild_cur_file(full, false));
  EXPECT_TRUE(same_bytes(read(full), bytes));
  EXPECT_EQ(platform::stat_entry(full)->modified_unix_ms, 1000);
}

TEST_F(CursorFilesDisk, RebuildCurPrefersTheKeptSourcePicture) {
  const std::string dir = platform::join(work(), "scheme");
  const std::string path = platform::join(dir, "arrow.cur");
  write(path, single_image_cur(pattern(32, 32), 8, 8));
  // A source picture that fills its canvas keeps the file's hotspot.
  const RgbaImage src = pattern(64, 40, 9);
  write_png(platform::join(dir, "src", "arrow.png"), src);
  EXPECT_TRUE(rebuild_cur_file(path, false));
  EXPECT_TRUE(same_bytes(read(path), text_of(write_cursor_file(src, {0.25f, 0.25f}))));

  // One that would be trimmed gets the centre as its hotspot.
  RgbaImage dot = RgbaImage::transparent(100, 100);
  dot.at(10, 10)[3] = 255;
  write_png(platform::join(dir, "src", "arrow.png"), dot);
  write(path, single_image_cur(pattern(32, 32), 8, 8));
  EXPECT_TRUE(rebuild_cur_file(path, false));
  EXPECT_TRUE(same_bytes(read(path), text_of(write_cursor_file(dot, {0.5f, 0.5f}))));
}

TEST_F(CursorFilesDisk, RebuildCurRefusesMalformedFilesAndLeavesThemAlone) {
  const std::string good = single_image_cur(pattern(16, 16), 1, 1);
  auto with = [&](size_t at, std::string_view bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  std::string png_entry = good.substr(0, 22) + "\x89PNG\r\n\x1a\n" + std::string(100, 'x');
  png_entry[14] = char(108);  // its length
  const struct {
    const char* name;
    std::string file_name;
    std::string bytes;
  } cases[] = {
      {"not a .cur name", "arrow.ico", good},
      {"too short", "a.cur", good.substr(0, 5)},
      {"icon type", "a.cur", with(2, std::string("\1\0", 2))},
      {"no images", "a.cur", with(4, std::string("\0\0", 2))},
      {"directory past the end", "a.cur", with(4, std::string("\x40\0", 2)).substr(0, 300)},
      {"PNG-compressed image", "a.cur", png_entry},
      {"24 bits per pixel", "a.cur", with(22 + 14, std::string("\x18\0", 2))},
      {"height not doubled", "a.cur", with(22 + 8, std::string("\x10\0\0\0", 4))},
      {"data offset past the end", "a.cur", with(18, std::string("\xff\xff\0\0", 4))},
      {"pixels cut short", "a.cur", good.substr(0, 22 + 40 + 16 * 16 * 4 - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = platform::join(work(), "bad", c.file_name);
    write(path, c.bytes);
    EXPECT_FALSE(rebuild_cur_file(path, false));
    EXPECT_TRUE(same_bytes(read(path), c.bytes));
  }
  EXPECT_FALSE(rebuild_cur_file(platform::join(work(), "missing.cur"), false));
}

TEST_F(CursorFilesDisk, RebuildAniFromTheKeptFrames) {
  const std::string dir = platform::join(work(), "anim");
  const std::string path = platform::join(dir, "Wait.ani");
  const std::string frames = platform::join(dir, "src", "frames");
  std::vector<RgbaImage> expected;
  for (int i = 24; i >= 0; --i) {  // written out of order: the rebuild sorts by name
    char name[32];
    std::snprintf(name, sizeof name, "wait_%02d.png", i);
    write_png(platform::join(frames, name), pattern(20 + i, 30, uint8_t(i)));
  }
  for (int i = 0; i < 25; ++i) expected.push_back(fit_square(pattern(20 + i, 30, uint8_t(i)), 96));
  write_png(platform::join(frames, "hand_00.png"), pattern(8, 8));  // another role
  write(platform::join(frames, "wait_99.gif"), "GIF89a");           // not a frame type
  write(platform::join(frames, "wait_50.png"), "broken");           // left out
  write(path, "old");

  EXPECT_TRUE(rebuild_ani_file(path));
  const std::string b = read(path);
  EXPECT_TRUE(same_bytes(b, text_of(write_ani_file(expected, {0.5f, 0.5f}, 8, "Wait"))));
  const auto chunks = read_chunks(std::string_view(b).substr(12));
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(le32(chunks[1].data, 4), 25u);
  EXPECT_EQ(le32(chunks[1].data, 28), 8u);
  // Nothing changed since: no new write.
  EXPECT_FALSE(rebuild_ani_file(path));

  // No frames folder, no usable frame, or not an ".ani" name: nothing happens.
  const std::string lone = platform::join(work(), "lone", "wait.ani");
  write(lone, "keep");
  EXPECT_FALSE(rebuild_ani_file(lone));
  write(platform::join(work(), "lone", "src", "frames", "wait_00.png"), "broken");
  EXPECT_FALSE(rebuild_ani_file(lone));
  EXPECT_TRUE(same_bytes(read(lone), "keep"));
  EXPECT_FALSE(rebuild_ani_file(platform::join(dir, "Wait.cur")));
}

// ---- an independent reader: icoutils ----

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

TEST_F(CursorFilesDisk, IcotoolReadsTheCursorFile) {
  if (run("command -v icotool").empty()) GTEST_SKIP() << "icotool is not installed";
  const std::string path = platform::join(work(), "ico", "arrow.cur");
  const RgbaImage pic = pattern(32, 32);
  write(path, text_of(write_cursor_file(pic, {0.25f, 0.5f})));
  const std::string host = platform::to_host(path)->string();
  const std::string listing = run("icotool -l '" + host + "' 2>&1");
  std::string expected;
  for (size_t i = 0; i < 15; ++i) {
    const uint32_t m = CURSOR_IMAGE_SIZES[i];
    const auto [hx, hy] = scale_hotspot({0.25f, 0.5f}, m);
    expected += "--cursor --index=" + std::to_string(i + 1) + " --width=" + std::to_string(m) +
                " --height=" + std::to_string(m) +
                " --bit-depth=32 --palette-size=0 --hotspot-x=" + std::to_string(hx) +
                " --hotspot-y=" + std::to_string(hy) + "\n";
  }
  EXPECT_EQ(listing, expected);

  // The 32-pixel image extracted by icotool is the picture itself.
  const std::string out_host = platform::to_host(platform::join(work(), "ico", "x.png"))->string();
  run("icotool -x -i 1 -o '" + out_host + "' '" + host + "' 2>&1");
  const std::string png = read(platform::join(work(), "ico", "x.png"));
  auto back = decode_picture(bytes_of(png), icon_images::ImageFormat::Png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, pic);
}

}  // namespace
}  // namespace cursor_test
