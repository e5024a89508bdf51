#pragma once
// The pictures the stand-in Explorer draws: an icon location's picture at a given size, read the
// way the Shell reads it (an icon file's picture nearest the size, a cursor's first frame), or
// one of the system's stock pictures where the location is a resource of a system library or a
// program without pictures of its own.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/shell.h"

namespace explorer_window {

// Straight-alpha RGBA rows, `width` × `height`.
struct IconPicture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};
enum class StockIcon { Folder, Document, Application };

// `fallback` is drawn when the location names nothing that can be drawn.
std::variant<IconPicture, StockIcon> icon_picture(const platform::IconLocation& at, uint32_t size,
                                                  StockIcon fallback);

// The machine's stock folder picture (the one lock files are drawn from) at `size` pixels.
const IconPicture& folder_picture(uint32_t size);

// "file,index" of a menu command's icon text (no index: 0).
platform::IconLocation parse_icon_resource(const std::string& text);

}  // namespace explorer_window
