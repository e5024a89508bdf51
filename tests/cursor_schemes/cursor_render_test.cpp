// Rendering the designer's assets into a scheme folder and storing downloaded cursor files,
// through the bound IPC commands.
#include <vips/vips.h>

#include <fstream>

#include <fmt/format.h>

#include "common/text.h"
#include "core/app_paths.h"
#include "cursor_file_reader.h"
#include "cursor_schemes/cursor_render.h"
#include "cursor_schemes/render_commands.h"
#include "icon_images/base64_strict.h"
#include "icon_images/vips_start.h"
#include "test_support/commands.h"
#include "test_support/huge_pictures.h"

namespace cursor_test {
namespace {

using namespace cursor_schemes;
using nlohmann::json;

// A failed encoding is recorded with EXPECT_TRUE, since ASSERT_TRUE cannot be used in a function
// that returns a value. The caller then goes on with an empty text.
std::string png_of(const RgbaImage& p) {
  auto png = encode_png(p);
  EXPECT_TRUE(png);
  return png ? text_of(*png) : std::string();
}
std::string data_url(const RgbaImage& p) {
  return "data:image/png;base64," + common::base64_encode(png_of(p));
}

// A GIF animation of `frames` 8 x 8 frames, each a different grey.
std::string gif_of(int frames) {
  icon_images::start_vips();  // as the program starts it
  const int side = 8;
  // The frames lie one below the other in a single RGBA picture: three frames make it 8 wide and
  // 24 high.
  std::vector<uint8_t> mem(size_t(side) * side * frames * 4);
  for (size_t i = 0; i < mem.size(); i += 4) {
    // A frame takes 8 x 8 x 4 = 256 bytes, so i / 256 is the frame's index and its grey is ten
    // times that. Byte 512 starts frame 2 with grey 20; 25 frames, the largest count used here,
    // reach 240 and still fit a byte.
    const uint8_t v = uint8_t((i / (side * side * 4)) * 10);
    mem[i] = mem[i + 1] = mem[i + 2] = v;
    mem[i + 3] = 255;
  }
  VipsImage* raw = vips_image_new_from_memory_copy(mem.data(), mem.size(), side, side * frames, 4,
                                                   VIPS_FORMAT_UCHAR);
  VipsImage* img = nullptr;
  // The picture made from raw memory is marked as sRGB through a copy. The copy holds its own
  // reference to its input, so raw can be released right after.
  vips_copy(raw, &img, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
  g_object_unref(raw);
  // This metadata tells the GIF writer where to cut the tall picture. Without it the result would
  // be one picture of 8 x 8·frames instead of an animation.
  vips_image_set_int(img, "page-height", side);
  void* buf = nullptr;
  size_t len = 0;
  const int rc = vips_image_write_to_buffer(img, ".gif", &buf, &len, nullptr);
  g_object_unref(img);
  EXPECT_EQ(rc, 0) << vips_error_buffer();
  std::string out(static_cast<const char*>(buf), len);
  // The buffer was allocated by libvips through GLib and belongs to the caller, so it goes back
  // through g_free once its bytes are copied.
  g_free(buf);
  return out;
}

// Builds one asset record with a centred hotspot. Entries of extra are written last, so they can
// add fields such as "rotation" or replace the default hotspot.
json asset(std::string role, std::vector<std::string> frames, json extra = json::object()) {
  json a = {{"role", std::move(role)},
            {"hotspot", json::array({0.5, 0.5})},
            {"frames", std::move(frames)}};
  for (auto& [k, v] : extra.items()) a[k] = v;
  return a;
}

// Runs the commands through a command table, as the page's calls would, on a machine with a
// scripted clock. The render names its folder after the clock's time, so a test that renders more
// than once moves the clock on to get a fresh folder.
class CursorRender : public CursorMachineTest {
 protected:
  CursorRender() { bind_render_commands(table_); }

  core::CommandResult call(const std::string& name, json args) {
    return test_support::call_command(table_, name, std::move(args), test_support::Bound::Sync,
                                      "main");
  }
  core::CommandResult render(json assets) {
    return call("render_cursor", {{"req", {{"assets", std::move(assets)}}}});
  }
  // Rebuilds the expected folder from the clock as it stands now. It names the folder of the
  // latest render only until the clock is advanced again.
  std::string scheme_dir() {
    return platform::join(core::app_data_dir(), "cursors", std::to_string(clock_.now_unix_ms()));
  }
  int64_t now() { return clock_.now_unix_ms(); }

  core::CommandTable table_;
};

TEST_F(CursorRender, StaticAndAnimatedRolesFillTheSchemeFolder) {
  const RgbaImage arrow = pattern(40, 20);
  // Three distinguishable pictures, so a swapped or repeated frame changes the bytes compared
  // below. The second is sent as bare Base64 and the others as data URLs, since both forms are
  // accepted within one role.
  const std::vector<RgbaImage> wait = {pattern(30, 30, 1), pattern(30, 30, 2), pattern(30, 30, 3)};
  auto r =
      render(json::array({asset("arrow", {data_url(arrow)}, {{"hotspot", json::array({0, 0})}}),
                          asset("wait", {data_url(wait[0]), common::base64_encode(png_of(wait[1])),
                                         data_url(wait[2])})}));
  ASSERT_TRUE(r) << r.error();
  const std::string dir = scheme_dir();
  // The texts are compared rather than the JSON values, so the order of the keys counts as well.
  EXPECT_EQ(r->dump(), json({{"dir", dir},
                             {"paths",
                              {{"arrow", platform::join(dir, "arrow.cur")},
                               {"wait", platform::join(dir, "wait.ani")}}}})
                           .dump());
  EXPECT_TRUE(r->dump().starts_with("{\"dir\":"));

  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"arrow.cur", "src", "wait.ani"}));
  EXPECT_EQ(names_in(platform::join(dir, "src")),
            (std::vector<std::string>{"arrow.png", "frames", "wait.png"}));
  EXPECT_EQ(names_in(platform::join(dir, "src", "frames")),
            (std::vector<std::string>{"wait_00.png", "wait_01.png", "wait_02.png"}));

