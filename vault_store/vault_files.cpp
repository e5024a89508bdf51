#include "vault_store/vault_files.h"

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace vault_management {

int64_t unix_now_secs() {
  int64_t ms = platform::clock().now_unix_ms();
  return ms < 0 ? 0 : ms / 1000;
}

void set_aside_unreadable(std::string_view path,
                          const std::function<bool(std::string_view text)>& readable) {
  if (!platform::is_file(path)) return;
  auto text = platform::read_file(path);
  if (!text || readable(*text)) return;
  std::string aside = fmt::format("{}.unreadable-{}", path, unix_now_secs());
  (void)platform::copy_file(path, aside, /*fail_if_exists=*/true);
}

namespace {

// Decodes one UTF-8 sequence at `i` (no validation beyond what is needed to step).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  size_t n = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 1;
  if (n == 1 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t cp = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t len;
    if (!is_white_space(decode_at(text, start, len)) || start + len != end) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string os_error_text(uint32_t code) {
  return platform::OsError{code}.display();
}

}  // namespace vault_management
