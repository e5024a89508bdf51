// Windows path texts: parsing, joining, lexical clean-up, comparisons and name checks.
#include "platform/path.h"

#include <algorithm>
#include <array>

#include "common/text.h"
#include "platform/env.h"
#include "platform/internal.h"

namespace platform {

namespace {

// Splits at any separator (or only '\' for verbatim forms), dropping empty components.
std::vector<std::string> split_parts(std::string_view s, bool verbatim) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = i;
    while (j < s.size() && !(verbatim ? s[j] == '\\' : is_separator(s[j]))) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Reads one UTF-8 code point; invalid bytes come back as themselves with ok = false.
char32_t next_cp(std::string_view s, size_t& i, bool& ok) {
  const common::Utf8Char c = common::decode_utf8(s, i, common::Utf8Policy::Structural);
  ok = c.valid;
  i += c.len;
  return c.cp;
}

template <class F>
std::string map_cps(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    bool ok;
    char32_t cp = next_cp(s, i, ok);
    if (!ok) {
      out += s[start];
      continue;
    }
    common::append_utf8(out, f(cp));
  }
  return out;
}

std::string prefix_text(const ParsedPath& p) {
  switch (p.kind) {
    case PathKind::DriveRelative:
    case PathKind::DriveAbsolute:
      return std::string(1, p.drive) + ":";
    case PathKind::Unc:
      return "\\\\" + p.server + (p.share.empty() && p.server.empty() ? "" : "\\" + p.share);
    default:
      return p.prefix;
  }
}

std::string build(const ParsedPath& p, const std::vector<std::string>& parts) {
  std::string out = prefix_text(p);
  if (p.kind == PathKind::Unc && p.share.empty()) {
    // "\\s\" names no share, "\\s\\…" an empty one: its separator stays so that the text
    // reads back as the same path.
    out = "\\\\" + p.server;
    if (p.has_root) out += '\\';
  }
  if (p.has_root) out += '\\';
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

// "\??\" hands the rest to the object manager as it stands: a share, a device or a drive.
bool is_nt_path(std::string_view path) {
  return path.size() >= 4 && is_separator(path[0]) && path[1] == '?' && path[2] == '?' &&
         is_separator(path[3]);
}

bool is_verbatim_kind(PathKind k) {
  return k == PathKind::VerbatimDrive || k == PathKind::VerbatimUnc || k == PathKind::Verbatim;
}

// A name of dots and blanks only: Windows trims it to "." or ".." (or nothing) when it
// normalises, and a file system refuses it in a verbatim path.
bool is_dot_name(std::string_view name) {
  return !name.empty() && name.find_first_not_of(". ") == std::string_view::npos;
}

bool has_dot_name(const ParsedPath& p) {
  return std::any_of(p.parts.begin(), p.parts.end(),
                     [](const std::string& c) { return is_dot_name(c); });
}

}  // namespace

namespace detail {

char32_t fold_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    if (c == 0x149 || c == 0x138 || c == 0x17F) return c;
    return (c & 1) ? c : c + 1;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;  // full-width Latin
  return c;
}

char32_t fold_upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131) return 'I';
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    if (c == 0x149 || c == 0x138 || c == 0x17F || c == 0x130) return c;
    return (c & 1) ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;
  return c;
}

std::string host_lower(std::string_view s) {
  return to_lower(s);
}

}  // namespace detail

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

std::string to_lower(std::string_view s) {
  return map_cps(s, detail::fold_lower);
}
std::string to_upper(std::string_view s) {
  return map_cps(s, detail::fold_upper);
}

