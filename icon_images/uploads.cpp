/*
 * Turns image data passed in as text into files on disk, and turns stored keys back into content
 * or a usable path. There are three ways in: named icons go to a cache directory, dropped photos
 * to another under time-stamped names, and uploads to a store that is indexed by content hash in
 * the file_hashes table. Each one decodes the text, checks the size and creates the directory
 * before it writes. Reads by key first pass a containment check against the uploads directory.
 * Failures come back as message strings in the expected value.
 */
#include "icon_images/uploads.h"

#include <openssl/rand.h>

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "common/bytes.h"
#include "common/digest.h"
#include "common/text.h"
#include "common/try.h"
#include "core/app_paths.h"
#include "icon_images/base64_strict.h"
#include "icon_images/image_sniff.h"
#include "icon_images/output_paths.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/fs_extra.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace icon_images {

namespace {

// Calls f(code point, its bytes) for each valid UTF-8 sequence; invalid bytes and NUL are skipped.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  // The index also moves by len for invalid input, so the loop ends only because decode_utf8
  // reports at least one byte there.
  for (size_t i = 0; i < s.size();) {
    const common::Utf8Char c = common::decode_utf8(s, i);
    if (c.valid && c.cp != 0) f(c.cp, s.substr(i, c.len));
    i += c.len;
  }
}

// Takes a full code point, so a true result also means the value fits in a char;
// get_uploaded_icon_path relies on this for its cast.
bool is_ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string too_large_message(uint64_t size) {
  return fmt::format("文件过大（{}MB），最大允许 {}MB", size / 1048576,
                     kMaxStoredIconBytes / 1048576);
}

}  // namespace

// save_upload_file writes here and read_stored_upload resolves keys here, so both must keep using
// this one function for stored keys to be found again.
std::string uploads_dir() {
  return platform::join(core::app_data_dir_or_cwd(), "uploads");
}

std::string temp_icon_dir() {
  return platform::join(core::app_data_dir(), "icon_cache");
}

std::string drop_cache_dir() {
  return platform::join(core::app_data_dir(), "drop_cache");
}

// Drops every character that is not a letter, a number, '-', '.' or '_', then collapses runs of
// dots and strips the trailing one. If the rest is not a valid file name, for example because
// nothing was left, a name built from the current time is returned, so callers always get
// something to join to a directory.
std::string sanitize_file_name(std::string_view name) {
  std::string kept;
  for_each_char(name, [&](char32_t c, std::string_view bytes) {
    if (platform::is_letter_or_number(c) || c == '-' || c == '.' || c == '_') kept += bytes;
  });
  // One pass turns each pair of dots into one, which can leave a new pair, so passes repeat until
  // none is found. "a....b" becomes "a..b" and then "a.b". Each pass shortens the string, so the
  // loop ends.
  for (size_t at; (at = kept.find("..")) != std::string::npos;) {
    std::string folded;
    for (size_t i = 0; i < kept.size();) {
      if (kept.compare(i, 2, "..") == 0) {
        folded += '.';
        i += 2;
      } else {
        folded += kept[i++];
      }
    }
    kept = std::move(folded);
  }
  // A trailing dot would go when stored, and a device name ("con.ico") is no file.
  while (!kept.empty() && kept.back() == '.') kept.pop_back();
  if (!platform::is_valid_file_name(kept))
    return fmt::format("icon_{}.ico", platform::unix_now_ms());
  return kept;
}

// Joins the time in milliseconds and a random 32-bit number, both in hex without padding, so the
// length varies and the two parts cannot be split apart again.
std::string upload_stamp() {
  uint32_t r = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r);
  return fmt::format("{:x}{:x}", platform::unix_now_ms(), r);
}

std::string random_id12() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  // A batch of 32 bytes usually suffices for 12 characters; the outer loop draws another batch if
  // too many were rejected. A byte of 37 gives 37 % 36 = 1, which is 'b'.
  while (out.size() < 12) {
    unsigned char buf[32];
    RAND_bytes(buf, sizeof buf);
    for (unsigned char b : buf) {
      // 252 = 7 * 36: bytes above it would favour the first characters.
      if (b >= 252) continue;
      out += kChars[b % 36];
      if (out.size() == 12) break;
    }
  }
  return out;
}

