// The ICO maker: sizes, shrink and centre crop, PNG frames, the container layout, and the order
// in which its refusals come.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include <nlohmann/json.hpp>

#include "icon_images/ico_maker.h"
#include "icon_images/ico_writer.h"
#include "icon_images/image_codec.h"
#include "icon_images/written_files.h"
#include "images_fixture.h"
#include "test_support/huge_pictures.h"

namespace {

using namespace images_test;
using icon_images::create_ico;

uint16_t le16(std::span<const uint8_t> b, size_t at) {
  return uint16_t(b[at] | (b[at + 1] << 8));
}
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
         (uint32_t(b[at + 3]) << 24);
}

struct Entry {
  int width_byte, height_byte;
  uint32_t length, offset;
  std::span<const uint8_t> png;
};

// Checks the header and directory against the layout and gives the entries.
std::vector<Entry> parse_ico(std::span<const uint8_t> ico) {
  std::vector<Entry> out;
  EXPECT_GE(ico.size(), 6u);
  if (ico.size() < 6) return out;
  EXPECT_EQ(le16(ico, 0), 0);
  EXPECT_EQ(le16(ico, 2), 1);
  const size_t count = le16(ico, 4);
  uint32_t expected_offset = static_cast<uint32_t>(6 + 16 * count);
  for (size_t i = 0; i < count; ++i) {
    const size_t e = 6 + 16 * i;
    Entry entry{ico[e], ico[e + 1], le32(ico, e + 8), le32(ico, e + 12), {}};
    EXPECT_EQ(ico[e + 2], 0) << "colour count, entry " << i;
    EXPECT_EQ(ico[e + 3], 0) << "reserved, entry " << i;
    EXPECT_EQ(le16(ico, e + 4), 1) << "planes, entry " << i;
    EXPECT_EQ(le16(ico, e + 6), 32) << "bits per pixel, entry " << i;
    EXPECT_EQ(entry.offset, expected_offset) << "entry " << i;
    expected_offset += entry.length;
    if (entry.offset + uint64_t{entry.length} <= ico.size())
      entry.png = ico.subspan(entry.offset, entry.length);
    out.push_back(entry);
  }
  EXPECT_EQ(expected_offset, ico.size()) << "nothing may follow the last picture";
  return out;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class IcoMakerTest : public ImagesTest {
 protected:
  std::string source(const std::string& name, const std::string& bytes) {
    return write("D:\\Pictures\\" + name, bytes);
  }
  // A place among the ICO maker's results, where it writes.
  static std::string icons(std::string_view rel) {
    return platform::join(profile(), "Documents\\Brindlecove\\ICO", rel);
  }
  std::vector<uint8_t> made(const std::string& path) {
    const std::string s = read(path);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
};

TEST_F(IcoMakerTest, DefaultSizesMatchTheLayoutAndAnIndependentReader) {
  const std::string in = source("photo.png", gradient(300, 200));
  const std::string out = icons("New Folder\\photo.ico");  // the folders do not exist yet
  auto r = create_ico(in, out, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, out);

  const std::vector<uint8_t> ico = made(out);
  const auto entries = parse_ico(ico);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].offset, 102u);
  const uint32_t sizes[] = {256, 128, 64, 48, 32, 16};
  for (size_t i = 0; i < 6; ++i) {
    const uint32_t n = sizes[i];
    EXPECT_EQ(entries[i].width_byte, n == 256 ? 0 : int(n));
    EXPECT_EQ(entries[i].height_byte, entries[i].width_byte);
    const PngInfo info = png_info(entries[i].png);
    EXPECT_EQ(info.width, n);
    EXPECT_EQ(info.height, n);
    EXPECT_EQ(info.depth, 8);
    EXPECT_EQ(info.colour_type, 6) << "RGBA";
    EXPECT_EQ(entries[i].png[28], 0) << "no interlace";
    EXPECT_EQ(info.chunks.front(), "IHDR");
    EXPECT_EQ(info.chunks.back(), "IEND");
    for (const auto& c : info.chunks) EXPECT_TRUE(c == "IHDR" || c == "IDAT" || c == "IEND") << c;
  }

  // icoutils reads it back: the same sizes, each a 32-bit picture.
  const std::filesystem::path file = host(out);
  const std::string listing = run("icotool -l '" + file.string() + "' 2>&1");
  std::regex line(R"(--icon --index=(\d+) --width=(\d+) --height=(\d+) --bit-depth=32)");
  std::vector<uint32_t> listed;
  for (std::sregex_iterator it(listing.begin(), listing.end(), line), end; it != end; ++it) {
    EXPECT_EQ((*it)[2], (*it)[3]);
    listed.push_back(static_cast<uint32_t>(std::stoul((*it)[2])));
  }
  EXPECT_EQ(listed, std::vector<uint32_t>(std::begin(sizes), std::end(sizes))) << listing;

  // ...and extracts PNG frames identical to what the directory points at.
  const std::filesystem::path dir = file.parent_path() / "extracted";
  std::filesystem::create_directories(dir);
  run("icotool -x -o '" + dir.string() + "' '" + file.string() + "' 2>&1");
  size_t compared = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    std::ifstream s(f.path(), std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
    const PngInfo info = png_info(bytes_of(png));
    for (size_t i = 0; i < 6; ++i)
      if (sizes[i] == info.width) {
        EXPECT_EQ(png, text_of(entries[i].png)) << f.path();
        ++compared;
      }
  }
  EXPECT_EQ(compared, 6u);
}

