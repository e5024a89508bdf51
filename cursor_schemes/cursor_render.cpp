/*
 * Turns a JSON request of image frames into .cur and .ani files in a folder named after the
 * current time, and separately stores finished cursor files handed over as base64.
 * read_cursor_build_request fills the request; render_cursor takes each asset through decoding,
 * rotation, tinting and writing. The frames of one role share one picture account, so the memory
 * budget covers them together, and the next role starts a new one. Rotation and tint work on
 * copies because the decoded frames are also saved as source pictures. Errors travel up as
 * finished text, and the first ends the render, except for failed source pictures.
 */
#include "cursor_schemes/cursor_render.h"

#include <vips/vips.h>
#include <tuple>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "common/text.h"
#include "common/try.h"
#include "core/app_paths.h"
#include "icon_images/base64_strict.h"
#include "icon_images/image_codec.h"
#include "icon_images/picture_bounds.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace cursor_schemes {

namespace {

using nlohmann::json;
namespace jr = core::json_read;
template <class T>
using Read = jr::Read<T>;

// ---- reading the request ---------------------------------------------------------------------

[[nodiscard]] Read<float> read_f32(const json& v) {
  // Integers count as numbers too, so 1 and 1.0 both read; the value goes through double and is
  // narrowed to float.
  if (!v.is_number()) return std::unexpected(jr::invalid_type(v, "f32"));
  return static_cast<float>(v.get<double>());
}

// Takes exactly two numbers. A short array is refused before any element is read, which also keeps
// the indexing below in range.
[[nodiscard]] Read<std::array<float, 2>> read_hotspot(const json& v) {
  constexpr std::string_view kExpected = "an array of length 2";
  if (!v.is_array()) return std::unexpected(jr::invalid_type(v, kExpected));
  if (v.size() < 2)
    return std::unexpected(fmt::format("invalid length {}, expected {}", v.size(), kExpected));
  std::array<float, 2> out{};
  for (size_t i = 0; i < 2; ++i) {
    auto f = BC_TRY(read_f32(v[i]));
    out[i] = f;
  }
  // Checked after the elements, so ["a", 1, 2] reports the wrong type of its first element and not
  // the length.
  if (v.size() > 2)
    return std::unexpected(
        fmt::format("invalid length {}, expected fewer elements in array", v.size()));
  return out;
}

// An explicit null means no tint, the same as leaving the field out. The text is stored unjudged;
// parse_tint decides later whether it is a colour.
[[nodiscard]] Read<std::optional<std::string>> read_tint(const json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto t = BC_TRY(jr::text(v));
  return std::optional<std::string>(std::move(t));
}

// The fields of a record, either by key from an object or by position from an array. A field
// missing from an array's end takes its default when it has one.
class RecordFields {
 public:
  // field_count is both the longest array accepted and the number named in error messages, so it
  // must match the fields the caller reads.
  RecordFields(const json& v, std::string_view type, size_t field_count)
      : v_(v), type_(type), count_(field_count) {}

  // Has to succeed before get is used, since get takes whatever is not an array for an object.
  // Extra array elements are refused here, whereas unknown object keys go unnoticed.
  [[nodiscard]] std::expected<void, std::string> check() const {
    if (v_.is_object()) return {};
    if (!v_.is_array())
      return std::unexpected(jr::invalid_type(v_, fmt::format("struct {}", type_)));
    if (v_.size() > count_)
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", v_.size()));
    return {};
  }

  // The value at position `index` / under `key`; nullptr when it is absent.
  [[nodiscard]] Read<const json*> get(size_t index, std::string_view key, bool required) const {
    // An array is read by index alone and the key is ignored. With two elements and a required
    // field at index 5 the message says invalid length 2, expected struct CursorAsset with 6
    // elements.
    if (v_.is_array()) {
      if (index < v_.size()) return &v_[index];
      if (!required) return static_cast<const json*>(nullptr);
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} element{}",
                                         v_.size(), type_, count_, count_ == 1 ? "" : "s"));
    }
    auto it = v_.find(key);
    // A key holding null counts as present and goes to the field's reader: read_tint accepts it,
    // read_f32 refuses it.
    if (it != v_.end()) return &*it;
    if (!required) return static_cast<const json*>(nullptr);
    return std::unexpected(fmt::format("missing field `{}`", key));
  }

 private:
  // Borrowed, not copied: the JSON value must outlive this object.
  const json& v_;
  std::string_view type_;
  size_t count_;
};

