#pragma once
// Turning the cursor designer's assets into a scheme folder of ".cur" and ".ani" files (with the
// source pictures that later rebuilds read back), and storing a ready-made cursor file.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "cursor_schemes/cursor_files.h"

namespace cursor_schemes {

// One cursor role as the designer describes it.
struct CursorAsset {
  std::string role;
  std::array<float, 2> hotspot{};  // fractions of width and height, x first
  uint32_t frame_ms = 100;
  float rotation = 0;  // degrees, clockwise on screen
  std::optional<std::string> tint;
  std::vector<std::string> frames;  // data URLs or bare Base64
};

struct CursorBuildRequest {
  std::vector<CursorAsset> assets;
};

// The scheme folder and the cursor file written for each role.
struct CursorRenderResult {
  std::string dir;
  std::map<std::string, std::string> paths;
};

// Reader of the "req" argument: an object, or an array of the values in field order.
[[nodiscard]] core::json_read::Read<CursorBuildRequest> read_cursor_build_request(
    const nlohmann::json& v);

// Renders every asset into a new folder "cursors\<milliseconds>" of the data folder.
[[nodiscard]] std::expected<CursorRenderResult, std::string> render_cursor(
    const CursorBuildRequest& req);
// Whether one role's frames (texts as CursorAsset::frames) would render, turned or not: the same
// reading, budget and limits as render_cursor, so that a picture the scheme could not take is
// refused when it is put in its slot rather than at saving.
[[nodiscard]] std::expected<void, std::string> check_cursor_frames(
    const std::vector<std::string>& frames, bool rotated);
// {"dir": ..., "paths": {role: path}}
nlohmann::json cursor_render_result_json(const CursorRenderResult& result);

// Stores Base64 cursor bytes as "cursors\<subdir>\<filename>" in the data folder; answers the
// file's path.
[[nodiscard]] std::expected<std::string, std::string> save_cursor_file(std::string_view data,
                                                                       std::string_view filename,
                                                                       std::string_view subdir);

// Largest decoded frame of `render_cursor` and largest file `save_cursor_file` takes.
inline constexpr size_t kMaxFrameBytes = 5 * 1024 * 1024;
inline constexpr size_t kMaxCursorFileBytes = 10 * 1024 * 1024;
// Most pictures one role may have.
inline constexpr size_t kMaxRoleFrames = 20;

// The hotspot turned with the picture about its centre (unchanged below 0.01 degrees).
Hotspot rotate_hotspot(Hotspot hotspot, float degrees);
// Each picture turned clockwise by `degrees` onto a transparent square of its longer side.
std::vector<RgbaImage> rotate_frames(const std::vector<RgbaImage>& pictures, float degrees);
// "#rrggbb" (white space around and any number of '#' allowed) as R, G, B; else none.
[[nodiscard]] std::optional<std::array<uint8_t, 3>> parse_tint(
    const std::optional<std::string>& tint);
// Black takes the tint colour, white stays white; transparent pixels are left alone.
void apply_tint(std::vector<RgbaImage>& pictures, std::array<uint8_t, 3> tint);
// Only "wait" and "appstarting" become animated cursors.
bool role_is_animated(std::string_view role);

}  // namespace cursor_schemes
