// Classic background removal: the border colour is the background.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "background_removal/classic_removal.h"
#include "icon_images/image_codec.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "shape_picture.h"
#include "test_support/huge_pictures.h"
#include "test_support/test_machine.h"

namespace {

using background_removal::classic_background_mask;
using background_removal::load_rgba8;
using background_removal::remove_background_classic;
using background_removal::RgbaImage;

using PixelFn = std::function<std::array<uint8_t, 4>(uint32_t x, uint32_t y)>;

RgbaImage make_image(uint32_t w, uint32_t h, const PixelFn& pixel) {
  RgbaImage img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const auto p = pixel(x, y);
      std::copy(p.begin(), p.end(), img.rgba.begin() + (static_cast<size_t>(y) * w + x) * 4);
    }
  return img;
}

bool inside(uint32_t x, uint32_t y, uint32_t lo, uint32_t hi) {
  return x >= lo && x <= hi && y >= lo && y <= hi;
}

constexpr std::array<uint8_t, 4> kWhite = {250, 250, 250, 255};
constexpr std::array<uint8_t, 4> kRed = {200, 20, 20, 255};

class ClassicRemoval : public ::testing::Test {
 protected:
  ClassicRemoval() : machine_({data_drive()}) {}
  static platform::DriveConfig data_drive() {
    platform::DriveConfig d;
    d.letter = 'D';
    d.label = "Data";
    return d;
  }
  static std::string write_png(const std::string& path, const RgbaImage& img) {
    auto png = icon_images::encode_png_rgba8(img.rgba, img.width, img.height);
    EXPECT_TRUE(png.has_value());
    EXPECT_TRUE(platform::create_dir_all(platform::parent(path)));
    EXPECT_TRUE(platform::write_file(path, std::span<const uint8_t>(*png)));
    return path;
  }
  static uint8_t alpha(const RgbaImage& img, uint32_t x, uint32_t y) {
    return img.rgba[(static_cast<size_t>(y) * img.width + x) * 4 + 3];
  }
  platform::TestMachine machine_;
};

TEST_F(ClassicRemoval, ShapeOnSolidBorderKeepsShapeAndClearsBackground) {
  // The subject is stored fully transparent: its alpha is replaced, its colour judged.
  const auto input =
      write_png("D:\\pics\\in.png", make_image(24, 24, [](uint32_t x, uint32_t y) {
                  return inside(x, y, 6, 17) ? std::array<uint8_t, 4>{200, 20, 20, 0} : kWhite;
                }));
  const std::string output = shape_picture::cutouts("new\\deeper\\cut.png");
  auto r = remove_background_classic(input, output);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, output);

  auto bytes = platform::read_file(output);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_GT(bytes->size(), 26u);
  EXPECT_EQ(static_cast<uint8_t>((*bytes)[25]), 6) << "8-bit RGBA PNG";
  EXPECT_EQ(static_cast<uint8_t>((*bytes)[24]), 8);

  auto out = load_rgba8(output, false);
  ASSERT_TRUE(out.has_value()) << out.error();
  ASSERT_EQ(out->width, 24u);
  ASSERT_EQ(out->height, 24u);
  for (auto [x, y] : {std::pair{0u, 0u}, {23u, 23u}, {2u, 12u}, {12u, 3u}})
    EXPECT_EQ(alpha(*out, x, y), 0) << x << "," << y;
  for (auto [x, y] : {std::pair{12u, 12u}, {9u, 9u}, {14u, 14u}})
    EXPECT_EQ(alpha(*out, x, y), 255) << x << "," << y;
  // The edge is a soft ramp between the two.
  const uint8_t edge = alpha(*out, 6, 12);
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255);
  // Colours are untouched.
  const size_t centre = (12u * 24 + 12) * 4;
  EXPECT_EQ(out->rgba[centre], 200);
  EXPECT_EQ(out->rgba[centre + 1], 20);
  EXPECT_EQ(out->rgba[centre + 2], 20);
}

TEST_F(ClassicRemoval, SinglePixelBecomesTransparent) {
  auto mask = classic_background_mask(make_image(1, 1, [](auto, auto) { return kRed; }).rgba, 1, 1);
  EXPECT_EQ(mask, std::vector<uint8_t>{0});
}