ParsedPath parse_path(std::string_view s) {
  ParsedPath p;
  auto rest_after = [&](size_t pos, bool verbatim) {
    std::string_view rest = s.substr(std::min(pos, s.size()));
    if (!rest.empty() && (verbatim ? rest[0] == '\\' : is_separator(rest[0]))) p.has_root = true;
    p.parts = split_parts(rest, verbatim);
  };
  if (s.size() >= 4 && s[0] == '\\' && s[1] == '\\' && s[2] == '?' && s[3] == '\\') {
    std::string_view r = s.substr(4);
    if (r.size() >= 3 && common::ascii_upper(r[0]) == 'U' && common::ascii_upper(r[1]) == 'N' &&
        common::ascii_upper(r[2]) == 'C' && (r.size() == 3 || r[3] == '\\')) {
      p.kind = PathKind::VerbatimUnc;
      std::string_view t = r.size() > 4 ? r.substr(4) : std::string_view{};
      size_t a = t.find('\\');
      p.server = std::string(t.substr(0, a));
      size_t consumed = 8 + p.server.size();
      if (a != std::string_view::npos) {
        std::string_view t2 = t.substr(a + 1);
        size_t b = t2.find('\\');
        p.share = std::string(t2.substr(0, b));
        consumed += 1 + p.share.size();
      }
      p.prefix = std::string(s.substr(0, std::min(consumed, s.size())));
      rest_after(consumed, true);
      return p;
    }
    if (r.size() >= 2 && common::is_ascii_letter(r[0]) && r[1] == ':') {
      p.kind = PathKind::VerbatimDrive;
      p.drive = common::ascii_upper(r[0]);
      p.prefix = std::string(s.substr(0, 6));
      rest_after(6, true);
      return p;
    }
    p.kind = PathKind::Verbatim;
    size_t a = r.find('\\');
    p.prefix = std::string(s.substr(0, 4 + (a == std::string_view::npos ? r.size() : a)));
    rest_after(p.prefix.size(), true);
    return p;
  }
  if (s.size() >= 4 && is_separator(s[0]) && is_separator(s[1]) && (s[2] == '.' || s[2] == '?') &&
      is_separator(s[3])) {
    p.kind = PathKind::Device;
    std::string_view r = s.substr(4);
    size_t a = 0;
    while (a < r.size() && !is_separator(r[a])) ++a;
    p.prefix = "\\\\.\\" + std::string(r.substr(0, a));
    rest_after(4 + a, false);
    return p;
  }
  if (s.size() >= 2 && is_separator(s[0]) && is_separator(s[1])) {
    p.kind = PathKind::Unc;
    std::string_view r = s.substr(2);
    size_t a = 0;
    while (a < r.size() && !is_separator(r[a])) ++a;
    p.server = std::string(r.substr(0, a));
    size_t consumed = 2 + a;
    if (a < r.size()) {
      std::string_view t = r.substr(a + 1);
      size_t b = 0;
      while (b < t.size() && !is_separator(t[b])) ++b;
      p.share = std::string(t.substr(0, b));
      consumed += 1 + b;
    }
    p.prefix = "\\\\" + p.server + (p.share.empty() ? "" : "\\" + p.share);
    rest_after(consumed, false);
    return p;
  }
  if (s.size() >= 2 && common::is_ascii_letter(s[0]) && s[1] == ':') {
    p.drive = common::ascii_upper(s[0]);
    p.prefix = std::string(s.substr(0, 2));
    rest_after(2, false);
    p.kind = p.has_root ? PathKind::DriveAbsolute : PathKind::DriveRelative;
    return p;
  }
  rest_after(0, false);
  p.kind = p.has_root ? PathKind::RootRelative : PathKind::Relative;
  return p;
}

PathKind path_kind(std::string_view path) {
  return parse_path(path).kind;
}

bool is_absolute(std::string_view path) {
  ParsedPath p = parse_path(path);
  switch (p.kind) {
    case PathKind::DriveAbsolute:
      return true;
    case PathKind::Unc:
    case PathKind::VerbatimDrive:
    case PathKind::VerbatimUnc:
    case PathKind::Verbatim:
    case PathKind::Device:
      return true;
    default:
      return false;
  }
}