  EXPECT_TRUE(same_bytes(read(platform::join(dir, "arrow.cur")),
                         text_of(write_cursor_file(arrow, {0, 0}))));
  std::vector<RgbaImage> fitted;
  // An animated role's frames are each fitted to a 96-pixel square before they are written, and
  // the expected file is built in the same way. The rate 6 comes from the default frame time: 100
  // ms x 60 / 1000.
  for (const auto& w : wait) fitted.push_back(fit_square(w, 96));
  EXPECT_TRUE(same_bytes(read(platform::join(dir, "wait.ani")),
                         text_of(write_ani_file(fitted, {0.5f, 0.5f}, 6, "wait"))));
  // The kept sources are the decoded pictures at their own size.
  EXPECT_TRUE(same_bytes(read(platform::join(dir, "src", "arrow.png")), png_of(arrow)));
  EXPECT_TRUE(same_bytes(read(platform::join(dir, "src", "wait.png")), png_of(wait[0])));
  EXPECT_TRUE(
      same_bytes(read(platform::join(dir, "src", "frames", "wait_02.png")), png_of(wait[2])));

  // The rebuilders read back what the render kept: the ".ani" is made again at the rate 8.
  EXPECT_TRUE(rebuild_ani_file(platform::join(dir, "wait.ani")));
  EXPECT_TRUE(same_bytes(read(platform::join(dir, "wait.ani")),
                         text_of(write_ani_file(fitted, {0.5f, 0.5f}, 8, "wait"))));
  // The picture comes back at its full 40 x 20 size with every pixel equal.
  EXPECT_EQ(load_cursor_image(platform::join(dir, "arrow.cur")), arrow);
}