TEST_F(IcoMakerTest, SizeListIsSortedDescendingWithoutDuplicates) {
  struct Case {
    std::optional<std::vector<uint32_t>> sizes;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {std::nullopt, {256, 128, 64, 48, 32, 16}},
      {std::vector<uint32_t>{}, {256, 128, 64, 48, 32, 16}},
      {std::vector<uint32_t>{16, 256, 16, 32}, {256, 32, 16}},
      {std::vector<uint32_t>{48}, {48}},
  };
  for (const auto& c : cases) EXPECT_EQ(icon_images::normalise_ico_sizes(c.sizes), c.expected);
}

TEST_F(IcoMakerTest, UnusualSizesAreBuiltAsAsked) {
  const std::string in = source("small.png", gradient(40, 40));
  const std::string out = icons("odd.ico");
  ASSERT_TRUE(create_ico(in, out, std::vector<uint32_t>{0, 300, 256}).has_value());
  const std::vector<uint8_t> ico = made(out);
  const auto entries = parse_ico(ico);
  ASSERT_EQ(entries.size(), 3u);
  const uint32_t png_edges[] = {300, 256, 1};  // 0 becomes a 1 x 1 picture
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].width_byte, 0) << "300, 256 and 0 all record 0";
    EXPECT_EQ(png_info(entries[i].png).width, png_edges[i]);
    EXPECT_EQ(png_info(entries[i].png).height, png_edges[i]);
  }
}

TEST_F(IcoMakerTest, WideSourceIsShrunkOnceThenCroppedAtTheCentre) {
  // 300 x 200: red bands 50 px wide at both ends, blue between. Fitted to the largest size,
  // 256 x 171, the square starts at x = 42 and holds blue to its edges; a crop from the left, or
  // one taken before fitting, would show red.
  const std::string in =
      source("wide.png", make_picture(300, 200, 3, ".png", [](int x, int, int b) {
               const bool red = x < 50 || x >= 250;
               return unsigned(b == 0 ? (red ? 255 : 0) : b == 2 ? (red ? 0 : 255) : 0);
             }));
  const std::string out = icons("wide.ico");
  ASSERT_TRUE(create_ico(in, out, std::vector<uint32_t>{256, 16}).has_value());
  const std::vector<uint8_t> ico = made(out);  // the entries point into it
  const auto entries = parse_ico(ico);
  ASSERT_EQ(entries.size(), 2u);
  const Rgba px = decode_rgba(entries[1].png);
  ASSERT_EQ(px.w, 16);
  for (int y = 0; y < 16; y += 5) {
    for (int x : {0, 8, 15}) {
      EXPECT_GT(px.at(x, y)[2], 200) << x << "," << y;
      EXPECT_LT(px.at(x, y)[0], 60) << x << "," << y;
      EXPECT_EQ(px.at(x, y)[3], 255) << "no alpha in the source means opaque";
    }
  }
  EXPECT_EQ(icon_images::fit_dimensions(300, 200, 256), (std::pair<uint32_t, uint32_t>{256, 171}));
  EXPECT_EQ(icon_images::fit_dimensions(10000, 10, 256), (std::pair<uint32_t, uint32_t>{256, 1}));
  EXPECT_EQ(icon_images::fit_dimensions(256, 256, 256), std::nullopt);
}

TEST_F(IcoMakerTest, PictureOfTheRequestedSizeIsTheSourceConvertedToRgba) {
  // Grey with alpha at 16 bits: grey spreads to the three channels, samples scale to 8 bits.
  const std::string in = source(
      "grey.png", make_picture(
                      64, 64, 2, ".png",
                      [](int x, int y, int b) { return unsigned(b == 0 ? x * 1000 + y : 40000); },
                      VIPS_FORMAT_USHORT));
  const std::string out = icons("grey.ico");
  ASSERT_TRUE(create_ico(in, out, std::vector<uint32_t>{128, 64, 16}).has_value());
  const std::vector<uint8_t> ico = made(out);  // the entries point into it
  const auto entries = parse_ico(ico);
  ASSERT_EQ(entries.size(), 3u);
  const Rgba px = decode_rgba(entries[1].png);
  ASSERT_EQ(px.w, 64);
  for (int x : {0, 17, 63}) {
    const int y = 5;
    const int grey = int(std::lround((x * 1000 + y) * 255.0 / 65535.0));
    EXPECT_EQ(px.at(x, y)[0], grey) << x;
    EXPECT_EQ(px.at(x, y)[1], grey) << x;
    EXPECT_EQ(px.at(x, y)[2], grey) << x;
    EXPECT_EQ(px.at(x, y)[3], int(std::lround(40000 * 255.0 / 65535.0)));
  }
  EXPECT_EQ(png_info(entries[0].png).width, 128u) << "enlarged";
}

