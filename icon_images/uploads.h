#pragma once
// Pictures the interface hands over as Base64 text, kept as files in the data folder: temporary
// icons, dropped photos and uploads (de-duplicated by SHA-256), and the copies of stored uploads
// that other programs can open.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/database.h"
#include "platform/error.h"

namespace icon_images {

inline constexpr uint64_t kMaxStoredIconBytes = 10'485'760;    // 10 MiB
inline constexpr uint64_t kMaxDroppedPhotoBytes = 62'914'560;  // 60 MiB
// Stored files are read whole; this only stops a stray giant from exhausting memory.
inline constexpr uint64_t kMaxWholeReadBytes = 1024ull * 1024 * 1024;

// The data folder's stores: uploads (by key), temporary icons and dropped photos.
std::string uploads_dir();
std::string temp_icon_dir();
std::string drop_cache_dir();

// Keeps letters and digits of any script and "-", "." and "_"; folds ".." runs to "." and drops
// trailing dots; an empty result or a device name ("con.ico") becomes "icon_{millis}.ico".
std::string sanitize_file_name(std::string_view name);
// Hex of the wall time in milliseconds followed by hex of a random 32-bit number.
std::string upload_stamp();
// 12 characters from a-z0-9, uniformly drawn from the secure random source.
std::string random_id12();

// READONLY | HIDDEN | SYSTEM; a failure is ignored.
void protect_stored_file(std::string_view path);
// NORMAL when the path's metadata can be read; otherwise, and on failure, nothing.
void clear_file_attributes(std::string_view path);

// Messages of the cursor-file command's two file-system steps.
[[nodiscard]] std::expected<void, std::string> format_optional_value_a(
    const platform::Status& outcome);
[[nodiscard]] std::expected<void, std::string> format_optional_value_b(
    const platform::Status& outcome);

// Containment of `key` inside the store folder `base`: the path to use (base joined with key),
// or nothing when it leads outside.
[[nodiscard]] std::optional<std::string> contained_store_path(std::string_view base,
                                                              std::string_view key);

// The bytes of a stored upload named by its key, read once from the opened file.
[[nodiscard]] std::expected<std::string, std::string> read_stored_upload(std::string_view key);

struct StoredUpload {
  std::string file_key;
  std::string original_name;
  int64_t file_size = 0;
};
[[nodiscard]] core::SqlResult<std::optional<StoredUpload>> find_upload_by_hash(
    core::SqlConnection& conn, std::string_view hash);

[[nodiscard]] std::expected<std::string, std::string> save_temp_icon(std::string_view data,
                                                                     std::string_view filename);
[[nodiscard]] std::expected<std::string, std::string> save_dropped_photo(std::string_view data,
                                                                         std::string_view filename);
// Answers the `UploadResult` object.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> save_upload_file(
    std::string_view data, std::string_view filename, core::AppState& state);
[[nodiscard]] std::expected<std::string, std::string> get_uploaded_icon_path(std::string_view key);

}  // namespace icon_images