TEST_F(ClassicRemoval, EnclosedBackgroundColouredHoleStaysOpaque) {
  // A red ring (far from the white border colour) around a white hole.
  const auto img = make_image(21, 21, [](uint32_t x, uint32_t y) {
    return inside(x, y, 4, 16) && !inside(x, y, 8, 12) ? kRed : kWhite;
  });
  const auto mask = classic_background_mask(img.rgba, 21, 21);
  EXPECT_EQ(mask[10 * 21 + 10], 255);
  EXPECT_EQ(mask[0], 0);
}

TEST_F(ClassicRemoval, TwoBorderColoursAreBothBackground) {
  // Top half light blue, bottom half dark green, a red square across the middle.
  const auto img = make_image(30, 30, [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
    if (inside(x, y, 10, 19)) return kRed;
    return y < 15 ? std::array<uint8_t, 4>{120, 180, 255, 255}
                  : std::array<uint8_t, 4>{10, 90, 20, 255};
  });
  const auto mask = classic_background_mask(img.rgba, 30, 30);
  EXPECT_EQ(mask[2 * 30 + 2], 0);
  EXPECT_EQ(mask[27 * 30 + 27], 0);
  EXPECT_EQ(mask[15 * 30 + 15], 255);
}

// A border of grey 100 around a 9 x 9 block whose colour lies `d` away from it: the block's
// centre keeps the block's distance byte through both blur passes, then the snap.
TEST_F(ClassicRemoval, DistanceThresholdsAndSnap) {
  struct Case {
    float d;
    uint8_t expected;
  };
  const Case cases[] = {
      {18, 0},    // at the near threshold: background
      {20, 0},    // byte 11, snapped to 0
      {21, 17},   // byte 17 stays
      {40, 127},  // 127.5 truncated
      {61, 255},  // byte 249, snapped to 255
      {62, 255},  // at the far threshold: kept, and not reached by the fill
  };
  for (const auto& c : cases) {
    const auto block = static_cast<uint8_t>(100 + c.d);
    const auto img = make_image(15, 15, [&](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
      if (inside(x, y, 3, 11)) return {block, 100, 100, 255};
      return {100, 100, 100, 255};
    });
    const auto mask = classic_background_mask(img.rgba, 15, 15);
    EXPECT_EQ(mask[7 * 15 + 7], c.expected) << "distance " << c.d;
  }
}

TEST_F(ClassicRemoval, Refusals) {
  const auto picture =
      write_png("D:\\pics\\ok.png", make_image(4, 4, [](auto, auto) { return kWhite; }));
  ASSERT_TRUE(platform::write_file("D:\\pics\\text.png", std::string_view("not a picture")));
  const std::string windir = platform::get_env("WINDIR").value_or("C:\\Windows");
  struct Case {
    std::string input, output, expected;
    bool prefix_only = false;
  };
  const Case cases[] = {
      {"D:\\pics\\missing.png", "D:\\out\\a.png", "源文件不存在: D:\\pics\\missing.png"},
      {"D:\\pics\\text.png", "D:\\out\\a.png", "图片加载失败: ", true},
      {"D:\\pics", "D:\\out\\a.png", "图片加载失败: ", true},
      {picture, "a.png", "输出路径必须是绝对路径"},
      {picture, "D:\\out\\..\\a.png", "输出路径包含路径穿越（..），已拒绝"},
      {picture, "  ", "输出路径非法"},
      {picture, windir + "\\cut\\a.png", "目标路径位于系统目录，已拒绝"},
      {picture, "D:\\out\\a.jpg", "保存 PNG 失败: ", true},
  };
  for (const auto& c : cases) {
    auto r = remove_background_classic(c.input, c.output);
    ASSERT_FALSE(r.has_value()) << c.input << " -> " << c.output;
    if (c.prefix_only)
      EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
    else
      EXPECT_EQ(r.error(), c.expected);
  }
  EXPECT_FALSE(platform::exists(windir + "\\cut"));
}

