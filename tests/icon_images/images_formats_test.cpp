// The picture formats read by our own code or by the OpenEXR library: TGA, DDS, QOI, farbfeld and
// OpenEXR, checked pixel by pixel against files ImageMagick writes (and reads back) or bytes built
// here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "icon_images/image_codec.h"
#include "icon_images/raster_formats.h"

namespace {

namespace fs = std::filesystem;
using icon_images::ImageFormat;

constexpr int kW = 13, kH = 7;  // odd on both sides: partial blocks, no accidental symmetry

std::vector<uint8_t> pattern_rgba() {
  std::vector<uint8_t> p;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      p.push_back(uint8_t(x * 19));
      p.push_back(uint8_t(y * 37));
      p.push_back(uint8_t(x * y * 5 + 40));
      p.push_back((x + y) % 3 ? 255 : 128);
    }
  return p;
}

std::vector<uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class FormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bc-formats-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const auto p = pattern_rgba();
    std::ofstream(dir_ / "p.rgba", std::ios::binary)
        .write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs ImageMagick's convert in the temporary folder and gives the output file's bytes.
  std::vector<uint8_t> convert(const std::string& args, const std::string& out) {
    const std::string cmd = "cd '" + dir_.string() + "' && convert " + args + " " + out + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const size_t colon = out.find(':');
    return slurp(dir_ / (colon == std::string::npos ? out : out.substr(colon + 1)));
  }
  // ImageMagick's own RGBA reading of a file in the temporary folder.
  std::vector<uint8_t> magick_rgba(const std::string& file) {
    return convert(file + " -depth 8", "rgba:" + file + ".back");
  }

  fs::path dir_;
};

std::vector<uint8_t> decode_checked_rgba(std::span<const uint8_t> bytes, ImageFormat format,
                                         std::string* error = nullptr) {
  auto pic = icon_images::decode_image(bytes, format);
  if (!pic) {
    if (error) *error = pic.error();
    return {};
  }
  EXPECT_EQ(pic->width(), uint32_t(kW));
  EXPECT_EQ(pic->height(), uint32_t(kH));
  auto rgba = icon_images::to_rgba8(*pic);
  return rgba ? *rgba : std::vector<uint8_t>{};
}

// Largest difference of any sample; -1 when the sizes differ.
int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return -1;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

