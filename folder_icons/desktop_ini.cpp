/*
 * Builds, merges, writes and reads the desktop.ini that gives a folder its icon. Writing first
 * tries to create a new file; if one already exists, its text is decoded, split into sections,
 * stripped of icon lines, given the new one and written back as UTF-16LE with a mark. Reading
 * guesses the encoding, because the file may come from any program. Steps that another program may
 * block are retried with a fixed pause, so these functions can hold up their caller for several
 * hundred milliseconds.
 */
#include "folder_icons/desktop_ini.h"

#include <chrono>
#include <tuple>

#include <fmt/format.h>

#include "common/text.h"
#include "folder_icons/folder_paths.h"
#include "folder_icons/utf16_text.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/shell.h"
#include "platform/wide_text.h"

namespace folder_icons {
namespace {

using namespace std::chrono_literals;
constexpr auto kRetryPause = 100ms;
constexpr uint32_t kFcsmLogo = 0x20;

void pause() {
  platform::clock().sleep_for(kRetryPause);
}

}  // namespace

std::vector<std::string> split_ini_lines(std::string_view text) {
  std::vector<std::string> lines;
  // Stops as soon as the rest is empty, so "a\r\n" gives one line, not a second empty one. A CR at
  // the very end without an LF stays in the line.
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

bool is_shell_class_info_header(std::string_view trimmed) {
  return common::ascii_iequals(trimmed, kShellClassInfo);
}

std::vector<IniSection> parse_ini_sections(std::string_view text) {
  std::vector<IniSection> sections;
  for (auto& line : split_ini_lines(text)) {
    const auto t = common::trim_white_space(line);
    if (!t.empty() && t.front() == '[' && t.back() == ']') {
      sections.push_back({std::string(t), {}});
    } else if (!sections.empty()) {
      // The line is kept untrimmed so that a merge writes the user's entries back as they were.
      sections.back().lines.push_back(std::move(line));
    }
  }
  return sections;
}

std::string build_ini_text(const std::vector<IniSection>& sections) {
  std::string text;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += sections[i].header;
    text += "\r\n";
    for (const auto& line : sections[i].lines) {
      // Blank lines are dropped and one is put back before each later section, so repeated merges
      // do not pile them up.
      if (common::trim_white_space(line).empty()) continue;
      text += line;
      text += "\r\n";
    }
  }
  return text;
}

bool is_icon_key_line(std::string_view line) {
  const auto t = common::trim_white_space(line);
  return t.starts_with("IconResource=") || t.starts_with("IconFile=") ||
         t.starts_with("IconIndex=");
}

std::string encode_ini_utf16(std::string_view text) {
  std::string bytes = "\xFF\xFE";
  bytes += platform::utf8_to_utf16le(text);
  return bytes;
}

static std::string icon_line(std::string_view icon_path) {
  return fmt::format("IconResource=\"{}\",0", icon_path);
}

std::string desktop_ini_text(std::string_view icon_path) {
  return fmt::format("{}\r\n{}\r\n", kShellClassInfo, icon_line(icon_path));
}

std::string merge_desktop_ini_text(std::string_view old, std::string_view icon_path) {
  auto sections = parse_ini_sections(old);
  IniSection* info = nullptr;
  for (auto& s : sections) {
    if (!is_shell_class_info_header(s.header)) continue;
    // Icon lines leave each matching section, but the new one goes into the first, so a file with
    // a duplicated section ends up with a single icon entry.
    std::erase_if(s.lines, [](const std::string& l) { return is_icon_key_line(l); });
    if (!info) info = &s;
  }
  if (!info) {
    // The insertion may move the vector's elements, so the pointer is taken only afterwards. In
    // the other case nothing is inserted into the vector and the pointer from the loop stays
    // valid.
    sections.insert(sections.begin(), IniSection{std::string(kShellClassInfo), {}});
    info = &sections.front();
  }
  // Example: a section holding IconFile=a.ico and InfoTip=Hi, merged with D:\x.ico, becomes
  // IconResource="D:\x.ico",0 followed by InfoTip=Hi.
  info->lines.insert(info->lines.begin(), icon_line(icon_path));
  return build_ini_text(sections);
}

platform::Status replace_file_contents(std::string_view path, std::string_view bytes) {
  auto done = platform::write_file_atomic_steps(path, bytes);
  if (done) return {};
  // A failure before the move means the new text may not be complete on disk, so the old file must
  // not be overwritten and the error goes straight back.
  if (done.error().step != platform::AtomicWriteStep::Replace)
    return std::unexpected(done.error().error);
  // The old file may refuse to be replaced (held open without delete sharing). The new text was
  // written in full once, so writing it into the old file is the remaining way.
  return platform::write_file(path, bytes);
}

std::expected<void, std::string> write_folder_desktop_ini(std::string_view folder,
                                                          std::string_view icon_path,
                                                          platform::Folder* opened) {
  const std::string ini = platform::join(folder, "desktop.ini");
  std::string text = desktop_ini_text(icon_path);
  std::string bytes = encode_ini_utf16(text);
  std::string error;
  bool written = false;
  int attempts_left = kFileAttempts;
  // Mostly there is none yet: creating it only as a new file finds that out in the same step.
  auto created = opened && opened->is_open()
                     ? opened->create_new("desktop.ini")
                     : platform::File::open(ini, platform::OpenMode::CreateNew);
  bool hidden = false;
  if (created) {
    auto st = created->write_all(bytes);
    // Setting the attributes through the handle that is still open saves the separate hiding loop
    // at the end.
    hidden = st && created->set_attributes(kSystemHidden);
    created->close();
    // The write through the new handle counts as one of the three tries, leaving two. If creation
    // failed, all three remain.
    --attempts_left;
    if (st) {
      written = true;
    } else {
      error = fmt::format("写入 desktop.ini 失败: {}", st.error().display());
      pause();
    }
  }
  std::optional<uint32_t> old_attrs;
  // A file created just above is not an old one. Counting it as old would merge with a partial
  // text and keep it after a failure.
  const bool had_old = !created && platform::stat_target(ini).has_value();
  std::optional<std::string> old_bytes;
  if (had_old) {
    // The raw bytes are kept for the undo, separately from the decoded text. If the old text
    // cannot be decoded, the fresh text is written without a merge.
    if (auto b = platform::read_file(ini)) old_bytes = std::move(*b);
    // Entries other than the icon (a localised name, a tip) belong to the user: keep them.
    if (auto old = read_text_auto(ini)) text = merge_desktop_ini_text(*old, icon_path);
    if (auto a = platform::get_attributes(ini)) old_attrs = *a;
    // A read-only file cannot be replaced.
    for (int i = 0; i < kFileAttempts; ++i) {
      if (platform::set_attributes(ini, platform::kAttrNormal)) break;
      pause();
    }
    bytes = encode_ini_utf16(text);
  }
  for (int i = 0; i < attempts_left && !written; ++i) {
    // Without an old file there is nothing to keep safe while writing.
    auto st = had_old ? replace_file_contents(ini, bytes) : platform::write_file(ini, bytes);
    if (st) {
      written = true;
    } else {
      error = fmt::format("写入 desktop.ini 失败: {}", st.error().display());
      pause();
    }
  }
  if (!written) {
    // The fallback write into the file itself may have got part of the way: put the old bytes
    // back, or take away a file that was not there before.
    if (old_bytes) {
      // Undoing on a failure path: the write's own error is what the caller reports.
      if (platform::read_file(ini).value_or(std::string()) != *old_bytes)
        std::ignore = platform::write_file(ini, *old_bytes);
    } else if (!had_old) {
      std::ignore = platform::remove_file(ini);
    }
    // The attributes were cleared to make the replacement possible, so a failed write has to put
    // the old ones back too.
    if (old_attrs) std::ignore = platform::set_attributes(ini, *old_attrs);
    return std::unexpected(std::move(error));
  }
  // Failing to hide the file does not fail the call, since the icon entry is already written.
  for (int i = 0; i < kFileAttempts && !hidden; ++i) {
    if (platform::set_attributes(ini, kSystemHidden)) break;
    if (!platform::stat_target(ini)) break;  // gone meanwhile: nothing to hide
    pause();
  }
  return {};
}

platform::Status hide_desktop_ini(std::string_view ini_path) {
  platform::Status st;
  // Returns the error of the last try. With three failures the pauses add up to 300 ms, as the
  // last try is followed by one too.
  for (int i = 0; i < kFileAttempts; ++i) {
    st = platform::set_attributes(ini_path, kSystemHidden);
    if (st) return st;
    pause();
  }
  return st;
}

std::expected<void, std::string> set_folder_readonly(std::string_view folder,
                                                     std::optional<uint32_t> current) {
  auto attrs =
      current ? std::expected<uint32_t, std::string>(*current) : get_file_attributes(folder);
  if (!attrs) return std::unexpected(attrs.error());
  // Explorer reads a folder's desktop.ini only when the folder is marked read-only or system. The
  // bit is added to the present attributes so the others survive: 0x10 becomes 0x11.
  auto st = platform::set_attributes(folder, *attrs | platform::kAttrReadonly);
  if (!st) return std::unexpected(st.error().display());
  return {};
}

void apply_folder_custom_settings(std::string_view folder) {
  const auto plain = strip_long_prefix(folder);
  if (plain.empty()) return;
  platform::FolderCustomSettings settings;
  // The mask names a single setting and no value is filled in; the call is made for its effect on
  // the shell, and its result is not used.
  settings.mask = kFcsmLogo;
  platform::sh_get_set_folder_custom_settings(settings, plain, platform::kFcsForceWrite);
}

std::optional<std::string> read_text_auto(std::string_view path) {
  auto data = platform::read_file(path);
  if (!data || data->size() < 2) return std::nullopt;
  std::string_view b = *data;
  if (b.starts_with("\xFF\xFE")) return platform::utf16le_to_utf8_strict(b.substr(2));
  if (b.size() >= 3 && b.starts_with("\xEF\xBB\xBF")) {
    auto rest = b.substr(3);
    if (!common::is_valid_utf8(rest)) return std::nullopt;
    return std::string(rest);
  }
  // This test must come before the UTF-8 one: ASCII text in UTF-16LE is also valid UTF-8, just
  // full of NUL characters.
  if (b.size() >= 4 && b.size() % 2 == 0) {
    size_t zero_high = 0;
    for (size_t i = 1; i < b.size(); i += 2) zero_high += b[i] == '\0';
    // At least three quarters of the high bytes must be zero. With 10 units, 8 zeros pass (32 >=
    // 30) and 7 do not (28 < 30).
    if (4 * zero_high >= 3 * (b.size() / 2)) {
      auto text = platform::utf16le_to_utf8_strict(b);
      if (text && text->find('\0') == std::string::npos) return text;
    }
  }
  if (common::is_valid_utf8(b)) return std::string(b);
  // Unmarked bytes that are neither encoding, such as a legacy code page, still yield a text. Only
  // marked files can be refused as undecodable.
  return common::sanitize_utf8(b);
}

std::optional<std::string> read_icon_resource(std::string_view folder) {
  auto text = read_text_auto(platform::join(folder, "desktop.ini"));
  if (!text) return std::nullopt;
  constexpr std::string_view kKey = "IconResource=";
  for (const auto& line : split_ini_lines(*text)) {
    const auto t = common::trim_white_space(line);
    if (!t.starts_with(kKey)) continue;
    auto v = common::trim_white_space(t.substr(kKey.size()));
    const size_t comma = v.rfind(',');
    if (comma != std::string_view::npos) {
      const auto index = common::trim_white_space(v.substr(comma + 1));
      const bool digits =
          !index.empty() && index.find_first_not_of("0123456789") == std::string_view::npos;
      // Only a tail made of digits is an index, so a comma inside a file name survives:
      // "D:\a,b.ico",0 gives D:\a,b.ico, and D:\a,b.ico without an index stays whole.
      if (digits) v = common::trim_white_space(v.substr(0, comma));
    }
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    // The first matching line decides, whatever its section, and may give an empty string, which
    // callers must tell apart from no line at all.
    return std::string(common::trim_white_space(v));
  }
  return std::nullopt;
}

}  // namespace folder_icons