TEST_F(IcoMakerTest, EnlargingKeepsFlatColourFlat) {
  // The hand-written Lanczos3 enlargement must keep a flat picture flat (weights sum to one)
  // and its alpha intact.
  const std::string in = source("flat.png", make_picture(10, 10, 4, ".png", [](int, int, int b) {
                                  return unsigned(b == 0 ? 200 : b == 1 ? 100 : b == 2 ? 50 : 128);
                                }));
  const std::string out = icons("flat.ico");
  ASSERT_TRUE(create_ico(in, out, std::vector<uint32_t>{37}).has_value());
  const std::vector<uint8_t> ico = made(out);
  const Rgba px = decode_rgba(parse_ico(ico)[0].png);
  ASSERT_EQ(px.w, 37);
  for (int y = 0; y < 37; y += 6)
    for (int x = 0; x < 37; x += 6)
      EXPECT_EQ(std::vector<int>(px.at(x, y), px.at(x, y) + 4),
                (std::vector<int>{200, 100, 50, 128}));
}

TEST_F(IcoMakerTest, EnlargingAHardEdgeClampsItsRingingInsteadOfWrapping) {
  // Lanczos3 overshoots beside a black/white edge; the overshoot must be clamped to the sample
  // range, never wrapped round to the other end (a dark dot on the white side, or the reverse).
  struct Case {
    const char* name;
    VipsBandFormat format;
    unsigned white;
  };
  for (const Case& c :
       {Case{"edge8.png", VIPS_FORMAT_UCHAR, 255}, Case{"edge16.png", VIPS_FORMAT_USHORT, 65535}}) {
    SCOPED_TRACE(c.name);
    const std::string in = source(
        c.name,
        make_picture(
            8, 8, 1, ".png", [&](int x, int, int) { return x < 4 ? 0u : c.white; }, c.format));
    const std::string out = icons(std::string(c.name) + ".ico");
    ASSERT_TRUE(create_ico(in, out, std::vector<uint32_t>{37}).has_value());
    const std::vector<uint8_t> ico = made(out);
    const Rgba px = decode_rgba(parse_ico(ico)[0].png);
    ASSERT_EQ(px.w, 37);
    for (int x = 0; x < 37; ++x) {
      const int v = px.at(x, 18)[0];
      if (x < 14) {
        EXPECT_LE(v, 40) << "x=" << x;
      } else if (x > 22) {
        EXPECT_GE(v, 215) << "x=" << x;
      }
    }
    EXPECT_EQ(px.at(0, 18)[0], 0);
    EXPECT_EQ(px.at(36, 18)[0], 255);
  }
}

TEST_F(IcoMakerTest, LargeJpegKeepsItsFrameSizes) {
  const std::string in = source("big.JPG", gradient(2400, 1600, ".jpg"));
  const std::string out = icons("big.ico");
  ASSERT_TRUE(create_ico(in, out, std::vector<uint32_t>{256, 48, 32, 16}).has_value());
  const std::vector<uint8_t> ico = made(out);  // the entries point into it
  const auto entries = parse_ico(ico);
  ASSERT_EQ(entries.size(), 4u);
  const uint32_t sizes[] = {256, 48, 32, 16};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(png_info(entries[i].png).width, sizes[i]);
}