TEST_F(FormatsTest, FilesImageMagickWritesDecodeToTheirPixels) {
  auto opaque = pattern_rgba();
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  struct Case {
    const char* label;
    const char* args;
    const char* out;
    ImageFormat format;
    const char* compare;  // "pattern", "opaque" or "magick": what the pixels must equal
    int tolerance;
  } cases[] = {
      // ImageMagick keeps a TGA's row order as a separate orientation: these arguments make
      // files whose rows follow the origin flag, bottom-up and top-down.
      {"TGA 32-bit", "-size 13x7 -depth 8 rgba:p.rgba -flip -orient BottomLeft", "a.tga",
       ImageFormat::Tga, "pattern", 0},
      {"TGA run-length", "-size 13x7 -depth 8 rgba:p.rgba -orient TopLeft -compress RLE", "b.tga",
       ImageFormat::Tga, "pattern", 0},
      {"TGA grey", "-size 13x7 -depth 8 rgba:p.rgba -colorspace Gray -orient TopLeft", "c.tga",
       ImageFormat::Tga, "magick", 0},
      {"TGA colour-mapped",
       "-size 13x7 -depth 8 rgba:p.rgba -flip -orient BottomLeft -alpha off -type Palette", "d.tga",
       ImageFormat::Tga, "opaque", 0},
      {"TGA 24-bit run-length",
       "-size 13x7 -depth 8 rgba:p.rgba -flip -orient BottomLeft -alpha off -compress RLE", "e.tga",
       ImageFormat::Tga, "opaque", 0},
      {"DDS uncompressed",
       "-size 13x7 -depth 8 rgba:p.rgba -define dds:compression=none "
       "-define dds:mipmaps=0",
       "a.dds", ImageFormat::Dds, "pattern", 0},
      {"DDS DXT1",
       "-size 13x7 -depth 8 rgba:p.rgba -alpha off -define dds:compression=dxt1 "
       "-define dds:mipmaps=0",
       "b.dds", ImageFormat::Dds, "magick", 2},
      {"DDS DXT3", "-size 13x7 -depth 8 rgba:p.rgba -define dds:compression=dxt3", "c.dds",
       ImageFormat::Dds, "magick", 2},
      {"DDS DXT5", "-size 13x7 -depth 8 rgba:p.rgba -define dds:compression=dxt5", "d.dds",
       ImageFormat::Dds, "magick", 2},
      {"OpenEXR half", "-size 13x7 -depth 8 rgba:p.rgba", "a.exr", ImageFormat::OpenExr, "pattern",
       1},
      {"OpenEXR no alpha", "-size 13x7 -depth 8 rgba:p.rgba -alpha off", "b.exr",
       ImageFormat::OpenExr, "opaque", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto file = convert(c.args, c.out);
    ASSERT_FALSE(file.empty());
    std::string error;
    const auto got = decode_checked_rgba(file, c.format, &error);
    ASSERT_FALSE(got.empty()) << error;
    const std::string compare = c.compare;
    const auto want = compare == "pattern"  ? pattern_rgba()
                      : compare == "opaque" ? opaque
                                            : magick_rgba(c.out);
    EXPECT_LE(max_difference(got, want), c.tolerance);
    EXPECT_GE(max_difference(got, want), 0) << "size " << got.size() << " vs " << want.size();
  }
}

TEST(RasterFormats, TgaOrientationAndSixteenBitColour) {
  // 2 x 2, 16-bit 5-5-5 with an alpha bit, stored right to left and top to bottom.
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 16, 0x31};
  auto px16 = [&](int r, int g, int b, bool a) {
    const uint16_t v = uint16_t((a ? 0x8000 : 0) | (r << 10) | (g << 5) | b);
    tga.push_back(uint8_t(v));
    tga.push_back(uint8_t(v >> 8));
  };
  px16(31, 0, 0, true);    // top right
  px16(0, 31, 0, true);    // top left
  px16(0, 0, 31, false);   // bottom right
  px16(16, 16, 16, true);  // bottom left
  auto r = icon_images::decode_tga(tga, 1 << 20);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->bands, 4);
  const std::vector<uint8_t> want = {0,   255, 0,   255, 255, 0, 0,   255,
                                     132, 132, 132, 255, 0,   0, 255, 0};
  EXPECT_EQ(r->samples, want);
}

TEST(RasterFormats, QoiEveryOperation) {
  std::vector<uint8_t> q = {'q', 'o', 'i', 'f', 0, 0, 0, 8, 0, 0, 0, 1, 4, 0};
  const std::vector<uint8_t> ops = {
      0xFE,
      10,
      20,
      30,  // RGB: (10,20,30,255)
      0xFF,
      1,
      2,
      3,
      4,                               // RGBA: (1,2,3,4)
      0x40 | (3 << 4) | (1 << 2) | 2,  // DIFF +1,-1,0: (2,1,3,4)
      0x80 | 40,
      0x9A,      // LUMA dg=8, dr-dg=1, db-dg=2: (11,9,13,4)
      0xC0 | 1,  // RUN of 2
      uint8_t((10 * 3 + 20 * 5 + 30 * 7 + 255 * 11) % 64),  // INDEX: back to (10,20,30,255)
      0xFE,
      255,
      0,
      0,  // RGB keeps alpha 255
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      1};
  q.insert(q.end(), ops.begin(), ops.end());
  auto r = icon_images::decode_qoi(q, 1 << 20);
  ASSERT_TRUE(r.has_value()) << r.error();
  const std::vector<uint8_t> want = {10, 20, 30, 255, 1,  2,   3,   4,  2, 1,  3,
                                     4,  11, 9,  13,  4,  11,  9,   13, 4, 11, 9,
                                     13, 4,  10, 20,  30, 255, 255, 0,  0, 255};
  EXPECT_EQ(r->samples, want);
  // Through the codec, by extension and by content, as a picture of 8 x 1.
  EXPECT_EQ(icon_images::format_from_content(q), ImageFormat::Qoi);
  auto pic = icon_images::decode_image(q, ImageFormat::Qoi);
  ASSERT_TRUE(pic.has_value()) << pic.error();
  EXPECT_EQ(*icon_images::to_rgba8(*pic), want);
}