// Changes out only after the reader has succeeded. An absent optional field therefore keeps the
// default its struct was built with.
template <class T, class F>
[[nodiscard]] std::expected<void, std::string> read_field(const RecordFields& fields, size_t index,
                                                          std::string_view key, bool required,
                                                          T& out, F&& reader) {
  auto v = BC_TRY(fields.get(index, key, required));
  if (v == nullptr) return {};
  auto r = BC_TRY(reader(*v));
  out = std::move(r);
  return {};
}

// The index numbers are part of the request format, so reordering them would change the meaning of
// requests sent as arrays. Because the required frames field sits last, an array must carry all
// six elements, with null allowed for the tint.
[[nodiscard]] Read<CursorAsset> read_cursor_asset(const json& v) {
  RecordFields f(v, "CursorAsset", 6);
  BC_TRY(f.check());
  CursorAsset a;
  BC_TRY(read_field(f, 0, "role", true, a.role, jr::text));
  BC_TRY(read_field(f, 1, "hotspot", true, a.hotspot, read_hotspot));
  BC_TRY(read_field(f, 2, "frame_ms", false, a.frame_ms, jr::u32));
  BC_TRY(read_field(f, 3, "rotation", false, a.rotation, read_f32));
  BC_TRY(read_field(f, 4, "tint", false, a.tint, read_tint));
  BC_TRY(read_field(f, 5, "frames", true, a.frames, jr::text_list));
  return a;
}

// One bad asset fails the whole list; nothing is skipped.
[[nodiscard]] Read<std::vector<CursorAsset>> read_assets(const json& v) {
  if (!v.is_array()) return std::unexpected(jr::invalid_type(v, "a sequence"));
  std::vector<CursorAsset> out;
  for (const auto& e : v) {
    auto a = BC_TRY(read_cursor_asset(e));
    out.push_back(std::move(a));
  }
  return out;
}

// ---- decoding frames -------------------------------------------------------------------------

// What the render holds for one w x h frame: kept until its role is written, the decoded
// picture and its working copy (turned onto a square as wide as its longer side when it
// rotates); and for a while, one frame at a time, the larger of its PNG (the encoder's output and
// the copy of it kept, at most twice its pixels) and what fitting its working copy into a cursor
// holds (the trimmed and the premultiplied copies, and the float rows of the vertical pass, at
// most 256 of them).
struct FrameCost {
  uint64_t kept = 0, passing = 0;
};
// A 64 x 32 frame that rotates keeps 8192 bytes for the picture and 16384 for its 64 x 64 working
// copy, 24576 together. Passing is the larger of 16384 for the PNG and 32768 + 262144 = 294912 for
// the fitting. Without rotation the working copy costs the same as the picture.
FrameCost frame_cost(uint64_t w, uint64_t h, bool rotates) {
  using icon_images::rgba8_bytes;
  using icon_images::saturating_product;
  using icon_images::saturating_sum;
  constexpr uint64_t kFitRows = 256, kFloatPixel = 16;
  const uint64_t side = std::max(w, h), working_w = rotates ? side : w;
  const uint64_t picture = rgba8_bytes(w, h);
  const uint64_t working = rotates ? rgba8_bytes(side, side) : picture;
  const uint64_t png = saturating_product(picture, 2);
  const uint64_t fit = saturating_sum(saturating_product(working, 2),
                                      saturating_product(working_w, kFitRows * kFloatPixel));
  // The kept parts add up, while encoding and fitting do not overlap, so the larger one is enough.
  // Saturating arithmetic pins an overflow at the maximum, so a huge size fails the budget and
  // does not wrap to a small number.
  return {saturating_sum(picture, working), std::max(png, fit)};
}