void protect_stored_file(std::string_view path) {
  // The marks only keep the stored file out of sight and from casual change.
  std::ignore = platform::set_attributes(
      path, platform::kAttrReadonly | platform::kAttrHidden | platform::kAttrSystem);
}

// Undoes protect_stored_file. A path that does not exist is left alone, so this can be called
// before a first write.
void clear_file_attributes(std::string_view path) {
  // Clears the way for the delete or write that follows, which reports its own failure.
  if (platform::stat_target(path))
    std::ignore = platform::set_attributes(path, platform::kAttrNormal);
}

// Keeps success as an empty value and turns a failure into a message about creating the pointer
// directory.
std::expected<void, std::string> format_optional_value_a(const platform::Status& outcome) {
  if (!outcome)
    return std::unexpected(fmt::format("创建指针目录失败: {}", outcome.error().display()));
  return {};
}

std::expected<void, std::string> format_optional_value_b(const platform::Status& outcome) {
  if (!outcome)
    return std::unexpected(fmt::format("写入指针文件失败: {}", outcome.error().display()));
  return {};
}

// Joins key to base and returns the path only if it lies inside base. Both sides are compared in
// canonical form, but the returned path is the plain join, not the canonical one.
std::optional<std::string> contained_store_path(std::string_view base, std::string_view key) {
  auto canonical_root = platform::canonicalize(base);
  const std::string root = canonical_root ? *canonical_root : std::string(base);
  const std::string path = platform::join(base, key);
  auto canonical_target = platform::canonicalize(path);
  // When the target cannot be canonicalized, key is joined to the canonical root instead, so that
  // both sides still start from the same form of the root.
  const std::string target = canonical_target ? *canonical_target : platform::join(root, key);
  if (!canonical_inside(target, root)) return std::nullopt;
  return path;
}

// Separates three outcomes: an error when the query fails, an empty optional when no row has this
// hash, and the stored row otherwise. The column numbers follow the order of the SELECT list.
core::SqlResult<std::optional<StoredUpload>> find_upload_by_hash(core::SqlConnection& conn,
                                                                 std::string_view hash) {
  auto stmt = BC_TRY(
      conn.prepare("SELECT file_key, original_name, file_size FROM file_hashes WHERE hash = ?1"));
  BC_TRY(stmt.bind({hash}));
  auto row = BC_TRY(stmt.step());
  if (!row) return std::optional<StoredUpload>{};
  return std::optional<StoredUpload>(
      StoredUpload{stmt.column_text(0), stmt.column_text(1), stmt.column_int64(2)});
}

// Saves under a fixed name, so a second save with the same filename replaces the first. An empty
// filename gets a name from the current time. The result is the full path of the file.
std::expected<std::string, std::string> save_temp_icon(std::string_view data,
                                                       std::string_view filename) {
  auto bytes = decode_data_argument(data);
  if (!bytes) return std::unexpected(fmt::format("Base64解码失败: {}", bytes.error()));
  if (bytes->size() > kMaxStoredIconBytes) return std::unexpected(too_large_message(bytes->size()));
  const std::string dir = temp_icon_dir();
  if (auto made = platform::create_dir_all(dir); !made)
    return std::unexpected(fmt::format("创建图标目录失败: {}", made.error().display()));
  const std::string name = filename.empty() ? fmt::format("icon_{}.ico", platform::unix_now_ms())
                                            : sanitize_file_name(filename);
  const std::string target = platform::join(dir, name);
  // The page saves each icon under one name at every start. A file that already holds these bytes
  // is not rewritten, so that a reader (the Explorer menu, an apply) never meets it cut short;
  // only its time is renewed, from which the start-up maintenance counts its age.
  if (auto held = platform::read_file(target);
      held &&
      std::equal(held->begin(), held->end(), bytes->begin(), bytes->end(),
                 [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }) &&
      platform::set_modified(target, platform::unix_now_ms())) {
    // Reached only if the old file was read, its bytes matched and its time was renewed. If any of
    // these fails, the file is written again below.
    return target;
  }
  // An icon saved earlier under this name is read-only.
  clear_file_attributes(target);
  if (auto written = platform::write_file(target, std::span<const uint8_t>(*bytes)); !written)
    return std::unexpected(fmt::format("写入文件失败: {}", written.error().display()));
  protect_stored_file(target);
  return target;
}