TEST(RasterFormats, FarbfeldKeepsSixteenBitsUntilConverted) {
  std::vector<uint8_t> ff = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd', 0, 0, 0, 2, 0, 0, 0, 1};
  for (uint16_t v : {0xFFFF, 0x8080, 0x0000, 0xFFFF, 0x0101, 0x00FF, 0x7FFF, 0x8000}) {
    ff.push_back(uint8_t(v >> 8));
    ff.push_back(uint8_t(v));
  }
  auto pic = icon_images::decode_image(ff, ImageFormat::Farbfeld);
  ASSERT_TRUE(pic.has_value()) << pic.error();
  EXPECT_EQ(pic->bands(), 4);
  auto png = icon_images::encode_png(*pic);  // a 16-bit PNG: the samples were not cut to 8 bits
  ASSERT_TRUE(png.has_value()) << png.error();
  EXPECT_EQ((*png)[24], 16);
  const std::vector<uint8_t> want = {255, 128, 0, 255, 1, 1, 127, 128};
  EXPECT_EQ(*icon_images::to_rgba8(*pic), want);
}

// A large picture is written by a different encoder (bands deflated on several threads): it must
// read back pixel for pixel, as a PNG of the three critical chunks, whatever its shape.
TEST(PngEncode, LargePicturesReadBackExactly) {
  const std::pair<uint32_t, uint32_t> sides[] = {{1000, 1000}, {1201, 999}, {250, 4001}};
  for (const auto& [w, h] : sides) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    // Noise over a gradient, alpha included: rows differ, deflate finds little to repeat.
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    uint32_t seed = 12345;
    for (size_t i = 0; i < rgba.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      rgba[i] = uint8_t((i / 4 / w) + ((i % 4 == 3 && (i / 4) % 7) ? 255 : (seed >> 24)));
    }
    auto png = icon_images::encode_png_rgba8(rgba, w, h);
    ASSERT_TRUE(png.has_value()) << png.error();
    auto critical = icon_images::keep_critical_png_chunks(*png);
    ASSERT_TRUE(critical.has_value()) << critical.error();
    EXPECT_EQ(*critical, *png);
    auto pic = icon_images::decode_image(*png, ImageFormat::Png);
    ASSERT_TRUE(pic.has_value()) << pic.error();
    EXPECT_EQ(pic->width(), w);
    EXPECT_EQ(pic->height(), h);
    EXPECT_TRUE(*icon_images::to_rgba8(*pic) == rgba);
  }
}

