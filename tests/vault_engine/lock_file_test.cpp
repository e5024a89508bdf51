/*
 * Checks the lock file: an ICO picture followed by a trailer that holds JSON, built by
 * build_shell_file and read back by parse_shell_info. The helpers work from the other side: ico_of
 * and solid_png make folder icons to feed in, while le32 and picture_of take the built file apart
 * by fixed byte offsets, so a layout change breaks them as well as the layout test. Pictures are
 * compared as decoded RGBA pixels, not as PNG bytes. The last tests cover finding a folder's icon
 * through desktop.ini and the exact text of the JSON.
 */
#include "vault_engine/lock_file.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "icon_images/image_codec.h"
#include "test_support/huge_pictures.h"

namespace vault_engine::test {
namespace {

uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

std::vector<uint8_t> picture_of(const Bytes& file) {
  // Holds only for a file with one icon entry: the 6-byte header and one 16-byte entry end at 22,
  // where the PNG starts, and the entry keeps the PNG's length at 14.
  uint32_t n = le32(file, 14);
  auto pic =
      icon_images::decode_image(std::span(file).subspan(22, n), icon_images::ImageFormat::Png);
  EXPECT_TRUE(pic);
  EXPECT_EQ(pic->width(), 256u);
  EXPECT_EQ(pic->height(), 256u);
  return *icon_images::to_rgba8(*pic);
}

Bytes solid_png(uint32_t side, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px(size_t(side) * side * 4);
  for (size_t k = 0; k < px.size(); k += 4) {
    px[k] = r;
    px[k + 1] = g;
    px[k + 2] = b;
    px[k + 3] = 255;
  }
  return *rgba_to_png(px, side, side);
}

// An ICO whose entries are PNGs: (stored side byte, png).
Bytes ico_of(const std::vector<std::pair<uint8_t, Bytes>>& entries) {
  // A stored side of 0 means 256 in an ICO, since the side has a single byte.
  Bytes out = {0, 0, 1, 0, uint8_t(entries.size()), 0};
  // Pictures start after the whole directory: with two entries the first is at 6 + 32 = 38, and
  // each later one follows the PNG before it.
  uint32_t offset = 6 + 16 * uint32_t(entries.size());
  for (const auto& [side, png] : entries) {
    Bytes e = {side, side, 0, 0, 1, 0, 32, 0};
    for (uint32_t v : {uint32_t(png.size()), offset})
      for (int k = 0; k < 4; ++k) e.push_back(uint8_t(v >> (8 * k)));
    out.insert(out.end(), e.begin(), e.end());
    offset += uint32_t(png.size());
  }
  // Same order as the directory loop, or the offsets written there would point at the wrong PNG.
  for (const auto& [side, png] : entries) out.insert(out.end(), png.begin(), png.end());
  return out;
}

TEST(LockFile, LayoutAndReadingBack) {
  std::string json = R"({"id":"ab","v":2})";
  Bytes file = build_shell_file(std::nullopt, json, true);
  uint32_t n = le32(file, 14);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 14),
            (Bytes{0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0}));
  EXPECT_EQ(le32(file, 18), 22u);
  // The 42 bytes are 22 of icon header and entry, 8 of leading magic, 4 of JSON length and 8 of
  // closing magic.
  EXPECT_EQ(file.size(), n + json.size() + 42);
  EXPECT_EQ(as_text(std::span(file).subspan(22 + n, 8)), "ZQLOCK01");
  EXPECT_EQ(le32(file, file.size() - 12), json.size());
  EXPECT_EQ(as_text(std::span(file).last(8)), "ZQLOCK01");
  EXPECT_EQ(compact_json(*parse_shell_info(file)), json);
}

TEST(LockFile, WhatParses) {
  EXPECT_EQ(compact_json(*parse_shell_info(std::string_view(R"({"id":"old"})"))),
            R"({"id":"old"})");
  Bytes file = build_shell_file(std::nullopt, R"({"id":"x"})", false);
  Bytes long_field = file;
  uint32_t j = 65537;
  // Overwrites the little-endian length just before the closing magic; the JSON itself keeps its
  // 10 bytes, so only the field is wrong.
  for (int k = 0; k < 4; ++k) long_field[long_field.size() - 12 + k] = uint8_t(j >> (8 * k));
  Bytes no_leading_magic = file;
  // Counting back from the end: 10 bytes of JSON, 12 of length and closing magic, then 8 to reach
  // the first byte of the leading magic.
  no_leading_magic[no_leading_magic.size() - 10 - 12 - 8] = 'X';
  for (const Bytes& bad : {long_field, no_leading_magic}) {
    auto r = parse_shell_info(bad);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("外壳格式错误: ")) << r.error();
  }
  EXPECT_EQ(parse_shell_info(std::string_view("")).error(),
            "外壳格式错误: EOF while parsing a value at line 1 column 0");
}