// Every frame of a GIF animation, each the full composed picture of its step.
[[nodiscard]] std::expected<std::vector<RgbaImage>, std::string> decode_gif_frames(
    std::span<const uint8_t> bytes, icon_images::PictureAccount& account, bool rotates) {
  // Opening it through the codec also starts libvips and proves the stream can be decoded.
  icon_images::DecodeOptions first_options;
  // Passes on what the role's earlier frames already hold, so this first decode is measured
  // against what is left of the shared budget.
  first_options.held = account.kept();
  first_options.max_bytes = account.budget();
  first_options.max_pixels = account.most_pixels();
  first_options.held_pixels = account.pixels();
  // Only success or failure matters here; the picture goes out of scope with the if, before the
  // whole strip is loaded.
  if (auto first = icon_images::decode_image(bytes, icon_images::ImageFormat::Gif, first_options);
      !first)
    return std::unexpected(fmt::format("GIF 解码失败: {}", first.error()));
  VipsImage* strip = nullptr;
  // With n at -1 libvips stacks all frames into one tall image. It reads the buffer without
  // copying it and decodes on demand, so bytes must stay alive until the last crop below. fail_on
  // makes a damaged stream an error where partial pixels would otherwise be accepted.
  if (vips_gifload_buffer(const_cast<uint8_t*>(bytes.data()), bytes.size(), &strip, "n", -1,
                          "fail_on", VIPS_FAIL_ON_ERROR, nullptr) ||
      !strip)
    return std::unexpected(fmt::format("GIF 解码失败: {}", icon_images::vips_error_text()));
  icon_images::Picture all(strip);
  const uint64_t width = all.width(), height = all.height();
  // The height of one frame within the strip; the floor of 1 protects the division below. A strip
  // 320 high with a page of 32 holds 10 frames.
  const uint64_t page = std::max(1, vips_image_get_page_height(strip));
  // Every frame as RGBA, beside the canvas the loader composes them on; then what the render
  // holds of every frame.
  const uint64_t frame_count = height / page;
  const FrameCost cost = frame_cost(width, page, rotates);
  const uint64_t decoding = icon_images::saturating_sum(
      icon_images::rgba8_bytes(width, height), icon_images::gif_loader_bytes(bytes, width, page));
  const uint64_t kept = icon_images::saturating_product(cost.kept, frame_count);
  // Decoding the strip and holding the frames for the render are separate stages, so the larger
  // counts, on top of what is kept already.
  const uint64_t need = icon_images::saturating_sum(
      account.kept(), std::max(decoding, account.needs(kept, cost.passing)));
  if (auto fits = icon_images::check_budget(need, account.budget()); !fits)
    return std::unexpected(fmt::format("GIF 解码失败: {}", fits.error()));
  // Books the frames before they are copied out, so the next frame text of this role starts from
  // the new total.
  if (auto kept_ok =
          account.keep(kept, cost.passing, icon_images::saturating_product(width, height));
      !kept_ok)
    return std::unexpected(fmt::format("GIF 解码失败: {}", kept_ok.error()));
  std::vector<RgbaImage> frames;
  // The condition admits whole pages only, which matches the rounded-down frame_count that the
  // booking used.
  for (uint64_t top = 0; top + page <= height; top += page) {
    auto one = icon_images::crop(all, 0, static_cast<uint32_t>(top), static_cast<uint32_t>(width),
                                 static_cast<uint32_t>(page));
    if (!one) return std::unexpected(fmt::format("GIF 帧解析失败: {}", one.error()));
    auto px = icon_images::to_rgba8(*one);
    if (!px) return std::unexpected(fmt::format("GIF 帧解析失败: {}", px.error()));
    frames.push_back(
        RgbaImage{static_cast<uint32_t>(width), static_cast<uint32_t>(page), std::move(*px)});
  }
  return frames;
}