// Prefixes the name with the time in milliseconds, so dropping the same picture again later makes
// a new file instead of replacing the old one: "my cat.png" at 1700000000000 becomes
// "1700000000000_mycat.png". Unlike saved icons, these files get no protective attributes.
std::expected<std::string, std::string> save_dropped_photo(std::string_view data,
                                                           std::string_view filename) {
  auto bytes = decode_data_argument(data);
  if (!bytes) return std::unexpected(fmt::format("图片数据解码失败: {}", bytes.error()));
  if (bytes->size() > kMaxDroppedPhotoBytes) return std::unexpected("图片过大（超过 60MB）");
  const std::string dir = drop_cache_dir();
  if (auto made = platform::create_dir_all(dir); !made)
    return std::unexpected(fmt::format("创建缓存目录失败: {}", made.error().display()));
  const uint64_t ms = platform::unix_now_ms();
  const std::string_view trimmed = common::trim_white_space(filename);
  const std::string name = trimmed.empty() ? fmt::format("dropped_{}.png", ms)
                                           : fmt::format("{}_{}", ms, sanitize_file_name(trimmed));
  const std::string target = platform::join(dir, name);
  if (auto written = platform::write_file(target, std::span<const uint8_t>(*bytes)); !written)
    return std::unexpected(fmt::format("写入图片失败: {}", written.error().display()));
  return target;
}

// Stores an .ico upload once per content. The name and the content are both checked before the
// database is locked; then the hash decides between reusing a stored file and writing a new one. A
// reused upload answers with the name and size from its row, not with the name just sent.
std::expected<nlohmann::ordered_json, std::string> save_upload_file(std::string_view data,
                                                                    std::string_view filename,
                                                                    core::AppState& state) {
  auto bytes = decode_data_argument(data);
  if (!bytes) return std::unexpected(fmt::format("Base64解码失败: {}", bytes.error()));
  if (bytes->size() > kMaxStoredIconBytes) return std::unexpected(too_large_message(bytes->size()));
  const std::string dir = uploads_dir();
  if (auto made = platform::create_dir_all(dir); !made)
    return std::unexpected(fmt::format("创建上传目录失败: {}", made.error().display()));

  // Path characters are refused here rather than stripped as in sanitize_file_name. The name never
  // becomes part of the stored path; it is kept as the original name in the row.
  if (filename.find('/') != std::string_view::npos ||
      filename.find('\\') != std::string_view::npos ||
      filename.find("..") != std::string_view::npos)
    return std::unexpected("文件名包含非法字符（路径穿越防护）");
  const std::string_view trimmed = common::trim_white_space(filename);
  if (trimmed.empty() || trimmed.size() > 255 || trimmed.front() == '.')
    return std::unexpected("文件名无效");
  // Without a dot the whole name counts as the extension, so "photo" is refused as ".photo", while
  // "photo.ICO" gives "ico" and passes.
  const size_t dot = trimmed.rfind('.');
  const std::string ext =
      platform::to_lower(dot == std::string_view::npos ? trimmed : trimmed.substr(dot + 1));
  if (ext != "ico") return std::unexpected(fmt::format("不支持的文件格式: .{}，仅支持 .ico", ext));
  const std::string_view mime = sniff_image_mime(*bytes);
  if (mime != "image/x-icon")
    return std::unexpected(fmt::format("文件内容与扩展名不匹配，检测到类型: {}", mime));

  const std::string hash = common::sha256_hex(*bytes);
  // db stays in scope until the function returns, so the lookup, the file write and the insert all
  // happen under one hold of the lock.
  auto db = core::lock_db(state);
  // A failed lookup counts as no row: the upload is stored anew.
  if (auto found = find_upload_by_hash(db.conn(), hash); found && *found) {
    const StoredUpload& row = **found;
    // The row alone is not enough: its file may have been deleted, and then the returned URL would
    // lead nowhere.
    if (platform::exists(platform::join(dir, row.file_key))) {
      return nlohmann::ordered_json{{"success", true},
                                    {"key", row.file_key},
                                    {"url", "/api/files/" + row.file_key},
                                    {"size", row.file_size},
                                    {"originalName", row.original_name},
                                    {"deduplicated", true}};
    }
    // A stale row is replaced by the insert below.
    std::ignore = db->execute("DELETE FROM file_hashes WHERE hash = ?1", {hash});
  }

  // The key consists of lowercase letters, digits, one underscore and ".dat", so it goes into the
  // URL and the file name without escaping.
  const std::string key = fmt::format("{}_{}.dat", upload_stamp(), random_id12());
  const std::string target = platform::join(dir, key);
  if (auto written = platform::write_file(target, std::span<const uint8_t>(*bytes)); !written)
    return std::unexpected(fmt::format("写入文件失败: {}", written.error().display()));
  // The marks come after the write, because a read-only file would refuse it.
  protect_stored_file(target);
  // The file is stored; without its row a later identical upload is stored again instead of reused.
  std::ignore = db->execute(
      "INSERT OR REPLACE INTO file_hashes (hash, file_key, original_name, file_size, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      {hash, key, filename, static_cast<int64_t>(bytes->size()),
       static_cast<int64_t>(platform::unix_now_ms())});
  // This reply has no "deduplicated" field; only the reuse branch above sets it.
  return nlohmann::ordered_json{{"success", true},
                                {"key", key},
                                {"url", "/api/files/" + key},
                                {"size", bytes->size()},
                                {"originalName", std::string(filename)}};
}

