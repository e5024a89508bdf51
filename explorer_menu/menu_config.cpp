#include "explorer_menu/menu_config.h"

#include <functional>

#include "explorer_menu/extension_paths.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/wide_text.h"

namespace explorer_menu {

namespace {

using Text = std::u32string;
using View = std::u32string_view;

// After the first quoted occurrence of the key: the first ':' anywhere after it, then the first
// `open` character after that colon. The position of that character, or npos.
size_t value_start(View text, std::string_view key, char32_t open) {
  Text quoted = U"\"" + platform::utf8_to_utf32(key) + U"\"";
  size_t k = text.find(quoted);
  if (k == View::npos) return View::npos;
  size_t colon = text.find(U':', k + quoted.size());
  if (colon == View::npos) return View::npos;
  return text.find(open, colon + 1);
}

enum class StrState { Outside, Inside, Escaped };

// Steps the string state for one character; true when the character lies outside any string
// and is not the quote that opened one.
bool step_outside(StrState& s, char32_t c) {
  switch (s) {
    case StrState::Outside:
      if (c == U'"') {
        s = StrState::Inside;
        return false;
      }
      return true;
    case StrState::Inside:
      if (c == U'\\')
        s = StrState::Escaped;
      else if (c == U'"')
        s = StrState::Outside;
      return false;
    case StrState::Escaped:
      s = StrState::Inside;
      return false;
  }
  return false;
}

std::optional<Text> array_at(View text, std::string_view key) {
  size_t open = value_start(text, key, U'[');
  if (open == View::npos) return std::nullopt;
  int depth = 0;
  StrState s = StrState::Outside;
  for (size_t i = open; i < text.size(); ++i) {
    char32_t c = text[i];
    if (!step_outside(s, c)) continue;
    if (c == U'[') {
      ++depth;
    } else if (c == U']') {
      if (--depth == 0) return Text(text.substr(open, i - open + 1));
    }
  }
  return Text(U"[");  // never closed: nothing inside counts
}

std::optional<Text> string_at(View text, std::string_view key) {
  size_t quote = value_start(text, key, U'"');
  if (quote == View::npos) return std::nullopt;
  Text out;
  for (size_t i = quote + 1; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == U'\\') {
      if (++i < text.size()) out += text[i];
      continue;
    }
    if (c == U'"') break;
    out += c;
  }
  return out;
}

// Calls `each` with the text of every top-level object of the array text, in order, until it
// returns false.
void for_each_object(View array, const std::function<bool(View)>& each) {
  int depth = 0;
  size_t start = View::npos;
  StrState s = StrState::Outside;
  for (size_t i = 0; i < array.size(); ++i) {
    char32_t c = array[i];
    if (!step_outside(s, c)) continue;
    if (c == U'{') {
      if (depth == 0) {
        start = i;
        depth = 1;
      } else {
        ++depth;
      }
    } else if (c == U'}') {
      if (depth == 1 && start != View::npos) {
        depth = 0;
        View object = array.substr(start, i - start + 1);
        start = View::npos;
        if (!each(object)) return;
      } else if (depth > 0) {
        --depth;
      }
    }
  }
}

std::vector<ShellMenuIcon> icons_of(View array) {
  std::vector<ShellMenuIcon> icons;
  for_each_object(array, [&](View object) {
    auto path = string_at(object, "path");
    if (!path || path->empty()) return true;
    auto name = string_at(object, "name");
    icons.push_back(
        {platform::utf32_to_utf8(name.value_or(Text())), platform::utf32_to_utf8(*path)});
    return icons.size() < kMaxMenuIcons;
  });
  return icons;
}

std::string config_path() {
  return platform::join(extension_data_dir(), "shell_menu_config.json");
}

std::optional<Text> read_config() {
  auto bytes = platform::read_file(config_path());
  if (!bytes) return std::nullopt;
  return platform::utf8_to_utf32(*bytes);
}

}  // namespace

std::optional<std::string> extract_json_array(std::string_view text, std::string_view key) {
  auto a = array_at(platform::utf8_to_utf32(text), key);
  if (!a) return std::nullopt;
  return platform::utf32_to_utf8(*a);
}

std::optional<std::string> extract_json_string(std::string_view text, std::string_view key) {
  auto s = string_at(platform::utf8_to_utf32(text), key);
  if (!s) return std::nullopt;
  return platform::utf32_to_utf8(*s);
}

std::vector<ShellMenuIcon> parse_icon_array(std::string_view array_text) {
  return icons_of(platform::utf8_to_utf32(array_text));
}

ShellMenuConfig shell_menu_config() {
  ShellMenuConfig cfg;
  auto text = read_config();
  if (!text) {
    shell_log("shell_menu_config: not found: " + config_path());
    return cfg;
  }
  auto list = [&](std::string_view key) {
    auto a = array_at(*text, key);
    return a ? icons_of(*a) : std::vector<ShellMenuIcon>{};
  };
  cfg.free = list("free");
  cfg.vip = list("vip");
  cfg.custom = list("custom");
  shell_log("shell_menu_config: free=" + std::to_string(cfg.free.size()) + ", vip=" +
            std::to_string(cfg.vip.size()) + ", custom=" + std::to_string(cfg.custom.size()));
  return cfg;
}

std::vector<ShellMenuCategory> read_menu_categories() {
  std::vector<ShellMenuCategory> out;
  auto text = read_config();
  if (!text) return out;
  auto array = array_at(*text, "categories");
  if (!array) return out;
  for_each_object(*array, [&](View object) {
    ShellMenuCategory c;
    c.name = platform::utf32_to_utf8(string_at(object, "name").value_or(Text()));
    if (auto icons = array_at(object, "icons")) c.icons = icons_of(*icons);
    out.push_back(std::move(c));
    return out.size() < kMenuCategories;
  });
  while (out.size() < kMenuCategories) out.push_back({});
  return out;
}

std::vector<ShellMenuIcon> category_icons(CategoryKind kind, uint8_t index) {
  switch (kind) {
    case CategoryKind::Free:
      return shell_menu_config().free;
    case CategoryKind::Limited:
      return shell_menu_config().vip;
    case CategoryKind::Custom:
      return shell_menu_config().custom;
    case CategoryKind::User: {
      auto cats = read_menu_categories();
      if (index < cats.size()) return cats[index].icons;
      return {};
    }
  }
  return {};
}

}  // namespace explorer_menu