// The picture, its RGBA copy and what removing its background holds besides (the maps, the
// walk's queue, the PNG of the result), and the pixels it goes over, are held to the picture
// budget before a pixel is decoded: a small file that decodes within the decoder's limit but not
// with the rest is refused with the limit named, and an ordinary photo is cut out.
TEST_F(ClassicRemoval, PicturesAreHeldToTheBudgetWithEveryCopy) {
  const struct {
    const char* name;
    test_support::PictureBytes bytes;
    const char* error;  // after "图片加载失败: "; nullptr: cut out
  } cases[] = {
      {"grey.jpg", test_support::grey_jpeg(30000, 17000), "超过 512 MiB 的内存上限"},
      {"one_bit.png", test_support::zero_png(90000, 5000, 1), "超过 512 MiB 的内存上限"},
      {"wide.png", test_support::zero_png(6000, 4200, 8),
       "图片像素过多（25200000 像素），超过 25000000 像素的上限"},
      {"photo.jpg", test_support::grey_jpeg(4000, 3000, false), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = std::string("D:\\pics\\") + c.name;
    ASSERT_TRUE(platform::create_dir_all("D:\\pics"));
    ASSERT_TRUE(platform::write_file(input, std::span<const uint8_t>(c.bytes)));
    auto r = remove_background_classic(input, shape_picture::cutouts("budget.png"));
    if (!c.error) {
      EXPECT_TRUE(r) << r.error();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("图片加载失败: ")) << r.error();
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

// Where a cut-out may be written: among the results or where a save dialog pointed, with a
// ".png" name; shares, verbatim and device forms are refused by their text; a link in the name's
// place is not written through.
TEST_F(ClassicRemoval, WritesOnlyAmongTheResultsOrWhereASaveDialogPointed) {
  const auto picture =
      write_png("D:\\pics\\ok.png", make_image(4, 4, [](auto, auto) { return kWhite; }));
  const std::filesystem::path share = machine_.root() / "share";
  std::filesystem::create_directories(share);
  platform::set_share({"srv", "s", share});
  const std::string docs = platform::get_env("USERPROFILE").value() + "\\Documents";
  ASSERT_TRUE(platform::write_file(docs + "\\thesis.docx", std::string_view("thesis")));
  ASSERT_TRUE(platform::create_dir_all("D:\\Chosen"));
  ASSERT_TRUE(platform::create_dir_all(shape_picture::cutouts("")));
  ASSERT_TRUE(platform::create_symlink("D:\\Elsewhere\\made.png",
                                       shape_picture::cutouts("dangling.png"), false));
  app_shell::PickedPaths picked;
  picked.record(app_shell::Choice::Folder, "D:\\Chosen");
  picked.record(app_shell::Choice::SaveTarget, "D:\\Saved\\mine.png");
  const std::string form = "输出路径不能是网络路径或设备路径";
  const std::string outside = "输出路径不在允许写入的范围内: ";
  const std::string link_refused = platform::OsError{platform::kErrorCantResolveFilename}.display();
  struct Case {
    std::string out, refusal;  // "" when written
  } cases[] = {
      {"\\\\srv\\s\\x.png", form},
      {"\\\\?\\" + shape_picture::cutouts("v.png"), form},
      {"\\\\?\\UNC\\srv\\s\\x.png", form},
      {"\\\\.\\pipe\\x", form},
      {"\\\\.\\" + shape_picture::cutouts("d.png"), form},
      {docs + "\\thesis.docx", "保存 PNG 失败: 不支持的输出图片格式，请使用 .png 文件名"},
      {docs + "\\thesis.png", outside + docs + "\\thesis.png"},
      {"D:\\Chosen\\x.png", outside + "D:\\Chosen\\x.png"},
      {shape_picture::cutouts("dangling.png"), "保存 PNG 失败: " + link_refused},
      {shape_picture::cutouts("made.png"), ""},
      {"D:\\Saved\\mine.png", ""},
  };
  for (const auto& c : cases) {
    auto r = remove_background_classic(picture, c.out, picked);
    EXPECT_EQ(r ? std::string() : r.error(), c.refusal) << c.out;
  }
  EXPECT_TRUE(std::filesystem::is_empty(share)) << "nothing reached the share";
  EXPECT_EQ(*platform::read_file(docs + "\\thesis.docx"), "thesis");
  EXPECT_FALSE(platform::exists("D:\\Chosen\\x.png"));
  EXPECT_FALSE(platform::exists("D:\\Elsewhere\\made.png"));
  EXPECT_TRUE(load_rgba8("D:\\Saved\\mine.png", false));
  // A picture on a share is refused untouched unless the user picked it there.
  EXPECT_EQ(remove_background_classic("\\\\srv\\s\\p.png", shape_picture::cutouts("p.png"), picked)
                .error(),
            "源路径不能是网络路径或设备路径");
}

}  // namespace