TEST(RasterFormats, DamagedAndOversizedFilesAreRefusedBeforeAllocating) {
  using Decoder = icon_images::RasterResult (*)(std::span<const uint8_t>, uint64_t);
  // Magic, version 2, one attribute with the given name, type and stated size, then 8 bytes.
  auto exr_with_attribute = [](const std::string& name, const std::string& type, uint32_t size) {
    std::vector<uint8_t> b = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    b.insert(b.end(), type.begin(), type.end());
    b.push_back(0);
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(size >> (8 * i)));
    b.insert(b.end(), 8, 'x');
    return b;
  };
  auto tga_header = [](uint16_t w, uint16_t h, uint8_t type, uint8_t depth) {
    return std::vector<uint8_t>{0,          0,
                                type,       0,
                                0,          0,
                                0,          0,
                                0,          0,
                                0,          0,
                                uint8_t(w), uint8_t(w >> 8),
                                uint8_t(h), uint8_t(h >> 8),
                                depth,      0x20,
                                1,          2,
                                3};
  };
  auto tga_runs = [&](uint16_t w, uint16_t h) {  // enough runs of 128 pixels for the picture
    auto t = tga_header(w, h, 10, 32);
    t.resize(t.size() + (size_t{w} * h / 128 + 1) * 5, 0xFF);
    return t;
  };
  std::vector<uint8_t> qoi_huge = {'q',  'o',  'i',  'f',  0x7F, 0xFF, 0xFF,     0xFF,
                                   0x7F, 0xFF, 0xFF, 0xFF, 4,    0,    0xC0 | 61};
  std::vector<uint8_t> ff_huge = {'f',  'a',  'r',  'b',  'f',  'e',  'l',  'd',
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<uint8_t> dds(128, 0);
  std::memcpy(dds.data(), "DDS ", 4);
  dds[4] = 124;
  dds[76] = 32;
  dds[13] = dds[17] = 0x40;  // 16384 x 16384
  dds[80] = 4;
  std::memcpy(&dds[84], "DXT5", 4);
  std::vector<uint8_t> dds_other = dds;
  std::memcpy(&dds_other[84], "ATI2", 4);
  struct Case {
    const char* label;
    Decoder decode;
    std::vector<uint8_t> bytes;
    uint64_t limit;
    const char* error;
  } cases[] = {
      {"TGA claims 65535 x 65535", icon_images::decode_tga, tga_header(65535, 65535, 2, 32),
       uint64_t{1} << 40, "TGA 数据不完整"},
      {"TGA runs claim too much", icon_images::decode_tga, tga_header(65535, 65535, 10, 32),
       uint64_t{1} << 40, "TGA 数据不完整"},
      {"TGA over the limit", icon_images::decode_tga, tga_runs(1000, 1000), 1 << 20, "内存上限"},
      {"TGA unknown type", icon_images::decode_tga, tga_header(1, 1, 4, 32), 1 << 20,
       "不支持的 TGA 图片类型 4"},
      {"TGA empty", icon_images::decode_tga, tga_header(0, 5, 2, 24), 1 << 20, "图片尺寸为 0"},
      {"QOI claims 2^62 pixels", icon_images::decode_qoi, qoi_huge, uint64_t{1} << 40,
       "QOI 数据不完整"},
      {"farbfeld claims 2^64 pixels", icon_images::decode_farbfeld, ff_huge, uint64_t{1} << 40,
       "farbfeld 数据不完整"},
      {"DDS blocks missing", icon_images::decode_dds, dds, uint64_t{1} << 40, "DDS 数据不完整"},
      {"DDS other compression", icon_images::decode_dds, dds_other, 1 << 20,
       "不支持的 DDS 压缩格式"},
      {"OpenEXR header cut", icon_images::decode_openexr,
       std::vector<uint8_t>{0x76, 0x2f, 0x31, 0x01, 2, 0, 0}, 1 << 20, "OpenEXR 文件头不完整"},
      // An attribute that claims 1 GiB in a file of a few dozen bytes is refused before the
      // library reserves it.
      {"OpenEXR attribute larger than the file", icon_images::decode_openexr,
       exr_with_attribute("comments", "string", 0x40000000), 1 << 20, "OpenEXR 文件头不完整"},
      {"OpenEXR attribute name never ends", icon_images::decode_openexr,
       exr_with_attribute(std::string(300, 'n'), "string", 0), 1 << 20, "OpenEXR 文件头不完整"},
      // Values the library reads by their content rather than their stated size: one that does
      // not end where its size says would have the library read the rest of the header askew.
      {"OpenEXR channel list running past its size", icon_images::decode_openexr,
       exr_with_attribute("channels", "chlist", 4), 1 << 20, "OpenEXR 文件头无效"},
      {"OpenEXR window of the wrong size", icon_images::decode_openexr,
       exr_with_attribute("dataWindow", "box2i", 8), 1 << 20, "OpenEXR 文件头无效"},
      {"OpenEXR ID manifest", icon_images::decode_openexr,
       exr_with_attribute("manifest", "idmanifest", 8), 1 << 20, "OpenEXR 文件头无效"},
  };
  for (const auto& c : cases) {
    auto r = c.decode(c.bytes, c.limit);
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.label << ": " << r.error();
  }
}