// Checks containment before touching the file, then existence, so that a missing file gets its own
// message. The read is capped at kMaxWholeReadBytes, and refusals are told apart as a system
// error, not a regular file, or too large.
std::expected<std::string, std::string> read_stored_upload(std::string_view key) {
  auto path = contained_store_path(uploads_dir(), key);
  if (!path) return std::unexpected("非法文件路径");
  if (!platform::stat_target(*path)) return std::unexpected("文件不存在");
  auto content = platform::read_regular_file(*path, kMaxWholeReadBytes, true);
  if (!content) {
    const auto& e = content.error();
    return std::unexpected(fmt::format(
        "读取文件失败: {}", e.kind == platform::ReadRefusal::Os        ? e.os.display()
                            : e.kind == platform::ReadRefusal::NotFile ? std::string("不是文件")
                                                                       : std::string("文件过大")));
  }
  return std::move(*content);
}

// Copies a stored upload to the temp directory under an extension that matches its content, since
// stored files all end in ".dat". The same key and type give the same target, so a repeated call
// overwrites the earlier copy.
std::expected<std::string, std::string> get_uploaded_icon_path(std::string_view key) {
  auto content = BC_TRY(read_stored_upload(key));
  std::string safe_key;
  for_each_char(key, [&](char32_t c, std::string_view) {
    // Each character outside ASCII letters and digits becomes one underscore, however many bytes
    // it has: "18c_ab.dat" gives "18c_ab_dat".
    safe_key += is_ascii_alnum(c) ? static_cast<char>(c) : '_';
  });
  const std::string_view mime = sniff_image_mime(common::byte_view(content));
  // "ico" also covers content whose type is not in the list below.
  std::string_view ext = "ico";
  if (mime == "image/png")
    ext = "png";
  else if (mime == "image/jpeg")
    ext = "jpg";
  else if (mime == "image/gif")
    ext = "gif";
  else if (mime == "image/bmp")
    ext = "bmp";
  else if (mime == "image/webp")
    ext = "webp";
  else if (mime == "image/icns")
    ext = "icns";
  else if (mime == "image/svg+xml")
    ext = "svg";
  const std::string target =
      platform::join(platform::temp_dir(), fmt::format("qov_icon_{}.{}", safe_key, ext));
  if (auto written = platform::write_file(target, content); !written)
    return std::unexpected(fmt::format("写入临时文件失败: {}", written.error().display()));
  return target;
}

}  // namespace icon_images
