/*
 * Keeps a program's version in a fixed 64-byte record at the very end of its file. Reading loads
 * that tail, checks the tag and then the text behind it. Marking checks the version first, then
 * overwrites an existing record or appends a new one, so a file holds at most one record from
 * repeated marking.
 */
#include "platform/file_version.h"

#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

namespace platform {

namespace {

// The mark: a fixed tag, then the version padded with NULs.
constexpr std::string_view kVersionTag{"\0BC-FILEVERSION\0", 16};
// The tag takes 16 bytes and the version up to 32, so at least 16 NULs follow the text.
constexpr size_t kVersionMarkSize = 64;
static_assert(kVersionTag.size() + kFileVersionMaxLength <= kVersionMarkSize);

// The last kVersionMarkSize bytes of the file, when it has that many.
std::optional<std::array<char, kVersionMarkSize>> tail_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // This also keeps the seek below from going before the start of the file; a failed tellg, -1,
  // ends here too.
  if (size < static_cast<std::streamoff>(kVersionMarkSize)) return std::nullopt;
  in.seekg(size - static_cast<std::streamoff>(kVersionMarkSize));
  std::array<char, kVersionMarkSize> tail{};
  if (!in.read(tail.data(), tail.size())) return std::nullopt;
  return tail;
}

bool is_mark(const std::array<char, kVersionMarkSize>& tail) {
  return std::memcmp(tail.data(), kVersionTag.data(), kVersionTag.size()) == 0;
}

}  // namespace

bool is_plain_version(std::string_view version) {
  if (version.empty() || version.size() > kFileVersionMaxLength) return false;
  for (char c : version) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '.' || c == '-' || c == '+';
    if (!plain) return false;
  }
  return true;
}

std::optional<std::string> file_version(const std::filesystem::path& host_file) {
  auto tail = tail_of(host_file);
  if (!tail || !is_mark(*tail)) return std::nullopt;
  const char* text = tail->data() + kVersionTag.size();
  // strnlen stops at the 48 bytes after the tag, so a tail without a NUL is not read past its end.
  std::string version(text, strnlen(text, kVersionMarkSize - kVersionTag.size()));
  if (!is_plain_version(version)) return std::nullopt;
  return version;
}

// A static local: the first call reads the file, and later calls return that answer, even when it
// was nothing.
std::optional<std::string> own_file_version() {
  // The file the process was started from, even when an installer has replaced it since.
  static const std::optional<std::string> version = file_version("/proc/self/exe");
  return version;
}

std::expected<void, std::string> mark_file_version(const std::filesystem::path& host_file,
                                                   std::string_view version) {
  if (!is_plain_version(version)) return std::unexpected("版本号无效: " + std::string(version));
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(host_file, ec);
  if (ec) return std::unexpected(host_file.string() + ": " + ec.message());
  auto tail = tail_of(host_file);
  const bool marked = tail && is_mark(*tail);
  std::array<char, kVersionMarkSize> mark{};
  std::memcpy(mark.data(), kVersionTag.data(), kVersionTag.size());
  std::memcpy(mark.data() + kVersionTag.size(), version.data(), version.size());
  // Opening with in as well as out keeps the content; out alone would empty the file.
  std::fstream out(host_file, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) return std::unexpected(host_file.string() + ": 无法写入");
  // An unmarked file of 1000 bytes gets its record at 1000 and grows to 1064; marking it again
  // writes at 1064 - 64 = 1000 and the size stays.
  out.seekp(marked ? static_cast<std::streamoff>(size - kVersionMarkSize)
                   : static_cast<std::streamoff>(size));
  if (!out.write(mark.data(), mark.size()) || !out.flush())
    return std::unexpected(host_file.string() + ": 写入版本失败");
  return {};
}

}  // namespace platform
