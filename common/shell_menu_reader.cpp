#include "common/shell_menu_reader.h"

#include <functional>

#include "common/text.h"

namespace common {

namespace {

// The scanner works on UTF-8 made valid first: every character it looks for is ASCII, and no byte
// of a longer character is ASCII, so stepping bytes finds what stepping characters would.
using View = std::string_view;

// After the first quoted occurrence of the key: the first ':' anywhere after it, then the first
// `open` character after that colon. The position of that character, or npos.
size_t value_start(View text, View key, char open) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  const size_t k = text.find(quoted);
  if (k == View::npos) return View::npos;
  const size_t colon = text.find(':', k + quoted.size());
  if (colon == View::npos) return View::npos;
  return text.find(open, colon + 1);
}

enum class StrState { Outside, Inside, Escaped };

// Steps the string state for one character; true when the character lies outside any string
// and is not the quote that opened one.
bool step_outside(StrState& s, char c) {
  switch (s) {
    case StrState::Outside:
      if (c == '"') {
        s = StrState::Inside;
        return false;
      }
      return true;
    case StrState::Inside:
      if (c == '\\')
        s = StrState::Escaped;
      else if (c == '"')
        s = StrState::Outside;
      return false;
    case StrState::Escaped:
      s = StrState::Inside;
      return false;
  }
  return false;
}

std::optional<View> array_at(View text, View key) {
  const size_t open = value_start(text, key, '[');
  if (open == View::npos) return std::nullopt;
  int depth = 0;
  StrState s = StrState::Outside;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (!step_outside(s, c)) continue;
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (--depth == 0) return text.substr(open, i - open + 1);
    }
  }
  return View("[");  // never closed: nothing inside counts
}

std::optional<std::string> string_at(View text, View key) {
  const size_t quote = value_start(text, key, '"');
  if (quote == View::npos) return std::nullopt;
  std::string out;
  for (size_t i = quote + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (++i < text.size()) out += text[i];
      continue;
    }
    if (c == '"') break;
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
    const char c = array[i];
    if (!step_outside(s, c)) continue;
    if (c == '{') {
      if (depth == 0) {
        start = i;
        depth = 1;
      } else {
        ++depth;
      }
    } else if (c == '}') {
      if (depth == 1 && start != View::npos) {
        depth = 0;
        const View object = array.substr(start, i - start + 1);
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
    icons.push_back({string_at(object, "name").value_or(""), std::move(*path)});
    return icons.size() < kMaxMenuIcons;
  });
  return icons;
}

std::vector<ShellMenuIcon> list_at(View text, View key) {
  const auto a = array_at(text, key);
  return a ? icons_of(*a) : std::vector<ShellMenuIcon>{};
}

}  // namespace

std::optional<std::string> extract_json_array(std::string_view text, std::string_view key) {
  const std::string valid = utf8_lossy(text);
  auto a = array_at(valid, key);
  if (!a) return std::nullopt;
  return std::string(*a);
}

std::optional<std::string> extract_json_string(std::string_view text, std::string_view key) {
  return string_at(utf8_lossy(text), key);
}

std::vector<ShellMenuIcon> parse_icon_array(std::string_view array_text) {
  return icons_of(utf8_lossy(array_text));
}

ShellMenuConfig read_menu_lists(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  return {list_at(valid, "free"), list_at(valid, "vip"), list_at(valid, "custom")};
}

std::vector<ShellMenuCategory> read_menu_categories(std::string_view text) {
  std::vector<ShellMenuCategory> out;
  const std::string valid = utf8_lossy(text);
  const auto array = array_at(valid, "categories");
  if (!array) return out;
  for_each_object(*array, [&](View object) {
    out.push_back({string_at(object, "name").value_or(""), list_at(object, "icons")});
    return out.size() < kMenuCategories;
  });
  while (out.size() < kMenuCategories) out.push_back({});
  return out;
}

}  // namespace common
