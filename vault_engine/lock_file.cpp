/*
 * Turns a folder's icon and a JSON description into one file that still opens as an icon, and
 * finds the description again from the file's end. Icon bytes are decoded, brought to a fixed
 * square as RGBA, given the badge if wanted, and encoded as a PNG behind an ICO header; the text
 * follows as a trailer. When a picture step fails the next simpler picture is used, so a damaged
 * icon does not stop a lock. The reader trusts neither the length nor the markers until they fit
 * the file's size. The functions share no mutable state.
 */
#include "vault_engine/lock_file.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "common/bytes.h"
#include "common/text.h"
#include "folder_icons/desktop_ini.h"
#include "icon_images/image_codec.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/shell.h"
#include "vault_engine/lock_pictures.h"
#include "vault_engine/record_reader.h"
#include "vault_store/storage_drives.h"

namespace vault_engine {

namespace {

constexpr uint32_t kSide = 256;
constexpr uint64_t kIcoMax = 8'388'608;
constexpr uint8_t kPngSig[4] = {0x89, 0x50, 0x4E, 0x47};

// The 22-byte header of a one-picture ICO holding a 256x256 PNG of `png_len` bytes.
void put_ico_header(Bytes& out, uint32_t png_len) {
  // Directory: reserved 0, type 1 (icon), one picture. Then its entry: width and height bytes of 0
  // stand for 256, which a byte cannot hold, no palette, one plane, 32 bits a pixel, the PNG's
  // length and its offset. The offset is 22 because 6 directory bytes and one 16-byte entry come
  // first.
  common::append_le16(out, 0);
  common::append_le16(out, 1);
  common::append_le16(out, 1);
  out.push_back(0);
  out.push_back(0);
  out.push_back(0);
  out.push_back(0);
  common::append_le16(out, 1);
  common::append_le16(out, 32);
  common::append_le32(out, png_len);
  common::append_le32(out, 22);
}

struct Rgba {
  std::vector<uint8_t> px;
  uint32_t w = 0, h = 0;
};

[[nodiscard]] std::optional<Rgba> picture_rgba(icon_images::Picture pic,
                                               std::optional<std::pair<uint32_t, uint32_t>> size) {
  // A picture already of the wanted size skips resampling, so its pixels stay exact.
  if (size && (pic.width() != size->first || pic.height() != size->second)) {
    auto r = icon_images::resize_lanczos3(pic, size->first, size->second);
    if (!r) return std::nullopt;
    pic = std::move(*r);
  }
  auto px = icon_images::to_rgba8(pic);
  if (!px) return std::nullopt;
  return Rgba{std::move(*px), pic.width(), pic.height()};
}

[[nodiscard]] std::optional<icon_images::Picture> decode(
    std::span<const uint8_t> bytes, icon_images::ImageFormat fmt,
    const icon_images::DecodeOptions& options = {}) {
  auto p = icon_images::decode_image(bytes, fmt, options);
  if (!p) return std::nullopt;
  return std::move(*p);
}

// An icon's picture is drawn at kSide: a larger one is fitted on its way in, with room left for
// the last resize to kSide x kSide (a picture of at most this size goes there in one step).
constexpr uint32_t kLoadedSide = 4 * kSide;

// Step a: the largest PNG entry of the icon directory.
[[nodiscard]] std::optional<icon_images::Picture> largest_png_entry(std::span<const uint8_t> ico) {
  // The caller has made sure of 6 bytes. The count comes from the file and may be too high, so the
  // loop also stops at the first entry that does not fit: entry i ends at byte 22 + 16i, so a
  // 38-byte file gives at most entries 0 and 1.
  uint32_t count = common::read_le16(ico, 4);
  std::optional<std::pair<uint64_t, uint64_t>> best;  // offset, size
  uint64_t best_area = 0;
  for (uint32_t i = 0; i < count && 22 + 16ull * i <= ico.size(); ++i) {
    size_t e = 6 + 16 * size_t(i);
    uint64_t w = ico[e] ? ico[e] : 256, h = ico[e + 1] ? ico[e + 1] : 256;
    uint64_t size = common::read_le32(ico, e + 8), off = common::read_le32(ico, e + 12);
    // Offset and size are widened to 64 bits, so their sum cannot wrap past the check. The minimum
    // of 8 keeps the signature comparison inside the file. Entries that are not PNG, such as
    // bitmaps, are passed over.
    if (size < 8 || off + size > ico.size() || std::memcmp(ico.data() + off, kPngSig, 4) != 0)
      continue;
    // Of entries with equal area the first one wins.
    if (!best || w * h > best_area) {
      best = {off, size};
      best_area = w * h;
    }
  }
  if (!best) return std::nullopt;
  return decode(ico.subspan(best->first, best->second), icon_images::ImageFormat::Png,
                icon_images::DecodeOptions{kLoadedSide});
}

// Returns a 256x256 picture whatever it is given. An icon without a usable PNG entry is decoded as
// a whole ICO, and a missing or unreadable one gives way to the built-in folder picture.
Rgba base_picture(const std::optional<Bytes>& ico) {
  std::optional<icon_images::Picture> pic;
  if (ico && ico->size() >= 6) {
    pic = largest_png_entry(*ico);
    if (!pic) pic = decode(*ico, icon_images::ImageFormat::Ico);
  }
  if (!pic)
    pic = decode(std::span<const uint8_t>(pictures::kFolderPng, pictures::kFolderPng_size),
                 icon_images::ImageFormat::Png);
  if (pic)
    if (auto rgba = picture_rgba(std::move(*pic), std::pair{kSide, kSide})) return std::move(*rgba);
  // Reached when nothing could be decoded or the resize failed: an opaque yellow square.
  Rgba solid{std::vector<uint8_t>(size_t(kSide) * kSide * 4), kSide, kSide};
  for (size_t k = 0; k < solid.px.size(); k += 4) {
    solid.px[k] = 255;
    solid.px[k + 1] = 235;
    solid.px[k + 2] = 59;
    solid.px[k + 3] = 255;
  }
  return solid;
}

// Mixes one channel by the badge's opacity: target 200, badge 100 and a = 0.5 give 150. The clamp
// comes before the cast, since converting an out-of-range float to an integer is undefined.
uint8_t blend(float target, float badge, float a) {
  float v = std::round(target * (1.0f - a) + badge * a);  // halves away from zero
  return uint8_t(std::clamp(v, 0.0f, 255.0f));
}

void draw_badge(Rgba& pic) {
  auto badge = decode(std::span<const uint8_t>(pictures::kPadlockPng, pictures::kPadlockPng_size),
                      icon_images::ImageFormat::Png);
  // Without a badge picture the folder's look is left as it was.
  if (!badge) return;
  // The badge becomes 54 pixels high and keeps its proportions; the width is at least 1, so a very
  // narrow one still has a column to draw.
  float scale = 54.0f / float(badge->height());
  uint32_t w = std::max<uint32_t>(1, uint32_t(std::round(float(badge->width()) * scale)));
  auto px = picture_rgba(std::move(*badge), std::pair{w, 54u});
  if (!px) return;
  // Leaves 6 pixels free on the right and at the bottom: a badge 40 wide starts at x = 210 and
  // ends at 250, and vertically 196 + 54 = 250.
  int x0 = std::max(0, int(kSide) - int(w + 6));
  int y0 = 196;
  for (uint32_t y = 0; y < px->h; ++y) {
    for (uint32_t x = 0; x < px->w; ++x) {
      const uint8_t* s = &px->px[(size_t(y) * px->w + x) * 4];
      if (s[3] == 0) continue;
      int tx = x0 + int(x), ty = y0 + int(y);
      if (tx < 0 || ty < 0 || tx >= int(pic.w) || ty >= int(pic.h)) continue;
      uint8_t* d = &pic.px[(size_t(ty) * pic.w + size_t(tx)) * 4];
      float a = float(s[3]) / 255.0f;
      for (int ch = 0; ch < 3; ++ch) d[ch] = blend(d[ch], s[ch], a);
      // Opacity moves towards full, so the badge also shows where the folder picture is
      // transparent: 0 under a badge alpha of 128 becomes 128.
      d[3] = blend(d[3], 255.0f, a);
    }
  }
}

}  // namespace

std::optional<Bytes> folder_icon_ico(std::string_view folder) {
  auto icon = folder_icons::read_icon_resource(folder);
  if (!icon) return std::nullopt;
  if (!platform::is_absolute(*icon) || icon->find('%') != std::string::npos) return std::nullopt;
  auto info = platform::stat_target(*icon);
  // The size is checked before reading so that a huge file is not loaded, and again afterwards
  // because the file can change in between.
  if (!info || info->is_dir() || info->size < 6 || info->size > kIcoMax) return std::nullopt;
  auto bytes = platform::read_file(*icon);
  if (!bytes || bytes->size() < 6 || bytes->size() > kIcoMax) return std::nullopt;
  Bytes b(bytes->begin(), bytes->end());
  // The type field is 1 for icons; a cursor file has the same layout but holds 2.
  if (common::read_le16(b, 2) != 1) return std::nullopt;
  return b;
}

// An icon passed in goes back untouched. The stock one is redrawn as a single 256x256 PNG entry,
// the form largest_png_entry picks up first in build_shell_file.
std::optional<Bytes> stock_folder_icon_ico(std::optional<Bytes> folder_ico) {
  if (folder_ico) return folder_ico;
  auto loc = platform::stock_icon(3);  // SIID_FOLDER
  if (!loc) return std::nullopt;
  // The stand-in names icon files; a resource inside a module cannot be drawn here.
  auto bytes = platform::read_file(loc->path);
  if (!bytes || bytes->size() < 6 || bytes->size() > kIcoMax) return std::nullopt;
  auto pic = decode(as_bytes(*bytes), icon_images::ImageFormat::Ico);
  if (!pic) return std::nullopt;
  auto rgba = picture_rgba(std::move(*pic), std::pair{kSide, kSide});
  if (!rgba) return std::nullopt;
  auto png = rgba_to_png(rgba->px, rgba->w, rgba->h);
  if (!png || png->empty()) return std::nullopt;
  Bytes out;
  put_ico_header(out, uint32_t(png->size()));
  out.insert(out.end(), png->begin(), png->end());
  return out;
}

std::expected<Bytes, std::string> rgba_to_png(std::span<const uint8_t> rgba, uint32_t width,
                                              uint32_t height) {
  return icon_images::encode_png_rgba8(rgba, width, height);
}

Bytes build_shell_file(const std::optional<Bytes>& ico, std::string_view json, bool badge) {
  Bytes png;
  try {
    Rgba pic = base_picture(ico);
    if (badge) draw_badge(pic);
    if (auto enc = rgba_to_png(pic.px, pic.w, pic.h); enc && !enc->empty()) png = std::move(*enc);
  } catch (...) {
    png.clear();  // the stored picture below
  }
  // Also covers an encoder that failed or returned nothing; this picture is stored as it is,
  // without a badge.
  if (png.empty())
    png.assign(pictures::kFolderPng, pictures::kFolderPng + pictures::kFolderPng_size);
  Bytes out;
  // The 42 extra bytes are the 22-byte header, two 8-byte markers and the 4-byte length.
  out.reserve(png.size() + json.size() + 42);
  put_ico_header(out, uint32_t(png.size()));
  out.insert(out.end(), png.begin(), png.end());
  out.insert(out.end(), kShellMagic.begin(), kShellMagic.end());
  out.insert(out.end(), json.begin(), json.end());
  // The length stands after the text so that a reader can work backwards from the file's end
  // without parsing the icon.
  common::append_le32(out, uint32_t(json.size()));
  out.insert(out.end(), kShellMagic.begin(), kShellMagic.end());
  return out;
}

std::expected<nlohmann::json, std::string> parse_shell_info(std::span<const uint8_t> b) {
  size_t n = b.size();
  if (n >= 20 && std::memcmp(b.data() + n - 8, kShellMagic.data(), 8) == 0) {
    uint32_t j = common::read_le32(b, n - 12);
    // The length is checked against the file before it is used, so n - j - 20 cannot go below
    // zero. With n = 5000 and j = 100 the length is at 4988, the text at 4888 and the opening
    // marker at 4880.
    if (j <= kShellJsonMax && n - 12 >= uint64_t(j) + 8 &&
        std::memcmp(b.data() + n - j - 20, kShellMagic.data(), 8) == 0) {
      if (auto v = read_json_value(as_text(b.subspan(n - j - 12, j)))) return std::move(*v);
    }
  }
  // A file that is bare JSON is accepted too; this is also tried when the trailer does not fit or
  // its text does not parse.
  auto whole = read_json_value(as_text(b));
  if (!whole) return std::unexpected(fmt::format("外壳格式错误: {}", whole.error()));
  return std::move(*whole);
}

std::expected<std::string, std::string> shell_info_id(const nlohmann::json& info) {
  auto it = info.is_object() ? info.find("id") : info.end();
  if (!info.is_object() || it == info.end() || !it->is_string())
    return std::unexpected(std::string("外壳缺少 id"));
  std::string id = it->get<std::string>();
  if (!common::is_hex_text(id)) return std::unexpected(std::string("外壳 id 非法"));
  return id;
}

uint64_t shell_info_lock_counter(const nlohmann::json& info) {
  auto it = info.is_object() ? info.find("lock_counter") : info.end();
  // A negative, fractional or text value counts as absent: 5 gives 5, while -1, 1.5 and "5" give
  // 0.
  if (!info.is_object() || it == info.end() || !it->is_number_unsigned()) return 0;
  return it->get<uint64_t>();
}

std::string volume_serial_for(std::string_view path) {
  // A path without a drive root gives an empty text, which shell_info_json then leaves out.
  auto root = vault_store::drive_root(path);
  if (!root) return {};
  return vault_store::volume_info(*root).serial;
}

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string shell_info_json(const ShellInfo& info) {
  nlohmann::json j = nlohmann::json::object();  // a sorted map: keys come out in byte order
  if (info.hide_lock) j["hideLock"] = true;
  j["id"] = info.id;
  // Leaving out 0 loses nothing, since shell_info_lock_counter reads a missing value as 0.
  if (info.lock_counter) j["lock_counter"] = info.lock_counter;
  if (info.name) j["name"] = *info.name;
  if (info.original_path) j["original_path"] = *info.original_path;
  j["root"] = info.root;
  j["v"] = 2;
  if (!info.volume.empty()) j["volume"] = info.volume;
  return compact_json(j);
}

}  // namespace vault_engine