TEST(LockFile, BadgeSitsInTheLowerRightCorner) {
  auto with = picture_of(build_shell_file(std::nullopt, "{}", true));
  auto without = picture_of(build_shell_file(std::nullopt, "{}", false));
  size_t changed_inside = 0, changed_outside = 0;
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) {
      size_t k = (size_t(y) * 256 + x) * 4;
      bool differs = !std::equal(with.begin() + k, with.begin() + k + 4, without.begin() + k);
      // The box is 42 by 54, or 2268 pixels; more than 500 must differ, so a badge that is missing
      // or nearly invisible fails too.
      bool inside = x >= 208 && x <= 249 && y >= 196 && y <= 249;
      (inside ? changed_inside : changed_outside) += differs;
    }
  EXPECT_GT(changed_inside, 500u);
  EXPECT_EQ(changed_outside, 0u);
}

TEST(LockFile, TheLargestPngEntryOfTheFolderIconIsUsed) {
  // The small blue entry comes first, so simply taking the first one would give a blue centre
  // instead of red.
  Bytes ico = ico_of({{48, solid_png(48, 0, 0, 255)}, {0, solid_png(256, 255, 0, 0)}});
  auto px = picture_of(build_shell_file(ico, "{}", false));
  size_t mid = (128 * 256 + 128) * 4;
  EXPECT_EQ(std::vector<uint8_t>(px.begin() + mid, px.begin() + mid + 4),
            (std::vector<uint8_t>{255, 0, 0, 255}));
  // Unusable icon bytes fall back to the built-in picture: still a whole lock file.
  Bytes junk = {0, 0, 1, 0, 9, 0, 1, 2, 3};
  // The junk header announces nine entries, but only three bytes follow it.
  EXPECT_EQ(compact_json(*parse_shell_info(build_shell_file(junk, R"({"a":1})", true))),
            R"({"a":1})");
}

// A folder icon's PNG entry is held to the picture budget and loaded fitted: one of far more
// pixels than an icon needs is not drawn (the built-in picture is), and a large one that fits is
// drawn.
TEST(LockFile, AHugeIconEntryIsNotDrawn) {
  const Bytes plain = build_shell_file(std::nullopt, "{}", true);
  const Bytes huge = build_shell_file(
      test_support::ico_of_png(test_support::zero_png(16384, 10700, 8)), "{}", true);
  // Both files carry the badge, so equal pixels mean the same picture lies beneath it.
  EXPECT_EQ(picture_of(huge), picture_of(plain));
  const Bytes large = build_shell_file(
      test_support::ico_of_png(test_support::zero_png(4000, 3000, 8)), "{}", false);
  const auto px = picture_of(large);
  // The centre is sampled because a 4:3 picture fitted into a square may not reach the edges.
  const size_t mid = (128 * 256 + 128) * 4;
  EXPECT_EQ(std::vector<uint8_t>(px.begin() + mid, px.begin() + mid + 4),
            (std::vector<uint8_t>{0, 0, 0, 255}));
}

TEST_F(EngineTest, FolderIconComesFromDesktopIni) {
  Bytes ico = ico_of({{0, solid_png(256, 1, 2, 3)}});
  put("D:\\icons\\x.ico", as_text(ico));
  // Only the absolute path yields an icon; the relative one and the one with an environment
  // variable give none.
  for (auto [line, found] : {std::pair<std::string, bool>{"IconResource=D:\\icons\\x.ico,0", true},
                             {"IconResource=icons\\x.ico,0", false},
                             {"IconResource=%SystemRoot%\\x.ico,0", false}}) {
    put("D:\\F\\desktop.ini", "[.ShellClassInfo]\r\n" + line + "\r\n");
    auto got = folder_icon_ico("D:\\F");
    EXPECT_EQ(got.has_value(), found) << line;
    if (found) {
      EXPECT_EQ(*got, ico);
    }
  }
  // Bytes passed in come back unchanged, even when they are no ICO.
  EXPECT_EQ(stock_folder_icon_ico(Bytes{1, 2}), Bytes({1, 2}));
}

TEST(LockFile, ShellInfoKeysAreInByteOrder) {
  ShellInfo info{true, "ab", "名", "D:\\名", "E:\\L", ""};
  // Comparing the whole text pins the key order, the escaped backslashes, the unescaped non-ASCII
  // name and the "v" that the struct's initializer does not supply.
  EXPECT_EQ(
      shell_info_json(info),
      R"({"hideLock":true,"id":"ab","name":"名","original_path":"D:\\名","root":"E:\\L","v":2})");
}

}  // namespace
}  // namespace vault_engine::test