// Headers of a few dozen bytes that promise a large picture: each is refused from its header,
// before a decoder allocates the picture or reads on past the end of the file, and a refusal for
// size names the one limit every format has.
TEST(CraftedHeaders, AreRefusedBeforeDecoding) {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  auto le16 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto le32 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  // File and info headers, then `data` bytes of pixels.
  auto bmp = [&](int32_t w, int32_t h, uint16_t bpp, uint32_t compression, size_t data) {
    std::vector<uint8_t> b = {'B', 'M'};
    le32(b, uint32_t(54 + data));
    le32(b, 0);
    le32(b, 54);
    le32(b, 40);
    le32(b, uint32_t(w));
    le32(b, uint32_t(h));
    le16(b, 1);
    le16(b, bpp);
    le32(b, compression);
    for (int i = 0; i < 5; ++i) le32(b, 0);
    b.resize(b.size() + data, 0x40);
    return b;
  };
  // An OpenEXR header of half-float R, G and B with the given data window, compression and
  // (when set) tiles, followed by `tail` bytes where the chunk offsets belong.
  auto exr = [&](int32_t max_x, int32_t max_y, uint8_t compression, uint32_t tile, size_t tail) {
    std::vector<uint8_t> b = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    if (tile) b[5] = 0x02;
    auto attr = [&](std::string_view name, std::string_view type,
                    const std::vector<uint8_t>& value) {
      b.insert(b.end(), name.begin(), name.end());
      b.push_back(0);
      b.insert(b.end(), type.begin(), type.end());
      b.push_back(0);
      le32(b, uint32_t(value.size()));
      b.insert(b.end(), value.begin(), value.end());
    };
    std::vector<uint8_t> channels;
    for (char c : {'B', 'G', 'R'}) {
      channels.insert(channels.end(), {uint8_t(c), 0});
      le32(channels, 1);  // half
      le32(channels, 0);
      le32(channels, 1);
      le32(channels, 1);
    }
    channels.push_back(0);
    std::vector<uint8_t> window;
    for (int32_t v : {0, 0, max_x, max_y}) le32(window, uint32_t(v));
    attr("channels", "chlist", channels);
    attr("compression", "compression", {compression});
    attr("dataWindow", "box2i", window);
    attr("displayWindow", "box2i", window);
    attr("lineOrder", "lineOrder", {0});
    attr("pixelAspectRatio", "float", {0, 0, 0x80, 0x3f});
    attr("screenWindowCenter", "v2f", std::vector<uint8_t>(8, 0));
    attr("screenWindowWidth", "float", {0, 0, 0x80, 0x3f});
    if (tile) {
      std::vector<uint8_t> desc;
      le32(desc, tile);
      le32(desc, tile);
      desc.push_back(0);
      attr("tiles", "tiledesc", desc);
    }
    b.push_back(0);
    b.resize(b.size() + tail, 0);
    return b;
  };
  auto be32 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
  };
  // An ICO of PNG entries, each a header declaring w x h RGBA, `data` bytes of compressed data
  // and the end chunk; the directory gives sizes below 256 as they are and 16 x 16 for larger
  // ones.
  auto ico_of_pngs = [&](std::vector<std::pair<uint32_t, uint32_t>> sizes, uint32_t data) {
    std::vector<std::vector<uint8_t>> pngs;
    for (auto [w, h] : sizes) {
      std::vector<uint8_t> p = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
      be32(p, 13);
      p.insert(p.end(), {'I', 'H', 'D', 'R'});
      be32(p, w);
      be32(p, h);
      p.insert(p.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});  // RGBA, 8 bits; a CRC
      be32(p, data);
      p.insert(p.end(), {'I', 'D', 'A', 'T'});
      p.resize(p.size() + data + 4, 0x78);
      p.insert(p.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
      pngs.push_back(p);
    }
    std::vector<uint8_t> b = {0, 0, 1, 0};
    le16(b, uint32_t(pngs.size()));
    uint32_t offset = uint32_t(6 + 16 * pngs.size());
    for (size_t i = 0; i < pngs.size(); ++i) {
      const auto& p = pngs[i];
      const uint8_t side = sizes[i].first < 256 ? uint8_t(sizes[i].first) : 16;
      b.insert(b.end(), {side, side, 0, 0});
      le16(b, 1);
      le16(b, 32);
      le32(b, uint32_t(p.size()));
      le32(b, offset);
      offset += uint32_t(p.size());
    }
    for (const auto& p : pngs) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  // A GIF whose one frame, at row 384 and 200 x 63397 large, has no picture data: the decoder
  // would spend seconds filling a blank picture of 51 MB.
  const std::vector<uint8_t> gif_without_data = {
      'G', 'I', 'F',  '8',  '9', 'a', 5, 0,   3,   0,   0,   0,   0,   ',', 0, 0, 0x80, 0x01,
      200, 0,   0xa5, 0xf7, 0,   0,   0, 'y', 'o', 'f', 'f', 's', 'e', 't', 0, 0, ';'};
  // A 16 x 16 entry whose data chunk claims 2 GiB.
  auto ico_chunk_beyond = ico_of_pngs({{16, 16}}, 40);
  ico_chunk_beyond[6 + 16 + 33] = 0x7F;
  // One whose header chunk claims 4 GiB: the decoder allocates it before reading it.
  auto ico_header_beyond = ico_of_pngs({{16, 16}}, 40);
  ico_header_beyond[6 + 16 + 8] = 0xFF;
  const std::string over_limit = "超过 512 MiB 的内存上限";
  const struct {
    const char* label;
    std::vector<uint8_t> bytes;
    ImageFormat format;
    std::string error;
  } cases[] = {
      // 13000 x 13000 ASCII pixels in 29 bytes: the decoder would read on for seconds.
      {"PNM, ASCII", bytes("P3\n13000 13000\n255\n1 2 3 4 5 "), ImageFormat::Pnm, "PNM 数据不完整"},
      {"PNM, grey ASCII", bytes("P2 # comment\n300 200 255\n1 2 3 4 5"), ImageFormat::Pnm,
       "PNM 数据不完整"},
      {"PNM, binary RGB", bytes("P6\n4000 3000\n255\n" + std::string(100, 'x')), ImageFormat::Pnm,
       "PNM 数据不完整"},
      {"PNM, 16-bit grey", bytes("P5 100 100 65535\n" + std::string(199, 'x')), ImageFormat::Pnm,
       "PNM 数据不完整"},
      {"PNM, bitmap", bytes("P4\n640 64\n" + std::string(5000, 'x')), ImageFormat::Pnm,
       "PNM 数据不完整"},
      {"GIF, larger than its data can paint", gif_without_data, ImageFormat::Gif, "GIF 数据不完整"},
      // 256 MB of rows from 40 bytes: deflate packs at most 1032 bytes into one.
      {"ICO, PNG entry's data too short", ico_of_pngs({{8000, 8000}}, 40), ImageFormat::Ico,
       "ICO 图片数据不完整"},
      {"ICO, PNG chunk longer than the entry", ico_chunk_beyond, ImageFormat::Ico,
       "ICO 图片数据不完整"},
      {"ICO, PNG header chunk longer than the entry", ico_header_beyond, ImageFormat::Ico,
       "ICO 图片数据不完整"},
      // The decoder reads the entries before the one it shows.
      {"ICO, earlier PNG entry beyond the limit", ico_of_pngs({{20000, 20000}, {32, 32}}, 40),
       ImageFormat::Ico, over_limit},
      {"BMP, rows missing", bmp(3000, 2000, 24, 0, 100), ImageFormat::Bmp, "BMP 数据不完整"},
      {"BMP, last row's padding missing", bmp(3, 2, 24, 0, 12 + 9), ImageFormat::Bmp,
       "BMP 数据不完整"},
      {"BMP, top-down rows missing", bmp(3000, -2000, 32, 3, 100), ImageFormat::Bmp,
       "BMP 数据不完整"},
      {"BMP, run-length beyond the limit", bmp(20000, 20000, 8, 1, 2), ImageFormat::Bmp,
       over_limit},
      {"OpenEXR, window beyond the limit", exr(99999, 99999, 0, 0, 8), ImageFormat::OpenExr,
       over_limit},
      {"OpenEXR, one column of 40 million lines", exr(0, 39999999, 0, 0, 8), ImageFormat::OpenExr,
       over_limit},
      {"OpenEXR, chunk offsets missing", exr(1999, 1999, 0, 0, 8), ImageFormat::OpenExr,
       "OpenEXR 数据不完整"},
      {"OpenEXR, ZIP chunk offsets missing", exr(999, 999, 3, 0, 8 * 62), ImageFormat::OpenExr,
       "OpenEXR 数据不完整"},
      {"OpenEXR, one tile beyond the limit", exr(99, 99, 0, 200000, 8), ImageFormat::OpenExr,
       over_limit},
  };
  for (const auto& c : cases) {
    auto pic = icon_images::decode_image(c.bytes, c.format);
    ASSERT_FALSE(pic.has_value()) << c.label;
    EXPECT_NE(pic.error().find(c.error), std::string::npos) << c.label << ": " << pic.error();
  }

  // The fewest bytes the headers allow still decode.
  const struct {
    const char* label;
    std::vector<uint8_t> bytes;
    ImageFormat format;
    uint32_t width, height;
  } whole[] = {
      {"PNM, ASCII without a final separator", bytes("P2\n3 1\n255\n0 7 255"), ImageFormat::Pnm, 3,
       1},
      {"PNM, bitmap", bytes(std::string_view("P4\n9 2\n\xff\x80\0\0", 11)), ImageFormat::Pnm, 9, 2},
      {"BMP, rows of whole words", bmp(3, 2, 24, 0, 2 * 12), ImageFormat::Bmp, 3, 2},
  };
  for (const auto& c : whole) {
    auto pic = icon_images::decode_image(c.bytes, c.format);
    ASSERT_TRUE(pic.has_value()) << c.label << ": " << pic.error();
    EXPECT_EQ(pic->width(), c.width) << c.label;
    EXPECT_EQ(pic->height(), c.height) << c.label;
  }
}

