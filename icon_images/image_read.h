#pragma once
// Reading a picture the user chose as a data URL, refusing whatever is not plainly a picture.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace icon_images {

inline constexpr uint64_t kMaxImageReadBytes = 62'914'560;  // 60 MiB

// True when the file name's extension (after the last dot; none for ".name") is one that holds
// configuration, keys or data rather than pictures.
bool has_refused_image_extension(std::string_view path);
// True when the lowered path holds a fragment that names keys or credentials.
bool has_refused_name_fragment(std::string_view path);

// The `read_image_data_url` command.
[[nodiscard]] std::expected<std::string, std::string> read_image_data_url(const std::string& path);

}  // namespace icon_images