// Decodes one frame text and appends its pictures, held with the role's earlier frames to the
// picture budget.
[[nodiscard]] std::expected<void, std::string> decode_frame_text(
    std::string_view text, std::vector<RgbaImage>& out, icon_images::PictureAccount& account,
    bool rotates) {
  // Base64 has no comma, so whatever stands before the last one is a data URL prefix:
  // "data:image/png;base64,AAAA" leaves "AAAA". Text without a comma is taken whole.
  const size_t comma = text.rfind(',');
  const std::string_view b64 = comma == std::string_view::npos ? text : text.substr(comma + 1);
  auto bytes = common::base64_decode(b64);
  if (!bytes) return std::unexpected(fmt::format("图片解码失败: {}", bytes.error()));
  // The limit applies to the decoded bytes, not to the longer base64 text.
  if (bytes->size() > kMaxFrameBytes) return std::unexpected("单帧图片超过 5MB");
  // Matches both GIF87a and GIF89a; the length test keeps memcmp inside the buffer.
  if (bytes->size() >= 4 && std::memcmp(bytes->data(), "GIF8", 4) == 0) {
    // The role's frame limit from the GIF's blocks, before a frame of it is decoded.
    if (const auto facts = icon_images::gif_facts(*bytes);
        facts && out.size() + facts->frames > kMaxRoleFrames)
      return std::unexpected("单个角色最多 20 帧");
    // A GIF whose block facts could not be read gets here without a frame count;
    // decode_role_frames counts again at the end.
    auto frames = BC_TRY(decode_gif_frames(*bytes, account, rotates));
    for (auto& f : frames) out.push_back(std::move(f));
    return {};
  }
  // The format comes from the bytes themselves, so a wrong type in a data URL prefix does not
  // matter.
  const auto format = icon_images::format_from_content(*bytes);
  if (!format) return std::unexpected("图片解码失败: 无法识别的图片格式");
  icon_images::DecodeOptions options;
  options.max_bytes = account.budget();
  options.held = account.kept();
  options.max_pixels = account.most_pixels();
  options.held_pixels = account.pixels();
  // Gives the decoder the cost of holding a w x h picture by the same formula that the booking
  // below uses. The lambda captures references to the account and to rotates, so options must not
  // outlive this call.
  options.road = [&](uint64_t w, uint64_t h, uint64_t) {
    const FrameCost cost = frame_cost(w, h, rotates);
    return account.needs(cost.kept, cost.passing);
  };
  auto pic = decode_picture(*bytes, *format, options);
  if (!pic) return std::unexpected(fmt::format("图片解码失败: {}", pic.error()));
  // Booked with the size really decoded, and before the picture joins the list, so a frame over
  // the budget is never added.
  const FrameCost cost = frame_cost(pic->width, pic->height, rotates);
  if (auto kept = account.keep(cost.kept, cost.passing, uint64_t{pic->width} * pic->height); !kept)
    return std::unexpected(fmt::format("图片解码失败: {}", kept.error()));
  out.push_back(std::move(*pic));
  return {};
}

// ---- names -----------------------------------------------------------------------------------

bool is_name_char(char c, bool allow_dot) {
  // Spelled-out ASCII ranges do not depend on the locale, and they refuse the bytes of non-ASCII
  // UTF-8 text.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || (allow_dot && c == '.');
}
// An empty name must be refused explicitly, because all_of is true for an empty range.
bool is_plain_name(std::string_view s, bool allow_dot) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [&](char c) { return is_name_char(c, allow_dot); });
}
// One that Windows also keeps as written: no device ("con", "nul.cur"), no trailing dot.
bool is_plain_file_name(std::string_view s, bool allow_dot) {
  return is_plain_name(s, allow_dot) && platform::is_valid_file_name(s);
}

