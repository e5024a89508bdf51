// The system cursor table: cursor files parsed at a chosen size, SetSystemCursor and
// SPI_SETCURSORS seen from other threads and processes, and drawing a cursor into a DIB.
#include "platform/cursors.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "test_support/test_machine.h"

namespace platform {
namespace {

// Low byte first, as the cursor, BMP and RIFF fields built below are little-endian; 0x0102 is
// stored as 02 01.
void put16(std::string& s, uint16_t v) {
  s.append({char(v & 0xFF), char(v >> 8)});
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}

// A 32-bit BMP image of one colour (B, G, R, A) with an all-zero AND mask.
std::string dib(uint32_t size, const uint8_t bgra[4]) {
  // The height field is doubled because an icon or cursor DIB counts the colour rows and the mask
  // rows together. The header adds up to the 40 bytes it declares: three 32-bit fields, two 16-bit
  // ones and six zero 32-bit ones.
  std::string s;
  put32(s, 40);
  put32(s, size);
  put32(s, size * 2);
  put16(s, 1);
  put16(s, 32);
  for (int i = 0; i < 6; ++i) put32(s, 0);
  for (uint32_t i = 0; i < size * size; ++i) s.append(reinterpret_cast<const char*>(bgra), 4);
  // The mask has one bit per pixel, with each row padded to 32 bits. For size 48 that is (48 + 31)
  // / 32 * 4 = 8 bytes a row, 384 in all.
  s.append(size_t((size + 31) / 32 * 4) * size, '\0');
  return s;
}

struct Image {
  uint32_t size;
  uint8_t bgra[4];
};

// A ".cur" file with one image per entry, hotspot at the centre of each.
std::string cur_file(const std::vector<Image>& images) {
  std::string head, body;
  put16(head, 0);
  put16(head, 2);
  put16(head, uint16_t(images.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image, so at 54 for three
  // images. Each entry needs the absolute offset of its own DIB, hence the running sum while the
  // bodies gather separately.
  uint32_t offset = 6 + 16 * uint32_t(images.size());
  for (const auto& im : images) {
    std::string d = dib(im.size, im.bgra);
    // The width and height are single bytes, and the format writes 256 as 0.
    head.push_back(char(im.size >= 256 ? 0 : im.size));
    head.push_back(char(im.size >= 256 ? 0 : im.size));
    head.append(2, '\0');
    put16(head, uint16_t(im.size / 2));
    put16(head, uint16_t(im.size / 2));
    put32(head, uint32_t(d.size()));
    put32(head, offset);
    offset += uint32_t(d.size());
    body += d;
  }
  return head + body;
}

std::string chunk(std::string_view id, const std::string& data) {
  std::string s(id);
  put32(s, uint32_t(data.size()));
  s += data;
  // RIFF chunks start on even offsets. The pad byte is not counted in the size written above.
  if (data.size() & 1) s.push_back('\0');
  return s;
}

// An ".ani" file with the given frames, shown in `seq` order.
std::string ani_file(const std::vector<std::string>& frames, const std::vector<uint32_t>& seq) {
  std::string anih;
  // Nine 32-bit words make up the 36 bytes that the first word declares. The second word is the
  // number of stored frames and the third the number of steps shown, which may differ.
  for (uint32_t v : {36u, uint32_t(frames.size()), uint32_t(seq.size()), 0u, 0u, 0u, 0u, 10u, 3u})
    put32(anih, v);
  std::string seq_data;
  for (uint32_t v : seq) put32(seq_data, v);
  std::string fram = "fram";
  for (const auto& f : frames) fram += chunk("icon", f);
  std::string body = "ACON" + chunk("anih", anih) + chunk("seq ", seq_data) + chunk("LIST", fram);
  // The RIFF size counts from "ACON" onwards, not the eight bytes of "RIFF" and the size itself.
  return "RIFF" + [&] {
    std::string n;
    put32(n, uint32_t(body.size()));
    return n;
  }() + body;
}

constexpr uint8_t kRed[4] = {0, 0, 255, 255};
constexpr uint8_t kGreen[4] = {0, 255, 0, 255};
constexpr uint8_t kBlue[4] = {255, 0, 0, 255};

class CursorTableTest : public ::testing::Test {
 protected:
  TestMachine machine_;
  std::string write(std::string_view name, const std::string& bytes) {
    std::string path = std::string("C:\\Users\\tester\\") + std::string(name);
    // A non-void function cannot use ASSERT, so a failed write is recorded here and the test goes
    // on with the path.
    EXPECT_TRUE(write_file(path, bytes));
    return path;
  }
  // Reads the first pixel only, which is enough because the images compared this way have a single
  // colour. The frame must hold at least four bytes.
  static uint32_t colour_of(const CursorFrame& f) {
    uint32_t v;
    std::memcpy(&v, f.bgra.data(), 4);
    return v;
  }
};

TEST_F(CursorTableTest, LoadImageChoosesTheNearestImageAndScalesIt) {
  // Each size a different colour, so the choice shows.
  std::string path = write("a.cur", cur_file({{32, {kRed[0], kRed[1], kRed[2], kRed[3]}},
                                              {48, {kGreen[0], kGreen[1], kGreen[2], kGreen[3]}},
                                              {64, {kBlue[0], kBlue[1], kBlue[2], kBlue[3]}}}));
  struct Case {
    int size;
    const uint8_t* colour;
    uint32_t hotspot;
  } cases[] = {
      {32, kRed, 16}, {48, kGreen, 24}, {56, kBlue, 28}, {40, kGreen, 20}, {72, kBlue, 36}};
  for (const auto& c : cases) {
    auto h = LoadImageW(path, IMAGE_CURSOR, c.size, c.size, LR_LOADFROMFILE);
    ASSERT_TRUE(h) << c.size;
    auto frames = cursor_frames(*h);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ((*frames)[0].width, uint32_t(c.size));
    EXPECT_EQ((*frames)[0].hotspot_x, c.hotspot) << c.size;
    uint32_t want;
    std::memcpy(&want, c.colour, 4);
    EXPECT_EQ(colour_of((*frames)[0]), want) << c.size;
    EXPECT_TRUE(DestroyCursor(*h));
  }
}

TEST_F(CursorTableTest, LoadImageRefusals) {
  std::string junk = write("junk.cur", "not a cursor at all");
  EXPECT_EQ(LoadImageW(junk, IMAGE_CURSOR, 32, 32, LR_LOADFROMFILE).error().code, 13u);
  EXPECT_EQ(
      LoadImageW("C:\\Users\\tester\\none.cur", IMAGE_CURSOR, 32, 32, LR_LOADFROMFILE).error().code,
      2u);
  // The file is junk here too, yet the expected code is 87 and not 13: an unsupported image type
  // is reported ahead of bad contents.
  EXPECT_EQ(LoadImageW(junk, IMAGE_ICON, 32, 32, LR_LOADFROMFILE).error().code, 87u);
  EXPECT_EQ(SetSystemCursor(0x1234, OCR_NORMAL).error().code, 6u);
}

TEST_F(CursorTableTest, AniFramesFollowTheSequence) {
  std::string red = cur_file({{32, {kRed[0], kRed[1], kRed[2], kRed[3]}}});
  std::string blue = cur_file({{32, {kBlue[0], kBlue[1], kBlue[2], kBlue[3]}}});
  // Two stored frames and three steps: the result has one frame per step, so blue, red, blue.
  std::string path = write("b.ani", ani_file({red, blue}, {1, 0, 1}));
  auto h = LoadImageW(path, IMAGE_CURSOR, 32, 32, LR_LOADFROMFILE);
  ASSERT_TRUE(h);
  auto frames = cursor_frames(*h);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 3u);
  uint32_t r, b;
  std::memcpy(&r, kRed, 4);
  std::memcpy(&b, kBlue, 4);
  EXPECT_EQ(colour_of((*frames)[0]), b);
  EXPECT_EQ(colour_of((*frames)[1]), r);
  EXPECT_EQ(colour_of((*frames)[2]), b);
}

// An ".ani" file whose frame list holds `depth` frame lists, one inside the other, around
// the frames.
std::string nested_ani_file(const std::string& frame, size_t depth) {
  std::string anih;
  for (uint32_t v : {36u, 1u, 1u, 0u, 0u, 0u, 0u, 10u, 1u}) put32(anih, v);
  std::string inner = chunk("icon", frame);
  std::string heads;
  heads.reserve(depth * 12);
  for (size_t i = 0; i < depth; ++i) {
    heads += "LIST";
    // Each level adds a 12-byte head: "LIST", size, "fram". A level's size covers its own "fram",
    // the heads of the deeper levels and the icon chunk. With depth 2 that is 4 + 12 + inner for
    // the first and 4 + inner for the second. No level needs padding, since every part has an even
    // length.
    put32(heads, uint32_t(4 + 12 * (depth - 1 - i) + inner.size()));
    heads += "fram";
  }
  std::string body = "ACON" + chunk("anih", anih) + "LIST";
  put32(body, uint32_t(4 + heads.size() + inner.size()));
  body += "fram";
  body += heads;
  body += inner;
  std::string riff = "RIFF";
  put32(riff, uint32_t(body.size()));
  return riff + body;
}

TEST_F(CursorTableTest, AniFilesThatAskForMoreThanTheyHoldAreRefused) {
  // Each file stays under the 10 MB a saved cursor file may have; a loaded cursor gives back
  // at most 64 MiB of frames.
  std::string dot = cur_file({{1, {kRed[0], kRed[1], kRed[2], kRed[3]}}});
  std::string small = cur_file({{32, {kRed[0], kRed[1], kRed[2], kRed[3]}}});
  struct Case {
    const char* what;
    std::string file;
    int size;
    bool ok;
  } cases[] = {
      {"frame lists nested 300000 deep", nested_ani_file(small, 300000), 32, false},
      {"a frame list nested twice", nested_ani_file(small, 2), 32, true},
      {"500000 steps of one frame", ani_file({small}, std::vector<uint32_t>(500000, 0)), 256,
       false},
      {"256 steps of one frame at 256 px", ani_file({small}, std::vector<uint32_t>(256, 0)), 256,
       true},
      {"20000 one-pixel frames drawn at 256 px", ani_file(std::vector<std::string>(20000, dot), {}),
       256, false},
  };
  for (const auto& c : cases) {
    ASSERT_LT(c.file.size(), 10u << 20) << c.what;
    auto h = LoadImageW(write("big.ani", c.file), IMAGE_CURSOR, c.size, c.size, LR_LOADFROMFILE);
    if (!c.ok) {
      ASSERT_FALSE(h) << c.what;
      EXPECT_EQ(h.error().code, 13u) << c.what;
      EXPECT_EQ(h.error().message(), "数据无效。") << c.what;
      continue;
    }
    ASSERT_TRUE(h) << c.what;
    EXPECT_TRUE(DestroyCursor(*h));
  }
}

TEST_F(CursorTableTest, SetSystemCursorIsSeenByOtherThreadsAndProcesses) {
  std::string path = write("a.cur", cur_file({{32, {kRed[0], kRed[1], kRed[2], kRed[3]}}}));
  // Taken before the change, so that the later colour check shows an old handle following the
  // system table.
  auto arrow = LoadCursorW(IDC_ARROW);
  ASSERT_TRUE(arrow);
  EXPECT_TRUE(system_cursor_info(OCR_NORMAL)->builtin);

  // The join comes before any check, so the change is complete when this thread looks, and the
  // captured references stay valid.
  std::thread([&] {
    auto h = LoadImageW(path, IMAGE_CURSOR, 32, 32, LR_LOADFROMFILE);
    ASSERT_TRUE(h);
    EXPECT_TRUE(SetSystemCursor(*h, OCR_NORMAL));
    EXPECT_EQ(DestroyCursor(*h).error().code, 6u);  // the system owns it now
  }).join();
  auto info = system_cursor_info(OCR_NORMAL);
  EXPECT_FALSE(info->builtin);
  EXPECT_EQ(info->source, path);
  // The handle taken before shows the new look.
  uint32_t red;
  std::memcpy(&red, kRed, 4);
  EXPECT_EQ(colour_of(cursor_frames(*arrow)->at(0)), red);

  // Another process changes the registry and reloads; this process sees the result.
  ASSERT_TRUE(
      reg_set(Hive::CurrentUser, "Control Panel\\Cursors", "Arrow", RegValue::expand_sz("")));
  ASSERT_TRUE(
      reg_set(Hive::CurrentUser, "Control Panel\\Cursors", "Wait", RegValue::expand_sz(path)));
  ASSERT_TRUE(
      reg_set(Hive::CurrentUser, "Control Panel\\Cursors", "CursorBaseSize", RegValue::dword(48)));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child leaves by _exit, so it runs neither the fixture's destructor nor the rest of the
  // tests; its exit status carries the result of the reload.
  if (pid == 0) _exit(SystemParametersInfoW(SPI_SETCURSORS, 0, nullptr, 0) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(system_cursor_info(OCR_NORMAL)->builtin);
  auto wait = system_cursor_info(OCR_WAIT);
  EXPECT_EQ(wait->source, path);
  // The file holds only a 32 px image, so 48 shows that the reload used CursorBaseSize and scaled
  // the frame.
  EXPECT_EQ(wait->size, 48u);
  EXPECT_EQ(wait->frames.at(0).width, 48u);
}

TEST_F(CursorTableTest, ReloadSizeAndChangeBroadcast) {
  struct Case {
    std::optional<uint32_t> base, dpi;
    uint32_t size;
  } cases[] = {{{}, {}, 32}, {48, 144, 72}, {10, 96, 32}, {256, 480, 256}, {40, 50, 40}};
  // Both values are deleted first so that none carries over from the case before. The results are
  // ignored because a value may not be there.
  for (const auto& c : cases) {
    (void)reg_delete_value(Hive::CurrentUser, "Control Panel\\Cursors", "CursorBaseSize");
    (void)reg_delete_value(Hive::CurrentUser, "Control Panel\\Desktop\\WindowMetrics",
                           "AppliedDPI");
    if (c.base) {
      ASSERT_TRUE(reg_set(Hive::CurrentUser, "Control Panel\\Cursors", "CursorBaseSize",
                          RegValue::dword(*c.base)));
    }
    if (c.dpi) {
      ASSERT_TRUE(reg_set(Hive::CurrentUser, "Control Panel\\Desktop\\WindowMetrics", "AppliedDPI",
                          RegValue::dword(*c.dpi)));
    }
    EXPECT_EQ(system_cursor_load_size(), c.size);
  }
  // Emptied so that the single entry expected below can only come from the call that follows.
  clear_shell_journal();
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETCURSORS, 0, nullptr, SPIF_SENDCHANGE));
  auto journal = shell_journal();
  ASSERT_EQ(journal.size(), 1u);
  // 0x1A is WM_SETTINGCHANGE, whose wparam names the action that was carried out.
  EXPECT_EQ(journal[0]["msg"], 0x1A);
  EXPECT_EQ(journal[0]["wparam"], SPI_SETCURSORS);
  EXPECT_EQ(SystemParametersInfoW(0x1234, 0, nullptr, 0).error().code, 87u);
}

TEST_F(CursorTableTest, DrawIconExIntoA32BitDib) {
  // A 32 × 32 cursor whose right half is transparent: drawn at 64 × 64 on black, the left half
  // is red and the right half stays black.
  std::string d;
  put32(d, 40);
  put32(d, 32);
  put32(d, 64);
  put16(d, 1);
  put16(d, 32);
  for (int i = 0; i < 6; ++i) put32(d, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // The transparent half is red as well, and the mask is all zero, so only the alpha byte can
      // keep it from being drawn. Ignoring alpha would turn the right half red.
      const uint8_t px[4] = {0, 0, 255, uint8_t(x < 16 ? 255 : 0)};
      d.append(reinterpret_cast<const char*>(px), 4);
    }
  d.append(4 * 32, '\0');
  std::string file;
  put16(file, 0);
  put16(file, 2);
  put16(file, 1);
  file += std::string{char(32), char(32), 0, 0};
  put16(file, 0);
  put16(file, 0);
  put32(file, uint32_t(d.size()));
  // The one image starts right after the header and its entry: 6 + 16 = 22.
  put32(file, 22);
  file += d;
  auto h = LoadImageW(write("half.cur", file), IMAGE_CURSOR, 32, 32, LR_LOADFROMFILE);
  ASSERT_TRUE(h);
  ASSERT_TRUE(SetSystemCursor(*h, OCR_NORMAL));

  HDC screen = GetDC(0);
  ASSERT_NE(screen, 0u);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bm = CreateCompatibleBitmap(screen, 64, 64);
  HGDIOBJ old = SelectObject(mem, bm);
  ASSERT_NE(old, 0u);
  // Gives the bitmap a known colour, so that pixels the cursor leaves alone can be told from drawn
  // ones.
  ASSERT_TRUE(PatBlt(mem, 0, 0, 64, 64, BLACKNESS));
  ASSERT_TRUE(DrawIconEx(mem, 0, 0, *LoadCursorW(IDC_ARROW), 64, 64, 0, 0, DI_NORMAL));
  // Filled with a value that is neither 0 nor 255, so a byte GetDIBits did not write fails the
  // checks below.
  std::vector<uint8_t> bits(64 * 64 * 4, 0xEE);
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 64;
  // A negative height asks for rows from the top down, which lets px index row y directly.
  info.bmiHeader.biHeight = -64;
  EXPECT_EQ(GetDIBits(screen, bm, 0, 64, bits.data(), &info, DIB_RGB_COLORS), 64);
  auto px = [&](int x, int y) { return &bits[(size_t(y) * 64 + x) * 4]; };
  EXPECT_EQ(px(0, 0)[2], 255);
  // Scaling 32 to 64 moves the edge from column 16 to 32, so columns 31 and 32 are the last red
  // and the first black. Index 2 is the red byte of a B, G, R, A pixel.
  EXPECT_EQ(px(31, 63)[2], 255);
  EXPECT_EQ(px(32, 0)[2], 0);
  EXPECT_EQ(px(63, 63)[2], 0);
  // Asks for step 1 of a cursor that has only step 0, so the draw fails.
  EXPECT_EQ(DrawIconEx(mem, 0, 0, *LoadCursorW(IDC_ARROW), 64, 64, 1, 0, DI_NORMAL), false);
  // The old bitmap goes back before the deletes, because GDI does not delete a bitmap still
  // selected into a DC.
  EXPECT_EQ(SelectObject(mem, old), bm);
  EXPECT_TRUE(DeleteObject(bm));
  EXPECT_TRUE(DeleteDC(mem));
  EXPECT_EQ(ReleaseDC(0, screen), 1);
}

}  // namespace
}  // namespace platform