// Red squares in the formats our own readers decode, written byte by byte.
std::string red_tga(int w) {
  std::string t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, char(w), 0, char(w), 0, 24, 0};
  for (int i = 0; i < w * w; ++i) t += {0, 0, char(255)};
  return t;
}
std::string be32_text(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string red_qoi(int w) {
  std::string q = "qoif" + be32_text(w) + be32_text(w) + std::string{3, 0};
  q += {char(0xFE), char(255), 0, 0};
  for (int left = w * w - 1; left > 0; left -= 62) q += char(0xC0 | (std::min(left, 62) - 1));
  return q + std::string(7, '\0') + "\1";
}
std::string red_farbfeld(int w) {
  std::string f = "farbfeld" + be32_text(w) + be32_text(w);
  for (int i = 0; i < w * w; ++i) f += {char(255), char(255), 0, 0, 0, 0, char(255), char(255)};
  return f;
}

TEST_F(IcoMakerTest, EveryDecodedFormatIsAccepted) {
  // The picture keeps its colours through each decoder: a red square stays red.
  auto red = [](int w, const char* suffix, int bands = 3) {
    return make_picture(w, w, bands, suffix,
                        [](int, int, int b) { return unsigned(b == 0 || b == 3 ? 255 : 0); });
  };
  const std::string icon_source = source("for-icon.png", red(64, ".png", 4));
  ASSERT_TRUE(create_ico(icon_source, icons("red.ico"), std::vector<uint32_t>{16, 48}).has_value());
  const std::string inputs[] = {
      source("a.png", red(40, ".png")),  source("b.jpeg", red(40, ".jpg")),
      source("c.gif", red(40, ".gif")),  source("d.webp", red(40, ".webp")),
      source("e.TIFF", red(40, ".tif")), source("f.bmp", red(40, ".bmp")),
      source("g.ppm", red(40, ".ppm")),  icons("red.ico"),
      source("h.tga", red_tga(40)),      source("i.qoi", red_qoi(40)),
      source("j.ff", red_farbfeld(40)),
  };
  for (const auto& in : inputs) {
    const std::string out = icons(platform::file_name(in) + ".ico");
    auto r = create_ico(in, out, std::vector<uint32_t>{16});
    ASSERT_TRUE(r.has_value()) << in << ": " << r.error();
    const std::vector<uint8_t> ico = made(out);
    const Rgba px = decode_rgba(parse_ico(ico).at(0).png);
    ASSERT_EQ(px.w, 16) << in;
    EXPECT_GT(px.at(8, 8)[0], 240) << in;
    EXPECT_LT(px.at(8, 8)[1], 15) << in;
    EXPECT_EQ(px.at(8, 8)[3], 255) << in;
  }
  // Content that is not what the extension names is refused as a load failure; a BMP name on
  // other content never reaches the general-purpose decoder.
  for (const char* name : {"x.tga", "x.qoi", "x.exr", "x.dds", "x.ff", "svg-inside.bmp"}) {
    const std::string in = source(name, "<svg xmlns='http://www.w3.org/2000/svg'/>");
    auto r = create_ico(in, icons("x.ico"), std::nullopt);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_TRUE(r.error().starts_with("图片加载失败: ")) << r.error();
  }
}

TEST_F(IcoMakerTest, RefusalsComeInStepOrderAndWriteNothing) {
  const std::string png = gradient(20, 20);
  const std::string good = source("ok.png", png);
  const std::string as_dat = source("real-png.dat", png);
  const std::string corrupt = source("broken.png", png.substr(0, png.size() / 2));
  ASSERT_TRUE(platform::create_dir_all("D:\\Folder.png"));
  struct Case {
    std::string in, out, expected_prefix;
  };
  const Case cases[] = {
      {"D:\\Pictures\\missing.png", "x", "源文件不存在: D:\\Pictures\\missing.png"},
      {as_dat, "D:\\Out\\a.ico", "图片加载失败: "},  // the extension decides, not the content
      {corrupt, "D:\\Out\\a.ico", "图片加载失败: "},
      {"D:\\Folder.png", "D:\\Out\\a.ico", "图片加载失败: "},
      {good, "", "输出路径非法"},
      {good, "D:\\Out\\..\\a.ico", "输出路径包含路径穿越（..），已拒绝"},
      {good, "Out\\a.ico", "输出路径必须是绝对路径"},
      {good, "D:\\a.ico", "不允许写入盘符根目录"},
      {good, "C:\\Windows\\Icons\\a.ico", "目标路径位于系统目录，已拒绝"},
  };
  for (const auto& c : cases) {
    auto r = create_ico(c.in, c.out, std::nullopt);
    ASSERT_FALSE(r.has_value()) << c.in << " -> " << c.out;
    EXPECT_TRUE(r.error().starts_with(c.expected_prefix)) << r.error();
    if (c.expected_prefix.back() != ' ') {
      EXPECT_EQ(r.error(), c.expected_prefix);
    }
  }
  EXPECT_FALSE(platform::exists("D:\\Out"));
  EXPECT_FALSE(platform::exists("D:\\a.ico"));
  EXPECT_FALSE(platform::exists("C:\\Windows\\Icons"));
}

// The ICO maker's whole road is held to the picture budget before a pixel is decoded: the work a
// progressive JPEG's scans ask for, and the resize, RGBA copy and PNG of its largest size beside
// the fitted picture. A small grey JPEG claiming 30000 x 17000 is shrunk on load and made.
TEST_F(IcoMakerTest, TheRoadIsHeldToThePictureBudget) {
  const auto write_bytes = [&](const std::string& name, const test_support::PictureBytes& b) {
    return source(name, std::string(b.begin(), b.end()));
  };
  const std::string small = source("small.png", gradient(20, 20));
  const struct {
    std::string in;
    std::vector<uint32_t> sizes;
    const char* error;  // after "图片加载失败: "; nullptr: made
  } cases[] = {
      {write_bytes("scans.jpg", test_support::progressive_jpeg(1024, 1024, 101, false)),
       {256},
       "JPEG 扫描次数过多（101 次），超过 100 次的上限"},
      {write_bytes("work.jpg", test_support::progressive_jpeg(16384, 10000, 30)),
       {256},
       "JPEG 解码工作量过大（30 次扫描 × 163840000 像素），超过上限"},
      {small, {6000}, "超过 512 MiB 的内存上限"},
      {write_bytes("grey.jpg", test_support::grey_jpeg(30000, 17000)), {256, 16}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = create_ico(c.in, icons("budget.ico"), c.sizes);
    if (!c.error) {
      EXPECT_TRUE(r) << r.error();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("图片加载失败: ")) << r.error();
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

// Where an icon may be written: among the results or where a save dialog pointed, with an ".ico"
// name; shares, verbatim and device forms are refused by their text; a link in the name's place
// is not written through. Nothing the page names elsewhere is touched.
TEST_F(IcoMakerTest, WritesOnlyAmongTheResultsOrWhereASaveDialogPointed) {
  const std::string in = source("ok.png", gradient(20, 20));
  const std::filesystem::path share = machine_.root() / "share";
  std::filesystem::create_directories(share);
  platform::set_share({"srv", "s", share});
  const std::string docs = profile() + "\\Documents";
  const std::string thesis = write(docs + "\\thesis.docx", "thesis");
  const std::string header = write("D:\\BrindlecoveVaults\\0123456789abcdef\\header.json", "keys");
  const std::string menu = write(
      platform::get_env("APPDATA").value() + "\\com.brindlecove.app\\shell_menu_config.json", "{}");
  ASSERT_TRUE(platform::create_dir_all("D:\\Elsewhere"));
  ASSERT_TRUE(platform::create_dir_all(icons("")));
  ASSERT_TRUE(platform::create_symlink("D:\\Elsewhere\\made.ico", icons("dangling.ico"), false));
  ASSERT_TRUE(platform::create_dir_all("D:\\Chosen"));
  app_shell::PickedPaths picked;
  picked.record(app_shell::Choice::Folder, "D:\\Chosen");
  picked.record(app_shell::Choice::SaveTarget, "D:\\Saved\\mine.ico");

  const std::string form = "输出路径不能是网络路径或设备路径";
  const std::string wrong = "写入 ICO 失败: 不支持的输出格式，请使用 .ico 文件名";
  const std::string outside = "输出路径不在允许写入的范围内: ";
  const std::string name = "输出路径包含无效的名称: ";
  const std::string link_refused = platform::OsError{platform::kErrorCantResolveFilename}.display();
  struct Case {
    std::string out, refusal;  // "" when written
  } cases[] = {
      {"\\\\srv\\s\\x.ico", form},
      {"\\\\?\\" + icons("v.ico"), form},
      {"\\\\?\\UNC\\srv\\s\\x.ico", form},
      {"\\\\.\\pipe\\x", form},
      {"\\\\.\\C:", form},
      {"\\\\.\\" + icons("d.ico"), form},
      {icons("nul.ico"), form},
      {thesis, wrong},
      {header, wrong},
      {menu, wrong},
      {icons("x.png"), wrong},
      {icons("x.ico."), wrong},
      // Names Windows keeps otherwise than written: a stream of desktop.ini, a device, a folder
      // whose trailing dot goes.
      {icons("desktop.ini:x.ico"), name + icons("desktop.ini:x.ico")},
      {icons("con\\x.ico"), name + icons("con\\x.ico")},
      {icons("sub.\\x.ico"), name + icons("sub.\\x.ico")},
      {icons("a|b.ico"), name + icons("a|b.ico")},
      {docs + "\\thesis.ico", outside + docs + "\\thesis.ico"},
      {"D:\\BrindlecoveVaults\\0123456789abcdef\\x.ico",
       outside + "D:\\BrindlecoveVaults\\0123456789abcdef\\x.ico"},
      {"D:\\Chosen\\x.ico", outside + "D:\\Chosen\\x.ico"},
      {icons("dangling.ico"), "写入 ICO 失败: " + link_refused},
      {icons("made.ICO"), ""},
      {"D:\\Saved\\mine.ico", ""},
  };
  for (const auto& c : cases) {
    auto r = create_ico(in, c.out, std::vector<uint32_t>{16}, picked);
    EXPECT_EQ(r ? std::string() : r.error(), c.refusal) << c.out;
  }
  EXPECT_TRUE(std::filesystem::is_empty(share)) << "nothing reached the share";
  EXPECT_EQ(read(thesis), "thesis");
  EXPECT_EQ(read(header), "keys");
  EXPECT_EQ(read(menu), "{}");
  EXPECT_FALSE(platform::exists(docs + "\\thesis.ico"));
  EXPECT_FALSE(platform::exists("D:\\Chosen\\x.ico"));
  EXPECT_FALSE(platform::exists("D:\\Elsewhere\\made.ico"));
  EXPECT_FALSE(platform::exists(icons("con"))) << "no folder made for a refused name";
  EXPECT_FALSE(platform::exists(icons("sub")));
  for (const auto& made : {icons("made.ICO"), std::string("D:\\Saved\\mine.ico")})
    EXPECT_EQ(parse_ico(this->made(made)).size(), 1u) << made;

  // The picture itself: a share or device form is refused before it is looked at, unless the
  // user picked it there.
  std::ofstream(share / "pic.png", std::ios::binary) << gradient(20, 20);
  EXPECT_EQ(create_ico("\\\\srv\\s\\pic.png", icons("s.ico"), std::nullopt, picked).error(),
            "源路径不能是网络路径或设备路径");
  EXPECT_EQ(create_ico("\\\\.\\" + in, icons("s.ico"), std::nullopt, picked).error(),
            "源路径不能是网络路径或设备路径");
  picked.record(app_shell::Choice::OpenFile, "\\\\srv\\s\\pic.png");
  EXPECT_TRUE(create_ico("\\\\srv\\s\\pic.png", icons("s.ico"), std::nullopt, picked));
}

TEST_F(IcoMakerTest, ExistingIconIsReplacedAndReadOnlyOneRefused) {
  const std::string in = source("ok.png", gradient(20, 20));
  const std::string out = write(icons("a.ico"), "old");
  ASSERT_TRUE(create_ico(in, out, std::vector<uint32_t>{16}).has_value());
  EXPECT_EQ(parse_ico(made(out)).size(), 1u);
  ASSERT_TRUE(platform::set_attributes(out, platform::kAttrReadonly));
  auto r = create_ico(in, out, std::vector<uint32_t>{16});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("写入 ICO 失败: ")) << r.error();
}

// The icons made in an earlier run may be read by the page again while each is still the file
// written; one replaced since, deleted, swapped for a link, or named by a planted entry outside
// the results is not granted, and the record forgets it.
TEST_F(IcoMakerTest, EarlierRunsIconsAreReadableAgainWhileUnchanged) {
  const std::string in = source("ok.png", gradient(20, 20));
  for (const char* name : {"kept.ico", "rewritten.ico", "deleted.ico", "linked.ico"})
    ASSERT_TRUE(create_ico(in, icons(name), std::vector<uint32_t>{16, 32}).has_value()) << name;
  app_shell::PickedPaths saved;
  saved.record(app_shell::Choice::SaveTarget, "D:\\Saved\\mine.ico");
  ASSERT_TRUE(create_ico(in, "D:\\Saved\\mine.ico", std::vector<uint32_t>{16}, saved));

  // Another program replaces one (another size), one is deleted, one becomes a link to a secret
  // of the same size; an entry for a file outside the results is planted in the record.
  write(icons("rewritten.ico"), "not the icon that was made");
  ASSERT_TRUE(platform::remove_file(icons("deleted.ico")));
  const std::string secret = write("D:\\secret.txt", read(icons("linked.ico")));
  ASSERT_TRUE(platform::remove_file(icons("linked.ico")));
  ASSERT_TRUE(platform::create_symlink(secret, icons("linked.ico"), false));
  auto record = nlohmann::json::parse(read(icon_images::written_record_path()));
  const auto secret_info = platform::stat_entry(secret);
  ASSERT_TRUE(secret_info);
  record.push_back({{"path", *platform::canonicalize(secret)},
                    {"size", secret_info->size},
                    {"modified_ms", secret_info->modified_unix_ms}});
  write(icon_images::written_record_path(), record.dump());

  app_shell::PickedPaths next_run;
  icon_images::restore_written(next_run);
  auto readable = [&](const std::string& path) {
    auto canonical = platform::canonicalize_for_create(path);
    return canonical && next_run.may_read(*canonical);
  };
  EXPECT_TRUE(readable(icons("kept.ico")));
  for (const std::string& path : {icons("rewritten.ico"), icons("deleted.ico"), icons("linked.ico"),
                                  secret, std::string("D:\\Saved\\mine.ico")})
    EXPECT_FALSE(readable(path)) << path;
  const auto kept = nlohmann::json::parse(read(icon_images::written_record_path()));
  ASSERT_EQ(kept.size(), 1u) << kept.dump();
  EXPECT_EQ(kept[0]["path"], *platform::canonicalize(icons("kept.ico")));
}

TEST(IcoLayout, CountAndOffsetsStayWithinTheirFields) {
  std::vector<uint64_t> lengths(65535, 1);
  auto ok = icon_images::ico_image_offsets(lengths);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->front(), 6u + 16u * 65535u);
  lengths.push_back(1);
  EXPECT_FALSE(icon_images::ico_image_offsets(lengths).has_value());

  const uint64_t near_end = 0xFFFFFFFFull - 6 - 32;
  EXPECT_TRUE(icon_images::ico_image_offsets(std::vector<uint64_t>{near_end, 0}).has_value());
  EXPECT_FALSE(icon_images::ico_image_offsets(std::vector<uint64_t>{near_end, 1}).has_value());
}

TEST(IcoLayout, OnePictureIcon) {
  const std::vector<uint8_t> png = {1, 2, 3, 4, 5};
  auto ico = icon_images::wrap_png_as_ico(256, png);
  ASSERT_TRUE(ico.has_value());
  const std::vector<uint8_t> expected = {0, 0, 1, 0, 1,  0,         // header
                                         0, 0, 0, 0, 1,  0, 32, 0,  // 256 x 256, 1 plane, 32 bpp
                                         5, 0, 0, 0, 22, 0, 0,  0,  // length, offset
                                         1, 2, 3, 4, 5};
  EXPECT_EQ(*ico, expected);
}

}  // namespace

namespace {

// Which picture of an icon file an icon of a given size is drawn from: the nearest size, the
// larger on a tie; without a size the largest, as before.
TEST(IcoDecode, PicksThePictureNearestTheAskedSize) {
  std::vector<icon_images::IcoPicture> pictures;
  for (uint32_t side : {16u, 32u, 48u, 256u}) {
    // Each size its own colour: red carries the size.
    std::vector<uint8_t> rgba(size_t(side) * side * 4, 255);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = uint8_t(side & 0xFF);
    auto png = icon_images::encode_png_rgba8(rgba, side, side);
    ASSERT_TRUE(png) << png.error();
    pictures.push_back({side, *png});
  }
  auto ico = icon_images::build_ico(pictures);
  ASSERT_TRUE(ico) << ico.error();
  const std::pair<std::optional<uint32_t>, uint32_t> cases[] = {
      {48, 48}, {40, 48}, {20, 16}, {100, 48}, {300, 256}, {std::nullopt, 256},
  };
  for (const auto& [asked, side] : cases) {
    SCOPED_TRACE(asked ? std::to_string(*asked) : "none");
    icon_images::DecodeOptions options;
    options.icon_size = asked;
    auto pic = icon_images::decode_image(*ico, icon_images::ImageFormat::Ico, options);
    ASSERT_TRUE(pic) << pic.error();
    EXPECT_EQ(pic->width(), side);
    auto rgba = icon_images::to_rgba8(*pic);
    ASSERT_TRUE(rgba);
    EXPECT_EQ((*rgba)[0], uint8_t(side & 0xFF));
  }
}

}  // namespace

namespace {

// A PNG of one colour: red carries `tag`.
std::vector<uint8_t> flat_png(uint32_t w, uint32_t h, uint8_t tag) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4, 255);
  for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = tag;
  auto png = icon_images::encode_png_rgba8(rgba, w, h);
  EXPECT_TRUE(png) << png.error();
  return png.value_or(std::vector<uint8_t>{});
}

