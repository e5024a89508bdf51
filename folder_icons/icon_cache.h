#pragma once
// The web icon cache: pictures fetched from the web service, kept under a key the interface
// chooses and read back as data URLs.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace folder_icons {

// Where the pictures are kept.
std::string web_icon_cache_dir();
// 1 to 128 bytes of A-Z a-z 0-9 "_" "." "-", with at least one "." and no "..".
[[nodiscard]] std::expected<std::string, std::string> validate_cache_key(std::string_view key);
// MIME type for the lower-cased text after the last "." (the whole name without one).
std::string_view mime_for_extension(std::string_view name);

[[nodiscard]] std::expected<std::optional<std::string>, std::string> icon_cache_read(
    std::string_view key);
[[nodiscard]] std::expected<void, std::string> icon_cache_write(std::string_view key,
                                                                std::string_view data);
[[nodiscard]] std::expected<void, std::string> icon_cache_delete(std::string_view key);

}  // namespace folder_icons