// A picture its road cannot take is refused from its header, before our reader decodes it: the
// pixel data of these files could not be decoded (it ends early, or is damaged), so a refusal
// naming the limit, not the damage, shows that the reader never started.
TEST_F(FormatsTest, ReadersAreHeldToTheRoadFromTheHeaderAlone) {
  constexpr uint32_t kWide = 200, kHigh = 100;  // 20000 pixels, against a road of 10000
  auto be32 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
  };
  // Index operations of one pixel each, as many bytes as the header demands at least.
  std::vector<uint8_t> qoi = {'q', 'o', 'i', 'f'};
  be32(qoi, kWide);
  be32(qoi, kHigh);
  qoi.insert(qoi.end(), {4, 0});
  qoi.resize(qoi.size() + kWide * kHigh / 62 + 1, 0);
  // Raw packets of 128 pixels, each cut short by the next header byte.
  std::vector<uint8_t> tga = {
      0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(kWide), 0, uint8_t(kHigh), 0, 32, 0x28};
  tga.resize(tga.size() + (kWide * kHigh / 128 + 1) * 5, 0x7F);
  // DXT1 blocks and farbfeld samples: these decode whatever their bytes.
  std::vector<uint8_t> dds(128, 0);
  std::memcpy(dds.data(), "DDS ", 4);
  dds[4] = 124;
  dds[76] = 32;
  dds[12] = kHigh;
  dds[16] = kWide;
  dds[80] = 4;
  std::memcpy(&dds[84], "DXT1", 4);
  dds.resize(dds.size() + kWide * kHigh / 2, 0x55);
  std::vector<uint8_t> ff = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  be32(ff, kWide);
  be32(ff, kHigh);
  ff.resize(ff.size() + kWide * kHigh * 8, 0x80);
  // ZIP-compressed lines whose last chunk is damaged.
  auto exr = convert("-size 200x100 xc:red -compress Zip", "big.exr");
  ASSERT_GT(exr.size(), 16u);
  std::fill(exr.end() - 8, exr.end(), 0xA5);

  const struct {
    const char* label;
    std::vector<uint8_t> bytes;
    ImageFormat format;
    const char* damage;  // what the reader says when it does decode
  } cases[] = {
      {"QOI", qoi, ImageFormat::Qoi, "QOI 数据不完整"},
      {"TGA", tga, ImageFormat::Tga, "TGA 数据不完整"},
      {"DDS", dds, ImageFormat::Dds, nullptr},
      {"farbfeld", ff, ImageFormat::Farbfeld, nullptr},
      {"OpenEXR", exr, ImageFormat::OpenExr, "OpenEXR 解码失败"},
  };
  icon_images::DecodeOptions road;
  road.max_pixels = 10000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.damage) {  // the file is damaged as meant, where the road lets the reader decode it
      auto decoded = icon_images::decode_image(c.bytes, c.format);
      ASSERT_FALSE(decoded.has_value());
      EXPECT_NE(decoded.error().find(c.damage), std::string::npos) << decoded.error();
    }
    auto pic = icon_images::decode_image(c.bytes, c.format, road);
    ASSERT_FALSE(pic.has_value());
    EXPECT_EQ(pic.error(), "图片像素过多（20000 像素），超过 10000 像素的上限");
  }
}

TEST_F(FormatsTest, CutFilesFailWithATextAndNeverHalfAPicture) {
  const struct {
    const char* out;
    ImageFormat format;
  } files[] = {{"a.tga", ImageFormat::Tga},
               {"b.tga", ImageFormat::Tga},
               {"a.dds", ImageFormat::Dds},
               {"c.dds", ImageFormat::Dds},
               {"a.exr", ImageFormat::OpenExr}};
  for (const auto& f : files) {
    auto bytes = convert(
        "-size 13x7 -depth 8 rgba:p.rgba -define dds:mipmaps=0 " +
            std::string(f.format == ImageFormat::Tga && f.out[0] == 'b' ? "-compress RLE" : ""),
        f.out);
    ASSERT_GT(bytes.size(), 40u) << f.out;
    bytes.resize(bytes.size() - 20);
    auto pic = icon_images::decode_image(bytes, f.format);
    ASSERT_FALSE(pic.has_value()) << f.out;
    EXPECT_FALSE(pic.error().empty()) << f.out;
  }
}

}  // namespace
