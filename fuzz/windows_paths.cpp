// Windows path texts: parsing, clean-up and the parts of a path agree with one another.
#include "fuzz/fuzz_check.h"
#include "platform/path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::text(data, size);
  const size_t cut = in.find('\0');
  const std::string_view a = in.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);

  const std::string n = platform::normalize(a);
  FUZZ_CHECK(platform::normalize(n) == n);
  FUZZ_CHECK(platform::is_absolute(n) == platform::is_absolute(a));
  FUZZ_CHECK(platform::path_kind(n) == platform::path_kind(a));
  FUZZ_CHECK(platform::path_equals(a, a));
  const platform::ParsedPath parsed = platform::parse_path(n);
  (void)platform::strip_verbatim(a);
  (void)platform::drive_root(a);
  (void)platform::file_stem(a);
  (void)platform::extension(a);
  (void)platform::is_valid_file_name(a);
  (void)platform::to_upper(a);
  // A path's parent is never longer, and a joined path starts with its base when the right side
  // is a plain name.
  const std::string parent = platform::parent(n);
  FUZZ_CHECK(parent.size() <= n.size());
  // Only below the root of a drive or a share: "\\?\x", "\\?\C:x" and "\\server" alone name no
  // folder to join to.
  const bool folder = parsed.has_root && (parsed.drive != 0 || !parsed.share.empty());
  if (!b.empty() && platform::is_valid_file_name(b) && platform::is_absolute(n) && folder) {
    const std::string joined = platform::join(n, b);
    FUZZ_CHECK(platform::path_starts_with(joined, n));
    FUZZ_CHECK(platform::path_equals(platform::file_name(joined), b));
  }
  return 0;
}