// The role's spelling and its number of frames together decide between ".cur" and ".ani": the
// animated form takes the exact lower-case name and more than one frame.
TEST_F(CursorRender, OnlyLowerCaseWaitAndAppstartingAnimate) {
  const std::vector<std::string> three = {data_url(pattern(8, 8, 1)), data_url(pattern(8, 8, 2)),
                                          data_url(pattern(8, 8, 3))};
  // "Wait" with three frames: a ".cur" of the first, and no source frames.
  auto r = render(json::array({asset("Wait", three)}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["paths"]["Wait"], platform::join(scheme_dir(), "Wait.cur"));
  EXPECT_TRUE(same_bytes(read(platform::join(scheme_dir(), "Wait.cur")),
                         text_of(write_cursor_file(pattern(8, 8, 1), {0.5f, 0.5f}))));
  EXPECT_EQ(names_in(platform::join(scheme_dir(), "src")), (std::vector<std::string>{"Wait.png"}));

  // "wait" with one frame: a ".cur" too, and no "frames" folder.
  clock_.advance(std::chrono::milliseconds(1));
  r = render(json::array({asset("wait", {three[1]})}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["paths"]["wait"], platform::join(scheme_dir(), "wait.cur"));
  EXPECT_EQ(names_in(platform::join(scheme_dir(), "src")), (std::vector<std::string>{"wait.png"}));

  clock_.advance(std::chrono::milliseconds(1));
  r = render(json::array({asset("appstarting", three)}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["paths"]["appstarting"], platform::join(scheme_dir(), "appstarting.ani"));
  EXPECT_EQ(
      names_in(platform::join(scheme_dir(), "src", "frames")),
      (std::vector<std::string>{"appstarting_00.png", "appstarting_01.png", "appstarting_02.png"}));
}

TEST_F(CursorRender, GifFramesAreDecodedInOrder) {
  const std::string gif = gif_of(3);
  ASSERT_FALSE(gif.empty());
  // One text carries all three frames. They count as frames of the role just like separate
  // pictures, so the role becomes animated.
  auto r = render(json::array({asset("appstarting", {common::base64_encode(gif)})}));
  ASSERT_TRUE(r) << r.error();
  const std::string frames = platform::join(scheme_dir(), "src", "frames");
  ASSERT_EQ(names_in(frames).size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const std::string png = read(platform::join(frames, fmt::format("appstarting_{:02}.png", i)));
    auto pic = decode_picture(bytes_of(png), icon_images::ImageFormat::Png);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 8u);
    // Frame i was drawn in grey i x 10, so the values 0, 10 and 20 prove both the order and that
    // no frame was repeated.
    EXPECT_EQ(pic->at(4, 4)[0], i * 10) << i;
  }
}

TEST_F(CursorRender, FailuresAnswerTheirTexts) {
  // The data URL's head, "data:image/png;base64,", is 22 characters long, which is why the white
  // space case cuts at 22 to get the bare Base64.
  const std::string ok = data_url(pattern(4, 4));
  // Filler of exactly the permitted size. It gets past the size check and fails as a picture,
  // while one more byte is refused for its size, which pins the limit from both sides.
  const std::string not_picture(kMaxFrameBytes, 'x');
  // The order of the checks shows in the texts: an asset without frames is dropped before its role
  // name is looked at, so "../x" gives the "no assets" text in one case and the bad role text in
  // the next.
  struct Case {
    const char* name;
    json assets;
    std::string error;  // whole text, or a prefix ending in ": "
  } cases[] = {
      {"no assets", json::array(), "没有可用的指针素材"},
      {"frameless asset skipped before its role", json::array({asset("../x", {})}),
       "没有可用的指针素材"},
      {"bad role", json::array({asset("../x", {ok})}), "指针角色名非法"},
      {"empty role", json::array({asset("", {ok})}), "指针角色名非法"},
      {"device role", json::array({asset("Con", {ok})}), "指针角色名非法"},
      {"21 frame texts", json::array({asset("wait", std::vector<std::string>(21, ok))}),
       "单个角色最多 20 帧"},
      {"GIF of 25 frames", json::array({asset("wait", {common::base64_encode(gif_of(25))})}),
       "单个角色最多 20 帧"},
      // Counted from its blocks before a frame is decoded: these 21 frames together would pass
      // the picture budget.
      {"GIF of 21 large frames",
       json::array({asset("wait", {common::base64_encode(std::span<const uint8_t>(
                                      test_support::gif_animation(2000, 2000, 21)))})}),
       "单个角色最多 20 帧"},
      {"nothing after the comma", json::array({asset("arrow", {"data:image/png;base64,"})}),
       "图片解码失败: "},
      {"not Base64", json::array({asset("arrow", {"data:image/png;base64,@@@@"})}),
       "图片解码失败: "},
      {"white space is not trimmed", json::array({asset("arrow", {" " + ok.substr(22)})}),
       "图片解码失败: "},
      {"exactly 5 MiB passes the size check",
       json::array({asset("arrow", {common::base64_encode(not_picture)})}), "图片解码失败: "},
      {"one byte more", json::array({asset("arrow", {common::base64_encode(not_picture + "x")})}),
       "单帧图片超过 5MB"},
      {"broken GIF", json::array({asset("arrow", {common::base64_encode("GIF89a\x01")})}),
       "GIF 解码失败: "},
      {"a later asset fails after an earlier one rendered",
       json::array({asset("arrow", {ok}), asset("h a", {ok})}), "指针角色名非法"},
  };
  // The case with an earlier good asset must stay last: the check after the loop looks in the
  // folder of the current clock time for the "arrow.cur" that this case wrote.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.advance(std::chrono::milliseconds(1));
    auto r = render(c.assets);
    ASSERT_FALSE(r);
    // For a prefix, something must follow it, so an answer that lost the decoder's own message
    // fails too.
    if (c.error.ends_with(": "))
      EXPECT_TRUE(r.error().starts_with(c.error) && r.error().size() > c.error.size()) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
    // The folder and its "src" stay behind.
    EXPECT_TRUE(platform::is_directory(platform::join(scheme_dir(), "src")));
  }
  // What an earlier asset wrote stays on disk.
  EXPECT_TRUE(platform::is_file(platform::join(scheme_dir(), "arrow.cur")));
}

// Every copy the render makes of a frame (its RGBA picture, the working copy, turned or not, the
// copies that fit it into a cursor and its PNG) and the pixels of all the role's frames are held
// to the picture budget with the role's other frames before a frame is decoded; ordinary
// pictures still render.
TEST_F(CursorRender, FramesAreHeldToThePictureBudgetWithEveryCopy) {
  const auto frame = [](const test_support::PictureBytes& b) {
    return common::base64_encode(std::span<const uint8_t>(b));
  };
  // A photo has 12 million pixels, so three in a role make the 36000000 of the expected text,
  // while one alone stays under 25000000.
  const std::string photo = frame(test_support::grey_jpeg(4000, 3000, false));
  const std::string smaller = frame(test_support::grey_jpeg(2000, 1500, false));
  // Flat, this picture has 6 million pixels; turned, it needs a 6000 x 6000 square, which is 36
  // million. Two of them stay within the pixel limit as sent and go over the memory limit once
  // turned.
  const std::string wide = frame(test_support::grey_jpeg(6000, 1000, false));
  const json turned = {{"rotation", 30}};
  const char* const over_memory = "超过 512 MiB 的内存上限";
  // The first case in numbers: 30000 x 17000 is 510 million bytes as grey, about 486 MiB and below
  // 512 MiB, but about 2040 million bytes as RGBA. Each 4096 x 4096 GIF frame takes 64 MiB as
  // RGBA, so four take 256 MiB before any working copy.
  struct Case {
    const char* name;
    json assets;
    const char* prefix;  // nullptr: renders
    const char* error = nullptr;
  } cases[] = {
      // Within the decoder's limit as grey, four times that as RGBA, and copied again.
      {"grey JPEG 30000 x 17000",
       json::array({asset("arrow", {frame(test_support::grey_jpeg(30000, 17000))})}),
       "图片解码失败: ", over_memory},
      {"1-bit PNG 90000 x 5000",
       json::array({asset("arrow", {frame(test_support::zero_png(90000, 5000, 1))})}),
       "图片解码失败: ", over_memory},
      // Its frames and the loader's canvas fit; the render's working copies of them do not.
      {"GIF of four 4096 x 4096 frames",
       json::array({asset("wait", {frame(test_support::gif_animation(4096, 4096, 4))})}),
       "GIF 解码失败: ", over_memory},
      // Each fits alone: turned, each is held on a square as wide as its longer side.
      {"two wide pictures turned", json::array({asset("wait", {wide, wide}, turned)}),
       "图片解码失败: ", over_memory},
      {"three photos in one role", json::array({asset("wait", {photo, photo, photo})}),
       "图片解码失败: ", "图片像素过多（36000000 像素），超过 25000000 像素的上限"},
      {"a photo", json::array({asset("arrow", {photo})}), nullptr},
      {"a picture turned", json::array({asset("arrow", {smaller}, turned)}), nullptr},
      {"two pictures animated", json::array({asset("wait", {smaller, smaller})}), nullptr},
      {"a GIF of five frames",
       json::array({asset("wait", {frame(test_support::gif_animation(200, 200, 5))})}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.advance(std::chrono::milliseconds(1));
    auto r = render(c.assets);
    // Put in its slot, the role's frames get the same word as the render gives them.
    const json& role = c.assets[0];
    // The check runs on the frame texts alone and needs to know whether the role is turned,
    // because turning enlarges the working copy. Its verdict must match the render's, or a picture
    // accepted in its slot could be refused later.
    auto checked = check_cursor_frames(role["frames"].get<std::vector<std::string>>(),
                                       role.contains("rotation"));
    if (!c.prefix) {
      EXPECT_TRUE(r) << r.error();
      EXPECT_TRUE(checked) << checked.error();
      // The rest deals with refusals and reads c.error, which is null for a case that renders.
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), r.error());
  }
}

TEST_F(CursorRender, RequestReadingErrorsNameTheArgument) {
  const std::string ok = data_url(pattern(4, 4));
  // The reader's reason is appended to this head, which names both the argument and the command.
  // The reasons name the value found and what was expected in its place.
  const std::string prefix = "invalid args `req` for command `render_cursor`: ";
  struct Case {
    const char* name;
    json req;
    std::string reason;
  } cases[] = {
      {"not a record", 5, "invalid type: integer `5`, expected struct CursorBuildRequest"},
      {"no assets", json::object(), "missing field `assets`"},
      {"no frames",
       {{"assets", json::array({json{{"role", "arrow"}, {"hotspot", json::array({0, 0})}}})}},
       "missing field `frames`"},
      {"hotspot of three",
       {{"assets", {asset("arrow", {ok}, {{"hotspot", json::array({0, 0, 0})}})}}},
       "invalid length 3, expected fewer elements in array"},
      {"hotspot of one",
       {{"assets", {asset("arrow", {ok}, {{"hotspot", json::array({0})}})}}},
       "invalid length 1, expected an array of length 2"},
      {"hotspot text",
       {{"assets", {asset("arrow", {ok}, {{"hotspot", json::array({"a", 0})}})}}},
       "invalid type: string \"a\", expected f32"},
      {"negative frame time",
       {{"assets", {asset("wait", {ok}, {{"frame_ms", -1}})}}},
       "invalid value: integer `-1`, expected u32"},
      {"rotation text",
       {{"assets", {asset("wait", {ok}, {{"rotation", "90"}})}}},
       "invalid type: string \"90\", expected f32"},
      {"tint number",
       {{"assets", {asset("wait", {ok}, {{"tint", 5}})}}},
       "invalid type: integer `5`, expected a string"},
      {"short array form",
       {{"assets", json::array({json::array({"arrow", json::array({0, 0})})})}},
       "invalid length 2, expected struct CursorAsset with 6 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Uses call instead of render, since the request itself is malformed in some cases and must
    // not be wrapped in a well-formed one.
    auto r = call("render_cursor", {{"req", c.req}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), prefix + c.reason);
  }
  // Leaving out "req" altogether still gives the same head, but the reason then names the missing
  // key instead of a wrong type.
  auto missing = call("render_cursor", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `req` for command `render_cursor`: command render_cursor missing "
            "required key req");

  // Both records as arrays of their values, with the defaults of fields left off the end, and
  // integers where reals go.
  auto r = call(
      "render_cursor",
      {{"req",
        json::array({json::array(
            {json::array({"arrow", json::array({1, 0}), 100, 0, nullptr, json::array({ok})}),
             json::array({"hand", json::array({0, 1}), 50, 0, "#00ff00", json::array({ok})})})})}});
  ASSERT_TRUE(r) << r.error();
  // Two paths show that both array records were read, with null as well as a colour text accepted
  // in the fifth place.
  EXPECT_EQ((*r)["paths"].size(), 2u);
}

TEST_F(CursorRender, RotationTurnsPicturesAndHotspotClockwise) {
  // Left half red, right half blue, 40 x 20.
  RgbaImage p = RgbaImage::transparent(40, 20);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 40; ++x) {
      uint8_t* px = p.at(x, y);
      // Sets channel 0, red, for the columns 0 to 19 and channel 2, blue, for 20 to 39, so the
      // direction of the turn can be read from the colours.
      px[x < 20 ? 0 : 2] = 255;
      px[3] = 255;
    }
  const auto turned = rotate_frames({p}, 90.0f);
  ASSERT_EQ(turned.size(), 1u);
  const RgbaImage& t = turned[0];
  // The result is a square as wide as the longer side, 40 x 40, so no corner is cut off whatever
  // the angle.
  ASSERT_EQ(t.width, 40u);
  ASSERT_EQ(t.height, 40u);
  EXPECT_EQ(t.at(20, 5)[0], 255);   // the left half is now on top
  EXPECT_EQ(t.at(20, 34)[2], 255);  // the right half below
  EXPECT_EQ(t.at(20, 34)[3], 255);
  // Upright, the 20-pixel band covers the columns 10 to 29 of the square, so columns 2 and 37 lie
  // outside it.
  EXPECT_EQ(t.at(2, 20)[3], 0);  // the 20-pixel-wide band leaves the sides clear
  EXPECT_EQ(t.at(37, 20)[3], 0);

  // The hotspot is a fraction of the picture and turns around the centre (0.5, 0.5). The middle of
  // the top edge has the offset (0, -0.5), which a clockwise quarter turn makes (0.5, 0): the
  // middle of the right edge.
  const Hotspot h = rotate_hotspot({0.5f, 0.0f}, 90.0f);
  EXPECT_NEAR(h.x, 1.0f, 1e-6);
  EXPECT_NEAR(h.y, 0.5f, 1e-6);
  // Below 0.01 degrees nothing moves.
  EXPECT_EQ(rotate_frames({p}, 0.005f)[0], p);
  EXPECT_EQ(rotate_hotspot({0.2f, 0.3f}, 0.005f), (Hotspot{0.2f, 0.3f}));
  // Clamped to the picture.
  EXPECT_EQ(rotate_hotspot({1.0f, 1.0f}, 45.0f).x, 0.5f);
  // The offset (0.5, -0.5) becomes (0.707, 0), so x would be 1.207 and is held at 1.
  EXPECT_EQ(rotate_hotspot({1.0f, 0.0f}, 45.0f).x, 1.0f);

  // Through the command: the file holds the turned picture and the turned hotspot.
  auto r = render(json::array(
      {asset("arrow", {data_url(p)}, {{"rotation", 90}, {"hotspot", json::array({0.5, 0.0})}})}));
  ASSERT_TRUE(r) << r.error();
  // The expected bytes are built from t and h, so this also shows that the picture and its hotspot
  // are turned by the same angle before the file is written.
  EXPECT_TRUE(same_bytes(read(platform::join(scheme_dir(), "arrow.cur")),
                         text_of(write_cursor_file(t, h))));
  // The kept source is the picture before the turn.
  EXPECT_TRUE(same_bytes(read(platform::join(scheme_dir(), "src", "arrow.png")), png_of(p)));
}

TEST_F(CursorRender, TintTextsAndColours) {
  // A tint needs exactly six hex digits once outer white space and leading "#" signs are gone.
  // Everything else, including white space between the digits and an absent text, means no tint
  // and not an error.
  const struct {
    std::optional<std::string> text;
    std::optional<std::array<uint8_t, 3>> rgb;
  } cases[] = {
      {"##ff0000", std::array<uint8_t, 3>{255, 0, 0}},
      {" #FF0000 ", std::array<uint8_t, 3>{255, 0, 0}},
      {"12aBcD", std::array<uint8_t, 3>{0x12, 0xab, 0xcd}},
      {"#12345", std::nullopt},
      {"red", std::nullopt},
      {"#1234567", std::nullopt},
      {"#12 345", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tint(c.text), c.rgb) << c.text.value_or("none");

  RgbaImage p = RgbaImage::transparent(4, 1);
  // One pixel for each case of the formula: black, half-transparent white, fully clear, and a grey
  // between the ends.
  const uint8_t px[4][4] = {
      {0, 0, 0, 255}, {255, 255, 255, 128}, {0, 0, 0, 0}, {128, 128, 128, 255}};
  for (int i = 0; i < 4; ++i) std::copy(px[i], px[i] + 4, p.pixels.begin() + i * 4);
  std::vector<RgbaImage> pics = {p};
  apply_tint(pics, {200, 100, 0});
  // The formula goes from the tint at luminance 0 to white at luminance 1. Black thus becomes the
  // tint itself, white stays white and keeps its alpha of 128, and the clear pixel keeps its
  // zeros. For the grey pixel the third channel is 0 + 255 x 0.50196 = 128.
  const RgbaImage& t = pics[0];
  EXPECT_EQ(std::vector<uint8_t>(t.at(0, 0), t.at(0, 0) + 4),
            (std::vector<uint8_t>{200, 100, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(t.at(1, 0), t.at(1, 0) + 4),
            (std::vector<uint8_t>{255, 255, 255, 128}));
  EXPECT_EQ(std::vector<uint8_t>(t.at(2, 0), t.at(2, 0) + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  // Grey 128: lum 0.50196; 200 + 55 x lum = 227.6 -> 228, 100 + 155 x lum = 177.8 -> 178.
  EXPECT_EQ(std::vector<uint8_t>(t.at(3, 0), t.at(3, 0) + 4),
            (std::vector<uint8_t>{228, 178, 128, 255}));
}

// The page previews tints with the same formula: both sides check the one table.
TEST_F(CursorRender, TintMatchesTheSharedTable) {
  std::ifstream in(BC_TEST_DATA_DIR "/tint_table.json");
  ASSERT_TRUE(in) << "tint_table.json";
  const json table = json::parse(in);
  // Guards against a table that was emptied or cut short, with which the loop would pass while
  // checking little or nothing.
  ASSERT_GT(table["cases"].size(), 50u);
  for (const json& c : table["cases"]) {
    const auto tint = parse_tint(c["tint"].get<std::string>());
    ASSERT_TRUE(tint);
    RgbaImage p = RgbaImage::transparent(1, 1);
    // The four bytes are red, green, blue and alpha, and the whole pixel is compared afterwards,
    // so a change of alpha counts as a difference.
    for (int k = 0; k < 4; ++k) p.pixels[k] = c["in"][k].get<uint8_t>();
    std::vector<RgbaImage> pics = {p};
    apply_tint(pics, *tint);
    EXPECT_EQ(std::vector<uint8_t>(pics[0].pixels.begin(), pics[0].pixels.end()),
              c["out"].get<std::vector<uint8_t>>())
        << c.dump();
  }
}

TEST_F(CursorRender, FrameTimeGivesTheRateInJiffies) {
  const std::vector<std::string> two = {data_url(pattern(4, 4, 1)), data_url(pattern(4, 4, 2))};
  // A jiffy is 1/60 second, so the rate is ms x 60 / 1000: 100 ms gives 6 and 1000 ms gives 60. 20
  // ms is 1.2 jiffies and becomes 1; 0 ms would give 0, and the rate is held at 1 at least.
  for (const auto& [ms, rate] :
       std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {10, 1}, {20, 1}, {100, 6}, {1000, 60}}) {
    clock_.advance(std::chrono::milliseconds(1));
    auto r = render(json::array({asset("wait", two, {{"frame_ms", ms}})}));
    ASSERT_TRUE(r) << r.error();
    const std::string b = read(platform::join(scheme_dir(), "wait.ani"));
    // The first 12 bytes are the RIFF head: the tag, the size and the form type. The chunks begin
    // after them.
    const auto chunks = read_chunks(std::string_view(b).substr(12));
    ASSERT_EQ(chunks.size(), 5u);
    // In the ".ani" header chunk the display rate is the eighth 32-bit field, hence the offset 7 x
    // 4 = 28.
    EXPECT_EQ(le32(chunks[1].data, 28), rate) << ms;
  }
  // Left out, it is 100 ms.
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(render(json::array({asset("wait", two)})));
  const std::string b = read(platform::join(scheme_dir(), "wait.ani"));
  EXPECT_EQ(le32(read_chunks(std::string_view(b).substr(12))[1].data, 28), 6u);
}

TEST_F(CursorRender, ARoleGivenTwiceKeepsTheLaterAsset) {
  const RgbaImage second = pattern(6, 6, 9);
  auto r = render(json::array(
      {asset("arrow", {data_url(pattern(6, 6, 1))}), asset("arrow", {data_url(second)})}));
  ASSERT_TRUE(r) << r.error();
  // Both assets write to "arrow.cur" and share one key in the answer, so the second replaces the
  // first in both places, with no error.
  EXPECT_EQ((*r)["paths"].size(), 1u);
  EXPECT_TRUE(same_bytes(read(platform::join(scheme_dir(), "arrow.cur")),
                         text_of(write_cursor_file(second, {0.5f, 0.5f}))));
}

TEST_F(CursorRender, SaveCursorFileStoresTheBytes) {
  const std::string bytes = "cursor bytes";
  const std::string b64 = common::base64_encode(bytes);
  const std::string base = platform::join(core::app_data_dir_or_cwd(), "cursors");
  // Unlike the render, this command trims white space around the Base64 text and takes no data
  // URL. The name "cur" passes because a name without a dot is its own extension, while ".."
  // passes the character check and fails at the extension.
  struct Case {
    std::string data, filename, subdir;
    std::string answer;  // the stored file's path, or the error text
    bool ok;
  } cases[] = {
      {"  " + b64 + "\n", "arrow.cur", "pub-1_a", platform::join(base, "pub-1_a", "arrow.cur"),
       true},
      {b64, "cur", "s", platform::join(base, "s", "cur"), true},
      {b64, "a.Cur", "s", platform::join(base, "s", "a.Cur"), true},
      {b64, "wait.ANI", "s", platform::join(base, "s", "wait.ANI"), true},
      {b64, "a b.cur", "s", "文件名包含非法字符", false},
      {b64, "..\\a.cur", "s", "文件名包含非法字符", false},
      {b64, "", "s", "文件名包含非法字符", false},
      {b64, "a.cur", "", "子目录名非法", false},
      {b64, "a.cur", "..", "子目录名非法", false},
      {b64, "a.cur", "x/y", "子目录名非法", false},
      {b64, "con.cur", "s", "文件名包含非法字符", false},  // the console, not a file
      {b64, "a.cur", "NUL", "子目录名非法", false},
      {b64, "a.png", "s", "仅支持 .cur / .ani 指针文件", false},
      {b64, "..", "s", "仅支持 .cur / .ani 指针文件", false},
      {"data:x;base64," + b64, "a.cur", "s", "Base64解码失败: ", false},
      {common::base64_encode(std::string(10 * 1024 * 1024 + 1, 'c')), "a.cur", "s",
       "文件过大（10240KB），最大允许 10MB", false},
  };
  // The size message counts whole KB: one byte over 10 MiB is 10485761 / 1024, cut down to 10240,
  // the same figure as the limit itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename + " in " + c.subdir);
    auto r = call("save_cursor_file",
                  {{"data", c.data}, {"filename", c.filename}, {"subdir", c.subdir}});
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      // The answer is the bare path as a JSON string, not a record. The name keeps the letter case
      // it was sent with, although the extension is compared without regard to case.
      EXPECT_EQ(json(*r), json(c.answer));
      EXPECT_TRUE(same_bytes(read(c.answer), bytes));
    } else {
      ASSERT_FALSE(r);
      if (c.answer.ends_with(": "))
        EXPECT_TRUE(r.error().starts_with(c.answer)) << r.error();
      else
        EXPECT_EQ(r.error(), c.answer);
    }
  }
  // Exactly 10 MiB is stored.
  auto big =
      call("save_cursor_file", {{"data", common::base64_encode(std::string(10 * 1024 * 1024, 'c'))},
                                {"filename", "big.ani"},
                                {"subdir", "s"}});
  ASSERT_TRUE(big) << big.error();
  // An existing file is replaced.
  const std::string again = common::base64_encode(std::string("new"));
  // An earlier case stored 12 bytes under this name. The new content has 3, so a leftover tail of
  // the old file would show in the comparison.
  ASSERT_TRUE(call("save_cursor_file", {{"data", again}, {"filename", "cur"}, {"subdir", "s"}}));
  EXPECT_TRUE(same_bytes(read(platform::join(base, "s", "cur")), "new"));
  auto bad_arg = call("save_cursor_file", {{"data", b64}, {"filename", 3}, {"subdir", "s"}});
  ASSERT_FALSE(bad_arg);
  // The head names "filename", the argument that failed, although the other two are well formed.
  EXPECT_EQ(bad_arg.error(),
            "invalid args `filename` for command `save_cursor_file`: invalid type: integer `3`, "
            "expected a string");
}

}  // namespace
}  // namespace cursor_test