// Rounds half away from zero and clamps to 0..255.
uint8_t channel(float v) {
  // The clamp comes before the cast, since converting a float outside the target range is
  // undefined. 127.5 gives 128, 300 gives 255 and -3 gives 0.
  return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

// A view only: the vector must outlive the write it is passed to.
std::span<const uint8_t> bytes_of(const std::vector<uint8_t>& v) {
  return {v.data(), v.size()};
}

// Best effort: a preview or source frame that cannot be written is left out.
void write_png_quietly(const RgbaImage& picture, const std::string& path) {
  if (auto png = encode_png(picture)) std::ignore = write_file_via_tmp(path, *png);
}

// Display rate in jiffies (1/60 s) of a frame time in milliseconds, at least 1.
uint32_t jiffies(uint32_t frame_ms) {
  // Times under 20 ms are treated as 20, which gives 1.2 and rounds to 1; 100 ms gives about 6.0
  // and thus 6.
  const float r = std::round(static_cast<float>(std::max<uint32_t>(frame_ms, 20)) / 16.667f);
  const uint32_t n = r >= 4294967296.0f ? std::numeric_limits<uint32_t>::max()
                                        : static_cast<uint32_t>(std::max(r, 0.0f));
  return std::max<uint32_t>(n, 1);
}

}  // namespace

// ---- public ----------------------------------------------------------------------------------

core::json_read::Read<CursorBuildRequest> read_cursor_build_request(const nlohmann::json& v) {
  // With its single field the array form of a request is a one-element array that holds the list
  // of assets.
  RecordFields f(v, "CursorBuildRequest", 1);
  BC_TRY(f.check());
  CursorBuildRequest req;
  BC_TRY(read_field(f, 0, "assets", true, req.assets, read_assets));
  return req;
}

// Turns a hotspot given in fractions of the picture around its centre. With y pointing down,
// positive degrees turn clockwise: (0.5, 0) at 90 degrees becomes (1, 0.5). The direction must
// match rotate_frames, or the hotspot would leave the spot it marks.
Hotspot rotate_hotspot(Hotspot hotspot, float degrees) {
  // The same threshold as in rotate_frames, so picture and hotspot are left alone together.
  if (std::fabs(degrees) < 0.01f) return hotspot;
  const float theta = degrees * 0.017453292f;
  const float s = std::sin(theta), c = std::cos(theta);
  const float dx = hotspot.x - 0.5f, dy = hotspot.y - 0.5f;
  // A corner can turn out of the picture: (0, 0) at 45 degrees lands at about (0.5, -0.21), and y
  // is clamped to 0.
  return {std::clamp(dx * c - dy * s + 0.5f, 0.0f, 1.0f),
          std::clamp(dx * s + dy * c + 0.5f, 0.0f, 1.0f)};
}

