/*
 * Turns an icon location into something to draw: RGBA pixels, or the name of a stock picture that
 * the window gets elsewhere. icon_picture decides first by file name and extension, then by size,
 * and at last by the file's leading bytes, which choose the icon or the cursor reader. What can't
 * be read or decoded ends in the caller's fallback. folder_picture stands apart and keeps one
 * scaled folder picture per size for the life of the process.
 */
#include "tools/explorer_window/icon_pictures.h"

#include <cstring>
#include <map>

#include "icon_images/image_codec.h"
#include "platform/cursors.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/lock_pictures.h"

namespace explorer_window {

namespace {

// What the Shell reads of a picture file at most.
constexpr uint64_t kMaxIconFileBytes = 64ull << 20;

std::optional<IconPicture> from_icon_file(std::span<const uint8_t> bytes, uint32_t size) {
  icon_images::DecodeOptions options;
  options.icon_size = size;
  auto pic = icon_images::decode_image(bytes, icon_images::ImageFormat::Ico, options);
  if (!pic || !pic->width() || !pic->height()) return std::nullopt;
  if (pic->width() != size || pic->height() != size) {
    // Icons are square; a picture of another shape keeps its shape inside the square.
    const uint32_t w =
        pic->width() >= pic->height() ? size : std::max(1u, pic->width() * size / pic->height());
    // Example at size 48: a 64 × 32 picture gives w = 48 and h = 32 * 48 / 64 = 24. A 256 × 1
    // picture would give h = 0, so the minimum of 1 keeps it drawable.
    const uint32_t h =
        pic->height() >= pic->width() ? size : std::max(1u, pic->height() * size / pic->width());
    pic = icon_images::resize_lanczos3(*pic, w, h);
    if (!pic) return std::nullopt;
  }
  auto rgba = icon_images::to_rgba8(*pic);
  if (!rgba) return std::nullopt;
  return IconPicture{pic->width(), pic->height(), std::move(*rgba)};
}

// A cursor's first frame, loaded as the system loads cursors.
std::optional<IconPicture> from_cursor_file(const std::string& path, uint32_t size) {
  auto cursor = platform::LoadImageW(path, platform::IMAGE_CURSOR, int(size), int(size),
                                     platform::LR_LOADFROMFILE);
  if (!cursor) return std::nullopt;
  auto frames = platform::cursor_frames(*cursor);
  std::ignore = platform::DestroyCursor(*cursor);
  if (!frames || frames->empty()) return std::nullopt;
  const auto& f = frames->front();
  IconPicture out{f.width, f.height, f.bgra};
  // The frame is BGRA and IconPicture wants RGBA, so bytes 0 and 2 of a pixel change places. The
  // bound on i + 3 keeps the loop inside the buffer if the last pixel is short.
  for (size_t i = 0; i + 3 < out.rgba.size(); i += 4) std::swap(out.rgba[i], out.rgba[i + 2]);
  return out;
}

bool starts_with(const std::string& b, std::string_view magic, size_t at = 0) {
  return b.size() >= at + magic.size() &&
         std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

}  // namespace

// References stay valid while other sizes are added, since std::map doesn't move its elements. If
// decoding fails, the zeroed, fully transparent square is kept for that size and decoding isn't
// tried again.
const IconPicture& folder_picture(uint32_t size) {
  static std::map<uint32_t, IconPicture> made;
  auto it = made.find(size);
  if (it != made.end()) return it->second;
  IconPicture out{size, size, std::vector<uint8_t>(size_t(size) * size * 4, 0)};
  namespace pictures = vault_engine::pictures;
  auto pic = icon_images::decode_image(std::span(pictures::kFolderPng, pictures::kFolderPng_size),
                                       icon_images::ImageFormat::Png);
  if (pic && (pic->width() != size || pic->height() != size))
    pic = icon_images::resize_lanczos3(*pic, size, size);
  if (pic)
    if (auto rgba = icon_images::to_rgba8(*pic)) out.rgba = std::move(*rgba);
  return made.emplace(size, std::move(out)).first->second;
}

// Splits at the last comma, and only when digits or minus signs follow: "C:\a,b.ico,-3" gives
// C:\a,b.ico and -3, while "C:\a,b.ico" stays whole with index 0.
platform::IconLocation parse_icon_resource(const std::string& text) {
  size_t comma = text.rfind(',');
  if (comma == std::string::npos) return {text, 0};
  std::string idx = text.substr(comma + 1);
  if (idx.empty() || idx.find_first_not_of("-0123456789") != std::string::npos) return {text, 0};
  return {text.substr(0, comma), std::atoi(idx.c_str())};
}

std::variant<IconPicture, StockIcon> icon_picture(const platform::IconLocation& at, uint32_t size,
                                                  StockIcon fallback) {
  const std::string ext = platform::to_lower(platform::extension(at.path));
  const std::string name = platform::to_lower(platform::file_name(at.path));
  // The system's libraries hold the stock pictures; our programs carry none of their own.
  if (name == "imageres.dll" || name == "shell32.dll") {
    if (at.index == -3 || at.index == -4 || at.index == 3 || at.index == 4)
      return StockIcon::Folder;
    if (at.index == -15 || at.index == 2) return StockIcon::Application;
    return StockIcon::Document;
  }
  if (ext == "exe" || ext == "dll") return StockIcon::Application;
  // The size is checked before the read, so a huge file isn't pulled into memory for one icon.
  auto info = platform::stat_target(at.path);
  if (!info || info->is_dir() || info->size > kMaxIconFileBytes) return fallback;
  auto bytes = platform::read_file(at.path);
  if (!bytes) return fallback;
  std::optional<IconPicture> pic;
  // The length is given because the literal starts with a NUL: without it the view would be empty
  // and match any file.
  if (starts_with(*bytes, std::string_view("\0\0\1\0", 4)))
    pic = from_icon_file(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()),
                         size);
  else if (starts_with(*bytes, std::string_view("\0\0\2\0", 4)) ||
           (starts_with(*bytes, "RIFF") && starts_with(*bytes, "ACON", 8)))
    pic = from_cursor_file(at.path, size);
  if (pic) return std::move(*pic);
  return fallback;
}

}  // namespace explorer_window