// The directory gives a side in one byte (0 for 256 and more): an icon's pictures are chosen by
// the sizes their own headers give. A 600 x 600 picture listed as 256 beside a true 256 one is
// drawn only where the largest is asked for.
TEST(IcoDecode, PicksByTheSizeThePicturesReallyHave) {
  const std::vector<icon_images::IcoPicture> pictures = {
      {600, flat_png(600, 600, 60)}, {256, flat_png(256, 256, 25)}, {32, flat_png(32, 32, 3)}};
  auto ico = icon_images::build_ico(pictures);
  ASSERT_TRUE(ico) << ico.error();
  struct Case {
    const char* label;
    std::optional<uint32_t> near, fit;
    uint32_t side;
    uint8_t tag;
  } cases[] = {
      {"nearest 256", 256, std::nullopt, 256, 25},
      {"nearest 300", 300, std::nullopt, 256, 25},
      {"nearest 500", 500, std::nullopt, 600, 60},
      {"nearest 30", 30, std::nullopt, 32, 3},
      {"fitted in 256: the smallest that fills it", std::nullopt, 256, 256, 25},
      {"fitted in 400: the only one that fills it", std::nullopt, 400, 400, 60},
      {"fitted in 1000: the largest", std::nullopt, 1000, 600, 60},
      {"the largest", std::nullopt, std::nullopt, 600, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    icon_images::DecodeOptions options;
    options.icon_size = c.near;
    options.fit_within = c.fit;
    auto pic = icon_images::decode_image(*ico, icon_images::ImageFormat::Ico, options);
    ASSERT_TRUE(pic) << pic.error();
    EXPECT_EQ(pic->width(), c.side);
    auto rgba = icon_images::to_rgba8(*pic);
    ASSERT_TRUE(rgba);
    EXPECT_NEAR((*rgba)[(size_t(pic->height() / 2) * pic->width() + pic->width() / 2) * 4], c.tag,
                1);
  }
}

// A picture stored as a bitmap is decoded from an icon file of that entry alone: asked for 32, a
// true 32 x 32 bitmap (written by ImageMagick) is drawn, not the 600 x 600 PNG listed before it
// as 32.
TEST(IcoDecode, BitmapPictureIsDecodedOnItsOwn) {
  const std::string written =
      run("/usr/bin/convert -size 32x32 xc:'rgb(0,200,0)' ico:- 2>/dev/null");
  const std::vector<uint8_t> alone(written.begin(), written.end());
  ASSERT_GE(alone.size(), 22u + 40u);
  const auto bitmap = std::span(alone).subspan(le32(alone, 18));
  ASSERT_EQ(le32(bitmap, 0), 40u) << "a bitmap entry";
  // The PNG entry first, listed as 32 and as deep, then the bitmap entry.
  const std::vector<uint8_t> png = flat_png(600, 600, 60);
  std::vector<uint8_t> ico = {0, 0, 1, 0, 2, 0};
  const auto entry = [&](std::span<const uint8_t> listed, size_t size, size_t at) {
    ico.insert(ico.end(), listed.begin(), listed.begin() + 8);
    for (size_t v : {size, at})
      for (int i = 0; i < 4; ++i) ico.push_back(uint8_t(v >> (8 * i)));
  };
  const size_t first = 6 + 2 * 16;
  entry(std::span(alone).subspan(6, 16), png.size(), first);
  entry(std::span(alone).subspan(6, 16), bitmap.size(), first + png.size());
  ico.insert(ico.end(), png.begin(), png.end());
  ico.insert(ico.end(), bitmap.begin(), bitmap.end());
  icon_images::DecodeOptions options;
  options.icon_size = 32;
  auto pic = icon_images::decode_image(ico, icon_images::ImageFormat::Ico, options);
  ASSERT_TRUE(pic) << pic.error();
  EXPECT_EQ(pic->width(), 32u);
  EXPECT_EQ(pic->height(), 32u);
  auto rgba = icon_images::to_rgba8(*pic);
  ASSERT_TRUE(rgba) << rgba.error();
  ASSERT_EQ(rgba->size(), 32u * 32 * 4);
  EXPECT_EQ((std::vector<uint8_t>(rgba->begin() + 4 * 500, rgba->begin() + 4 * 501)),
            (std::vector<uint8_t>{0, 200, 0, 255}));
}

// A picture stored as PNG inside an icon costs what the PNG decode costs: an interlaced one is
// read whole before its first row, as it is when the PNG comes alone.
TEST(IcoDecode, PngPictureCountsWhatAPngDecodeCounts) {
  const std::string interlaced = images_test::gradient(400, 1200, ".png[interlace]");
  auto ico = icon_images::wrap_png_as_ico(
      256, std::span(reinterpret_cast<const uint8_t*>(interlaced.data()), interlaced.size()));
  ASSERT_TRUE(ico) << ico.error();
  const uint64_t n = 400 * 1200;  // RGB: 3 n for the picture, 3 n more for the loader
  for (const auto& [max_bytes, decodes] : {std::pair{4 * n, false}, std::pair{7 * n, true}}) {
    SCOPED_TRACE(max_bytes / n);
    icon_images::DecodeOptions options;
    options.max_bytes = max_bytes;
    auto pic = icon_images::decode_image(*ico, icon_images::ImageFormat::Ico, options);
    if (decodes) {
      ASSERT_TRUE(pic) << pic.error();
      EXPECT_EQ(pic->width(), 400u);
      EXPECT_EQ(pic->height(), 1200u);
    } else {
      ASSERT_FALSE(pic) << "decoded";
      EXPECT_NE(pic.error().find("的内存上限"), std::string::npos) << pic.error();
    }
  }
}

// An icon that goes into the store is drawn by its directory's sizes: each PNG picture is the
// size its entry lists, so none is larger than 256 x 256.
TEST(IcoDirectory, StoredPngPicturesAreTheSizeTheirEntryLists) {
  const std::string mismatch = "ICO 中 PNG 图片的尺寸与目录不符";
  struct Case {
    const char* label;
    std::vector<icon_images::IcoPicture> pictures;
    const char* error;  // nullptr: taken
  };
  const Case cases[] = {
      {"256 listed as 0, and 48",
       {{256, flat_png(256, 256, 1)}, {48, flat_png(48, 48, 2)}},
       nullptr},
      {"40 listed as 40", {{40, flat_png(40, 40, 1)}}, nullptr},
      {"300 listed as 0", {{300, flat_png(300, 300, 1)}}, mismatch.c_str()},
      {"64 listed as 32", {{32, flat_png(64, 64, 1)}}, mismatch.c_str()},
      // One side alone off: each is compared.
      {"64 x 4000 listed as 64", {{64, flat_png(64, 4000, 1)}}, mismatch.c_str()},
      {"4000 x 64 listed as 64", {{64, flat_png(4000, 64, 1)}}, mismatch.c_str()},
      {"256 beside 512 listed as 0",
       {{256, flat_png(256, 256, 1)}, {512, flat_png(512, 512, 1)}},
       mismatch.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto ico = icon_images::build_ico(c.pictures);
    ASSERT_TRUE(ico) << ico.error();
    auto checked = icon_images::check_ico_directory(*ico);
    if (!c.error) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

}  // namespace