std::string join(std::string_view base, std::string_view rel) {
  ParsedPath r = parse_path(rel);
  if (is_absolute(rel) || r.kind == PathKind::DriveRelative) return std::string(rel);
  if (r.kind == PathKind::RootRelative) {
    ParsedPath b = parse_path(base);
    if (b.kind == PathKind::Relative || b.kind == PathKind::RootRelative) return std::string(rel);
    std::string pre = b.prefix;
    if (b.kind == PathKind::Unc) pre = "\\\\" + b.server + (b.share.empty() ? "" : "\\" + b.share);
    return pre + std::string(rel);
  }
  std::string out(base);
  ParsedPath b = parse_path(base);
  if (is_verbatim_kind(b.kind)) {
    // Verbatim paths are not normalised by the system, so the pushed part is cleaned here.
    std::vector<std::string> parts = b.parts;
    for (auto& c : r.parts) {
      if (c == ".") continue;
      if (c == "..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(c);
    }
    ParsedPath nb = b;
    nb.has_root = true;
    std::string res = nb.prefix + "\\";
    for (size_t i = 0; i < parts.size(); ++i) res += (i ? "\\" : "") + parts[i];
    if (rel.empty() || is_separator(rel.back()))
      if (!parts.empty()) res += '\\';
    return res;
  }
  bool need_sep = !out.empty() && !is_separator(out.back());
  if (b.kind == PathKind::DriveRelative && b.parts.empty()) need_sep = false;
  if (need_sep) out += '\\';
  out += rel;
  return out;
}

std::string parent(std::string_view path) {
  ParsedPath p = parse_path(path);
  if (p.parts.empty()) return "";
  std::vector<std::string> parts(p.parts.begin(), p.parts.end() - 1);
  if (parts.empty() && !p.has_root && (p.kind == PathKind::Relative)) return "";
  return build(p, parts);
}

std::string file_name(std::string_view path) {
  ParsedPath p = parse_path(path);
  if (p.parts.empty()) return "";
  return p.parts.back();
}

std::string file_stem(std::string_view path) {
  std::string n = file_name(path);
  if (n == "..") return n;
  size_t dot = n.rfind('.');
  if (dot == std::string::npos || dot == 0) return n;
  return n.substr(0, dot);
}

std::string extension(std::string_view path) {
  std::string n = file_name(path);
  if (n == "..") return "";
  size_t dot = n.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return n.substr(dot + 1);
}

namespace {

std::string normalize_device(const ParsedPath& p) {
  // "\\.\" alone is the root: the device name ("C:", "pipe") is a component like the others,
  // so ".." after it leaves the drive ("\\.\C:\..\UNC\srv\s" names a share).
  std::vector<std::string> parts;
  if (p.prefix.size() > 4) parts.push_back(p.prefix.substr(4));
  for (const auto& c : p.parts) {
    if (c == ".") continue;
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(c);
  }
  std::string out = "\\\\.\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  // "\\.\C:" is the volume, "\\.\C:\" its root folder.
  if (parts.size() == 1 && p.has_root) out += '\\';
  return out;
}

}  // namespace

std::string normalize(std::string_view path) {
  ParsedPath p = parse_path(path);
  if (p.kind == PathKind::Device) return normalize_device(p);
  std::vector<std::string> parts;
  for (auto& c : p.parts) {
    if (c == ".") continue;
    if (c == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (p.has_root || p.kind != PathKind::Relative) continue;  // never above the root
      parts.push_back(c);
      continue;
    }
    parts.push_back(c);
  }
  // A relative path whose first name holds a colon after a letter would read back as
  // drive-relative ("t:x"); the "." before it keeps it relative.
  if (p.kind == PathKind::Relative && !parts.empty() && parts[0].size() >= 2 &&
      common::is_ascii_letter(parts[0][0]) && parts[0][1] == ':')
    parts.insert(parts.begin(), ".");
  std::string out = build(p, parts);
  if (out.empty() && p.kind == PathKind::Relative && !path.empty()) return ".";
  return out;
}

std::string strip_verbatim(std::string_view path) {
  if (path.size() >= 8 && path.substr(0, 4) == "\\\\?\\" && common::ascii_upper(path[4]) == 'U' &&
      common::ascii_upper(path[5]) == 'N' && common::ascii_upper(path[6]) == 'C' &&
      path[7] == '\\') {
    // A server named "?" or "." would turn the short form into a verbatim or device path.
    const std::string_view rest = path.substr(8);
    if (!rest.empty() && (rest[0] == '?' || rest[0] == '.') &&
        (rest.size() == 1 || rest[1] == '\\' || rest[1] == '/'))
      return std::string(path);
    return "\\\\" + std::string(rest);
  }
  if (path.size() >= 6 && path.substr(0, 4) == "\\\\?\\" && common::is_ascii_letter(path[4]) &&
      path[5] == ':')
    return std::string(path.substr(4));
  return std::string(path);
}

bool path_equals(std::string_view a, std::string_view b) {
  std::string x = to_lower(normalize(strip_verbatim(a))),
              y = to_lower(normalize(strip_verbatim(b)));
  if (x == y) return true;
  // A share root with or without its separator.
  if (x.size() + 1 == y.size() && y.back() == '\\' && y.starts_with(x))
    return path_kind(x) == PathKind::Unc;
  if (y.size() + 1 == x.size() && x.back() == '\\' && x.starts_with(y))
    return path_kind(y) == PathKind::Unc;
  return false;
}

bool path_starts_with(std::string_view child, std::string_view ancestor) {
  ParsedPath c = parse_path(normalize(strip_verbatim(child)));
  ParsedPath a = parse_path(normalize(strip_verbatim(ancestor)));
  // "\\s\h" and "\\s\h\" name the same share root.
  bool unc = c.kind == PathKind::Unc || c.kind == PathKind::VerbatimUnc;
  if (c.kind != a.kind || (!unc && c.has_root != a.has_root)) return false;
  if (to_lower(prefix_text(c)) != to_lower(prefix_text(a))) return false;
  if (a.parts.size() > c.parts.size()) return false;
  for (size_t i = 0; i < a.parts.size(); ++i)
    if (to_lower(a.parts[i]) != to_lower(c.parts[i])) return false;
  return true;
}

std::string drive_root(std::string_view path) {
  ParsedPath p = parse_path(path);
  if ((p.kind == PathKind::DriveAbsolute || p.kind == PathKind::VerbatimDrive) && p.drive)
    return std::string(1, p.drive) + ":\\";
  return "";
}

std::string absolute(std::string_view path) {
  ParsedPath p = parse_path(path);
  switch (p.kind) {
    case PathKind::Relative:
      return normalize(join(current_dir(), path));
    case PathKind::DriveRelative: {
      std::string cwd = current_dir();
      ParsedPath c = parse_path(cwd);
      std::string rest(path.substr(2));
      if (c.drive == p.drive) return normalize(join(cwd, rest));
      return normalize(std::string(1, p.drive) + ":\\" + rest);
    }
    case PathKind::RootRelative:
      return normalize(join(current_dir(), path));
    case PathKind::VerbatimDrive:
    case PathKind::VerbatimUnc:
    case PathKind::Verbatim:
    case PathKind::Device:
      return std::string(path);
    default:
      return normalize(path);
  }
}

bool is_device_name(std::string_view name) {
  // Reserved with any extension ("con.txt") and blanks before it ("nul .txt").
  std::string base = to_upper(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const std::array<const char*, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto* r : plain)
    if (base == r) return true;
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  const std::string_view digit = std::string_view(base).substr(3);
  // Windows counts the superscript digits one to three as port numbers too.
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00B9" ||
         digit == "\u00B2" || digit == "\u00B3";
}

PathForm path_form(std::string_view path) {
  if (is_nt_path(path)) return PathForm::Device;
  const ParsedPath p = parse_path(path);
  switch (p.kind) {
    case PathKind::Unc:
    case PathKind::VerbatimUnc:
      return PathForm::Network;
    case PathKind::Device:
    case PathKind::Verbatim:
      return PathForm::Device;
    case PathKind::VerbatimDrive:
      // Verbatim: a device name there is a plain file name. Nothing is normalised either, so a
      // "." or ".." (or a '/', no separator here) is no drive path's name: not judged Local.
      for (const auto& c : p.parts)
        if (is_dot_name(c) || c.find('/') != std::string::npos) return PathForm::Device;
      return PathForm::Local;
    default:
      break;
  }
  // Windows turns a device name in the last place into the device itself ("C:\x\nul").
  if (!p.parts.empty() && is_device_name(p.parts.back())) return PathForm::Device;
  return p.kind == PathKind::DriveAbsolute ? PathForm::Local : PathForm::Relative;
}

bool is_drive_device_path(std::string_view path) {
  const ParsedPath p = parse_path(path);
  // Windows normalises a device path with "\\.\" alone as its root: a ".." (or a name that
  // trims to one) would climb out of the drive into a share or a pipe.
  // "\\.\C:" without a separator is the volume itself, not its root folder.
  return p.kind == PathKind::Device && p.prefix.size() == 6 && p.prefix[5] == ':' &&
         common::is_ascii_letter(p.prefix[4]) && p.has_root && !has_dot_name(p) &&
         !is_device_name(file_name(path));
}

bool is_valid_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20) return false;
    if (std::string_view("<>:\"/\\|?*").find(char(c)) != std::string_view::npos) return false;
  }
  if (name.back() == ' ' || name.back() == '.') return false;
  if (is_device_name(name)) return false;
  // At most 255 UTF-16 units.
  size_t units = 0;
  for (size_t i = 0; i < name.size();) {
    bool ok;
    char32_t cp = next_cp(name, i, ok);
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units <= 255;
}

}  // namespace platform