// Works backwards: for each target pixel it finds the source position and blends the four pixels
// around it, which leaves no holes. The target is a square as wide as the longer side, so corners
// turned beyond it are cut off.
std::vector<RgbaImage> rotate_frames(const std::vector<RgbaImage>& pictures, float degrees) {
  std::vector<RgbaImage> out;
  out.reserve(pictures.size());
  const float theta = degrees * 0.017453292f;
  const float s = std::sin(theta), c = std::cos(theta);
  for (const RgbaImage& pic : pictures) {
    const uint32_t w = pic.width, h = pic.height;
    // Unturned and empty pictures are copied as they are, so the result has one picture for each
    // input, in the same order.
    if (std::fabs(degrees) < 0.01f || w == 0 || h == 0) {
      out.push_back(pic);
      continue;
    }
    const uint32_t side = std::max(w, h);
    RgbaImage r = RgbaImage::transparent(side, side);
    const float half_side = static_cast<float>(side) / 2.0f;
    const float half_w = static_cast<float>(w) / 2.0f, half_h = static_cast<float>(h) / 2.0f;
    for (uint32_t y = 0; y < side; ++y) {
      for (uint32_t x = 0; x < side; ++x) {
        // Measures from the pixel's centre to the centre of the square; the half pixel is taken
        // off again once the source position is known.
        const float px = static_cast<float>(x) + 0.5f - half_side;
        const float py = static_cast<float>(y) + 0.5f - half_side;
        // This is the inverse rotation, hence the signs opposite to rotate_hotspot. For a 4 x 4
        // picture at 90 degrees, target (3, 0) has px 1.5 and py -1.5 and reads source (0, 0): the
        // top left corner moves to the top right.
        const float sx = c * px + s * py + half_w - 0.5f;
        const float sy = -s * px + c * py + half_h - 0.5f;
        const float x0 = std::floor(sx), y0 = std::floor(sy);
        const float fx = sx - x0, fy = sy - y0;
        // Each entry is a source position with its weight; the four weights add up to 1.
        const float taps[4][3] = {{x0, y0, (1 - fx) * (1 - fy)},
                                  {x0 + 1, y0, fx * (1 - fy)},
                                  {x0, y0 + 1, (1 - fx) * fy},
                                  {x0 + 1, y0 + 1, fx * fy}};
        float total = 0, sum[3] = {0, 0, 0};
        for (const auto& t : taps) {
          // Neighbours outside the source add nothing and so act as transparent. The test is made
          // on floats, because casting a negative one to an unsigned integer is undefined.
          if (t[0] < 0 || t[1] < 0 || t[0] >= static_cast<float>(w) ||
              t[1] >= static_cast<float>(h))
            continue;
          const uint8_t* p = pic.at(static_cast<uint32_t>(t[0]), static_cast<uint32_t>(t[1]));
          const float a = p[3];
          total += t[2] * a;
          // Colour is weighted by alpha, so the hidden colour of transparent pixels does not bleed
          // into the edges.
          for (int k = 0; k < 3; ++k) sum[k] += p[k] * (a / 255.0f) * t[2];
        }
        // Leaves almost invisible pixels transparent and keeps the division below away from zero.
        if (total <= 0.5f) continue;
        const uint8_t alpha = channel(total);
        if (alpha == 0) continue;
        uint8_t* d = r.at(x, y);
        // Divides the alpha weight out again. An opaque 200 and a transparent neighbour at half
        // weight each give sum 100 and total 127.5, so the colour stays 200 and alpha becomes 128.
        for (int k = 0; k < 3; ++k) d[k] = channel(sum[k] / (total / 255.0f));
        d[3] = alpha;
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Accepts six hex digits after trimming and removing leading # signs: "#FF8000" gives 255, 128, 0.
// Anything else, such as "#fff", means no tint and is not an error.
std::optional<std::array<uint8_t, 3>> parse_tint(const std::optional<std::string>& tint) {
  if (!tint) return std::nullopt;
  std::string_view t = common::trim_white_space(*tint);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  // Must run before std::stoul, which throws on text without digits and would accept a sign. The
  // cast is needed because isxdigit is undefined for negative char values.
  if (t.size() != 6 ||
      !std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit(uint8_t(c)); }))
    return std::nullopt;
  std::array<uint8_t, 3> rgb{};
  for (size_t i = 0; i < 3; ++i)
    rgb[i] = static_cast<uint8_t>(std::stoul(std::string(t.substr(i * 2, 2)), nullptr, 16));
  return rgb;
}

// Recolours in place by brightness: black becomes the tint, white stays white, and alpha is
// untouched. Callers that still need the original colours must pass a copy.
void apply_tint(std::vector<RgbaImage>& pictures, std::array<uint8_t, 3> tint) {
  for (RgbaImage& pic : pictures)
    for (size_t i = 0; i < pic.pixels.size(); i += 4) {
      uint8_t* p = &pic.pixels[i];
      // Fully transparent pixels show no colour, so they are left as they are.
      if (p[3] == 0) continue;
      const float lum = (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / 255.0f;
      for (int k = 0; k < 3; ++k) {
        const float t = tint[k];
        // Blends from the tint towards 255 by brightness: a tint channel of 100 at brightness 0.5
        // gives 177.5, stored as 178.
        p[k] = channel(t + (255.0f - t) * lum);
      }
    }
}

namespace {

// One role's pictures, every frame text decoded and held together to the picture budget.
[[nodiscard]] std::expected<std::vector<RgbaImage>, std::string> decode_role_frames(
    const std::vector<std::string>& frames, bool rotates) {
  // A cheap refusal before any decoding; the check after the loop is still needed because one GIF
  // text can add several frames.
  if (frames.size() > kMaxRoleFrames) return std::unexpected("单个角色最多 20 帧");
  std::vector<RgbaImage> decoded;
  // Local to the call, so the budget is counted per role.
  icon_images::PictureAccount account;
  for (const std::string& text : frames) BC_TRY(decode_frame_text(text, decoded, account, rotates));
  if (decoded.size() > kMaxRoleFrames) return std::unexpected("单个角色最多 20 帧");
  return decoded;
}

}  // namespace

// Runs the same decoding as render_cursor and drops the pictures. The flag matters because a
// rotated frame also costs a square working copy, so frames that fit the budget unrotated may fail
// when rotated.
std::expected<void, std::string> check_cursor_frames(const std::vector<std::string>& frames,
                                                     bool rotated) {
  BC_TRY(decode_role_frames(frames, rotated));
  return {};
}

// Uses the interface role names in lower case, not registry names like "Wait". Other roles get a
// still cursor from their first frame.
bool role_is_animated(std::string_view role) {
  return role == "wait" || role == "appstarting";
}

std::expected<CursorRenderResult, std::string> render_cursor(const CursorBuildRequest& req) {
  auto local = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (!local) return std::unexpected(fmt::format("获取数据目录失败: {}", local.error().display()));
  const std::string data_dir = platform::join(*local, core::kAppIdentifier);

  const int64_t now = platform::clock().now_unix_ms();
  // The time becomes a folder name, so a clock before 1970 is refused.
  if (now < 0) return std::unexpected("second time provided was later than self");
  const std::string dir = platform::join(data_dir, "cursors", std::to_string(now));
  const std::string src = platform::join(dir, "src");
  // Creating src also creates dir above it, where the cursor files go.
  if (auto made = platform::create_dir_all(src); !made)
    return std::unexpected(fmt::format("创建目录失败: {}", made.error().display()));

  CursorRenderResult result{dir, {}};
  for (const CursorAsset& asset : req.assets) {
    // An asset without frames is left out of the result and is not an error.
    if (asset.frames.empty()) continue;
    // The role becomes part of several file names below, so it must be checked before the first
    // join. Dots are refused as well, since the extension is added here.
    if (!is_plain_file_name(asset.role, false)) return std::unexpected("指针角色名非法");
    std::vector<RgbaImage> decoded =
        BC_TRY(decode_role_frames(asset.frames, std::fabs(asset.rotation) > 0.01f));
    if (decoded.empty()) continue;  // a GIF without frames

    // Saved before any rotation or tint, so the source picture shows the frame as it was supplied.
    // It must also precede the .cur branch, which may move the frame away.
    write_png_quietly(decoded.front(), platform::join(src, asset.role + ".png"));

    const Hotspot hotspot = rotate_hotspot({asset.hotspot[0], asset.hotspot[1]}, asset.rotation);
    // The frames turned or tinted are copies; frames as decoded are used as they are (they are
    // kept unchanged for the source pictures).
    const bool rotates = std::fabs(asset.rotation) > 0.01f;
    const auto tint = parse_tint(asset.tint);
    std::vector<RgbaImage> changed;
    if (rotates)
      changed = rotate_frames(decoded, asset.rotation);
    else if (tint)
      changed = decoded;
    if (tint) apply_tint(changed, *tint);
    // Refers to one of the two vectors without copying, so both must stay unresized while working
    // is in use.
    const std::vector<RgbaImage>& working = rotates || tint ? changed : decoded;

    std::string written;
    // An animated role with a single frame takes the .cur branch.
    if (role_is_animated(asset.role) && working.size() > 1) {
      std::vector<RgbaImage> fitted;
      fitted.reserve(working.size());
      // Fits the frames to one common size, 96, before they go into the animation.
      for (const RgbaImage& pic : working) fitted.push_back(fit_square(pic, 96));
      const auto ani = write_ani_file(fitted, hotspot, jiffies(asset.frame_ms), asset.role);
      written = platform::join(dir, asset.role + ".ani");
      if (auto w = write_file_via_tmp(written, bytes_of(ani)); !w)
        return std::unexpected(fmt::format("写入 .ani 失败: {}", w.error().display()));
      const std::string frames_dir = platform::join(src, "frames");
      // Exists already or cannot be made: the frame writes below report either.
      std::ignore = platform::create_dir(frames_dir);
      // Writes the decoded frames, not the working ones, with two-digit numbers from zero:
      // wait_00.png, wait_01.png.
      for (size_t n = 0; n < decoded.size(); ++n)
        write_png_quietly(decoded[n],
                          platform::join(frames_dir, fmt::format("{}_{:02}.png", asset.role, n)));
    } else {
      // The frame's last use: handed over, it is shrunk without a copy.
      RgbaImage& frame = rotates || tint ? changed.front() : decoded.front();
      const auto cur = write_cursor_file(std::move(frame), hotspot);
      written = platform::join(dir, asset.role + ".cur");
      if (auto w = write_file_via_tmp(written, bytes_of(cur)); !w)
        return std::unexpected(fmt::format("写入 .cur 失败: {}", w.error().display()));
    }
    // A role given twice ends up with the path of its later asset.
    result.paths[asset.role] = written;
  }
  // Reached with an empty map when each asset was skipped for want of frames.
  if (result.paths.empty()) return std::unexpected("没有可用的指针素材");
  return result;
}

nlohmann::json cursor_render_result_json(const CursorRenderResult& result) {
  // Starts as an object, so an empty map would still come out as {} and not as null.
  json paths = json::object();
  for (const auto& [role, path] : result.paths) paths[role] = path;
  return json{{"dir", result.dir}, {"paths", std::move(paths)}};
}

// Stores a finished cursor file without looking at its image data; only its size and names are
// checked, all before a folder is created.
std::expected<std::string, std::string> save_cursor_file(std::string_view data,
                                                         std::string_view filename,
                                                         std::string_view subdir) {
  auto bytes = icon_images::decode_data_argument(data);
  if (!bytes) return std::unexpected(fmt::format("Base64解码失败: {}", bytes.error()));
  if (bytes->size() > kMaxCursorFileBytes)
    return std::unexpected(fmt::format("文件过大（{}KB），最大允许 10MB", bytes->size() / 1024));
  if (!is_plain_file_name(subdir, false)) return std::unexpected("子目录名非法");
  // Characters are checked first and the Windows name rules after the extension, so "con" gets the
  // extension message and "nul.cur" the one about names.
  if (!is_plain_name(filename, true)) return std::unexpected("文件名包含非法字符");
  const size_t dot = filename.rfind('.');
  // Only the text after the last dot counts, in lower case: "A.CUR" passes and "a.ani.exe" is
  // refused.
  const std::string ext =
      common::ascii_lower(dot == std::string_view::npos ? filename : filename.substr(dot + 1));
  if (ext != "cur" && ext != "ani") return std::unexpected("仅支持 .cur / .ani 指针文件");
  if (!is_plain_file_name(filename, true)) return std::unexpected("文件名包含非法字符");

  // The checks above let no separator through, and no dot in subdir, so the folder is exactly one
  // level below "cursors".
  const std::string dir = platform::join(core::app_data_dir_or_cwd(), "cursors", subdir);
  if (auto made = platform::create_dir_all(dir); !made)
    return std::unexpected(fmt::format("创建指针目录失败: {}", made.error().display()));
  const std::string path = platform::join(dir, filename);
  if (auto w = platform::write_file(path, bytes_of(*bytes)); !w)
    return std::unexpected(fmt::format("写入指针文件失败: {}", w.error().display()));
  return path;
}

}  // namespace cursor_schemes
