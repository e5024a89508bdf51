/*
 * Parses three-part versions with optional pre-release identifiers and orders them. is_newer
 * parses both texts and compares the results, so what parse_version refuses can never count as
 * newer. The functions share no state and report bad input through their return values.
 */
#include "app_shell/updater/version.h"

#include <charconv>

namespace app_shell::updater {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

[[nodiscard]] std::expected<uint64_t, std::string> number(std::string_view s) {
  // A leading zero is not a version number ("01"), as in every published scheme.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::unexpected("bad number");
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // All digits can still overflow: 18446744073709551616 is one past the uint64_t limit and is
  // refused here.
  if (ec != std::errc() || p != s.data() + s.size()) return std::unexpected("bad number");
  return v;
}

// Returns at least one part and keeps empty ones, so "1..2" gives "1", "" and "2", and
// parse_version can refuse it. The parts are views into s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (size_t at = 0;;) {
    size_t next = s.find(sep, at);
    out.push_back(s.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return out;
    at = next + 1;
  }
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
  const std::string bad = "版本号无效: " + std::string(text);
  std::string_view s = text;
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  // Build metadata goes before the dash is looked for, so "1.2.0+a-b" reads as the plain release
  // 1.2.0.
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  std::string_view pre;
  // Only the first dash separates: "1.2.0-rc-1.2" has the identifiers "rc-1" and "2". A dash with
  // nothing after it is refused.
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    pre = s.substr(dash + 1);
    s = s.substr(0, dash);
    if (pre.empty()) return std::unexpected(bad);
  }
  auto parts = split(s, '.');
  if (parts.size() != 3) return std::unexpected(bad);
  Version v;
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    auto n = number(parts[i]);
    if (!n) return std::unexpected(bad);
    *fields[i] = *n;
  }
  if (!pre.empty())
    for (auto id : split(pre, '.')) {
      if (id.empty()) return std::unexpected(bad);
      for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'))
          return std::unexpected(bad);
      v.pre.emplace_back(id);
    }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release is newer than any of its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string &x = a.pre[i], &y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Numeric identifiers compare as numbers: by length first (no leading zeros), then text.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      // Text order equals number order once the lengths match, and digit runs too long for
      // uint64_t still compare. "rc.2" sorts below "rc.10" by length, "rc.10" below "rc.12" here.
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numbers sort below words
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // When all shared identifiers are equal, the longer list is newer: "1.2.0-rc" sorts below
  // "1.2.0-rc.1".
  return cmp(a.pre.size(), b.pre.size());
}

bool is_newer(std::string_view candidate, std::string_view running) {
  auto a = parse_version(candidate);
  auto b = parse_version(running);
  // Equal versions are not newer, and neither is anything when one side fails to parse.
  return a && b && compare_versions(*a, *b) > 0;
}

}  // namespace app_shell::updater
