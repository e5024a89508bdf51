// Reading IPC arguments with the JSON reader's wording of its errors, and the command table.
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "app_shell/picked_paths.h"
#include "common/try.h"
#include "core/dispatcher.h"
#include "platform/path.h"

namespace core {

namespace json_read {

// Names the offending value for invalid_type and invalid_value. Scalars show their content, while
// arrays, objects and binary values show only their kind, so a message never carries a whole
// structure.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_float:
      // dump() keeps a whole float recognisable: 2.0 shows as `2.0`, not as an integer.
      return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string:
      // dump() adds the quotes and escapes. By default it throws on invalid UTF-8; the replace
      // handler writes U+FFFD instead, so building an error message cannot fail on bad text.
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    default:
      return "value";
  }
}

// For a value of the wrong JSON kind: the number 5 read as text gives "invalid type: integer `5`,
// expected a string".
std::string invalid_type(const json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// For a value of the right kind that is out of range: 4294967296 read as u32 gives "invalid value:
// integer `4294967296`, expected u32".
std::string invalid_value(const json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

Read<std::string> text(const json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Read<bool> flag(const json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {
// Integers keep their sign and magnitude; a fraction is never an integer.
template <class T>
[[nodiscard]] Read<T> integer(const json& v, std::string_view name) {
  // This test has to come first, because is_number_integer() is also true for unsigned values, and
  // reading one above the int64_t maximum as signed would change it.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(v, name));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // The sign is checked before the cast below: -1 cast to uint64_t becomes the largest value
      // and would pass the upper limit when T is uint64_t.
      if (n < 0) return std::unexpected(invalid_value(v, name));
      if (static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, name));
    } else {
      // Both limits are widened to int64_t, so nothing is cut off before the comparison: for
      // int32_t, -2147483649 is refused here rather than wrapping to 2147483647.
      if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          n > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, name));
    }
    return static_cast<T>(n);
  }
  // Floats end up here even when whole, so 1.0 read as u32 is a type error, as are text and null.
  return std::unexpected(invalid_type(v, name));
}

// Reads an array element by element, keeping order and duplicates. BC_TRY leaves this function at
// the first element that fails, so the result is the complete list or that element's error, which
// does not say at which index it occurred. An empty array gives an empty list.
template <class T, class F>
[[nodiscard]] Read<std::vector<T>> list(const json& v, F&& element) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = BC_TRY(element(e));
    out.push_back(std::move(r));
  }
  return out;
}
}  // namespace

Read<uint32_t> u32(const json& v) {
  return integer<uint32_t>(v, "u32");
}
Read<uint64_t> u64(const json& v) {
  return integer<uint64_t>(v, "u64");
}
Read<int32_t> i32(const json& v) {
  return integer<int32_t>(v, "i32");
}
Read<int64_t> i64(const json& v) {
  return integer<int64_t>(v, "i64");
}

// Integers are accepted too and converted, so those beyond 2^53 in magnitude may be rounded.
Read<double> f64(const json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

Read<std::vector<std::string>> text_list(const json& v) {
  return list<std::string>(v, text);
}
Read<std::vector<uint32_t>> u32_list(const json& v) {
  return list<uint32_t>(v, u32);
}

// All values must be strings; the first that is not ends the read with its error, and the entries
// gathered so far are dropped.
Read<std::map<std::string, std::string>> text_map(const json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto r = BC_TRY(text(it.value()));
    out[it.key()] = std::move(r);
  }
  return out;
}

// The pointer refers into `obj`, so `obj` must outlive it unchanged. A key holding null counts as
// found. On a non-object find() yields end(), which reads as a missing field; checking with
// expect_object first gives the clearer type error.
Read<const json*> field(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  return &*it;
}

std::expected<void, std::string> expect_object(const json& v, std::string_view type_name) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, fmt::format("struct {}", type_name)));
  return {};
}

}  // namespace json_read

// Decides from the form of the path whether a command may use it. `admitted` starts false, so a
// form that no case accepts is refused. Local and relative paths pass at once, and device paths
// pass only when is_drive_device_path agrees.
std::expected<void, std::string> admit_page_path(std::string_view path, Shares shares) {
  bool admitted = false;
  switch (platform::path_form(path)) {
    case platform::PathForm::Local:
    case platform::PathForm::Relative:
      admitted = true;
      break;
    case platform::PathForm::Network:
      // Compared as text with what was handed over: nothing on the share is asked.
      admitted =
          shares == Shares::HandedOver && app_shell::PickedPaths::global().form_admitted(path);
      break;
    case platform::PathForm::Device:
      admitted = platform::is_drive_device_path(path);
      break;
  }
  // The refused path is appended to the fixed prefix, so the message shows which path was meant.
  if (!admitted) return std::unexpected(std::string(kPagePathRefusal) + std::string(path));
  return {};
}

Args::Args(std::string command, nlohmann::json args, std::string window_label)
    : command_(std::move(command)), args_(std::move(args)), window_(std::move(window_label)) {}

// Builds arguments for a call that carried raw bytes instead of JSON. The null `args_` is never
// looked at, because `bytes_` makes value() and opt_value() answer with an error first.
Args Args::bytes_payload(std::string command, std::string window_label) {
  Args a(std::move(command), nullptr, std::move(window_label));
  a.bytes_ = true;
  return a;
}

// Puts the key and command in front of a bare reason. Lookup errors and reader errors both pass
// through here exactly once, so the prefix is not doubled.
std::string Args::reject_text(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

// Finds a required key. The pointer refers into `args_`, so it must not outlive this object. A key
// that is present with null is returned as found, and the reader then reports the type error
// "invalid type: null, ...".
Args::Get<const nlohmann::json*> Args::value(std::string_view key) const {
  if (bytes_)
    return std::unexpected(reject_text(
        key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command_, key)));
  // Anything but an object has no keys.
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) return &*it;
  }
  return std::unexpected(
      reject_text(key, fmt::format("command {} missing required key {}", command_, key)));
}

// Finds an optional key: a missing key, a null value and arguments that are not an object all give
// a null pointer, which is a success. A bytes payload is still an error, taken from value().
Args::Get<const nlohmann::json*> Args::opt_value(std::string_view key) const {
  if (bytes_) return value(key);
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end() && !it->is_null()) return &*it;
  }
  return static_cast<const nlohmann::json*>(nullptr);
}

// Joins the lookup with a json_read reader; the typed getters below differ only in the reader they
// pass.
template <class T, class F>
Args::Get<T> Args::get(std::string_view key, F&& reader) const {
  auto v = BC_TRY(value(key));
  auto r = reader(*v);
  // The reader knows neither key nor command, so its error is wrapped here. The error from value()
  // already has that prefix and went through BC_TRY unchanged.
  if (!r) return std::unexpected(reject_text(key, r.error()));
  return std::move(*r);
}

// Only absence or null gives an empty optional. A value of the wrong type is still an error, so a
// mistyped optional argument is not silently ignored.
template <class T, class F>
Args::Get<std::optional<T>> Args::get_opt(std::string_view key, F&& reader) const {
  auto v = BC_TRY(opt_value(key));
  if (v == nullptr) return std::optional<T>{};
  auto r = reader(*v);
  if (!r) return std::unexpected(reject_text(key, r.error()));
  return std::optional<T>(std::move(*r));
}

Args::Get<std::string> Args::text(std::string_view key) const {
  return get<std::string>(key, json_read::text);
}
Args::Get<bool> Args::flag(std::string_view key) const {
  return get<bool>(key, json_read::flag);
}
Args::Get<uint32_t> Args::u32(std::string_view key) const {
  return get<uint32_t>(key, json_read::u32);
}
Args::Get<uint64_t> Args::u64(std::string_view key) const {
  return get<uint64_t>(key, json_read::u64);
}
Args::Get<std::vector<std::string>> Args::text_list(std::string_view key) const {
  return get<std::vector<std::string>>(key, json_read::text_list);
}
Args::Get<std::vector<uint32_t>> Args::u32_list(std::string_view key) const {
  return get<std::vector<uint32_t>>(key, json_read::u32_list);
}
Args::Get<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  return get_opt<std::string>(key, json_read::text);
}
Args::Get<std::optional<bool>> Args::opt_flag(std::string_view key) const {
  return get_opt<bool>(key, json_read::flag);
}
Args::Get<std::optional<uint32_t>> Args::opt_u32(std::string_view key) const {
  return get_opt<uint32_t>(key, json_read::u32);
}
Args::Get<std::optional<uint64_t>> Args::opt_u64(std::string_view key) const {
  return get_opt<uint64_t>(key, json_read::u64);
}
Args::Get<std::optional<std::vector<uint32_t>>> Args::opt_u32_list(std::string_view key) const {
  return get_opt<std::vector<uint32_t>>(key, json_read::u32_list);
}
Args::Get<std::optional<std::vector<std::string>>> Args::opt_text_list(std::string_view key) const {
  return get_opt<std::vector<std::string>>(key, json_read::text_list);
}

// Reads the text, then lets admit_page_path judge it. A refusal is returned in that function's own
// words, without the "invalid args" prefix that a missing or mistyped key gets.
Args::Get<std::string> Args::path(std::string_view key, Shares shares) const {
  auto path = BC_TRY(text(key));
  BC_TRY(admit_page_path(path, shares));
  return path;
}
// An absent path skips the check and stays empty; a present one is held to the same rule as in
// path().
Args::Get<std::optional<std::string>> Args::opt_path(std::string_view key, Shares shares) const {
  auto path = BC_TRY(opt_text(key));
  if (path) BC_TRY(admit_page_path(*path, shares));
  return path;
}
// One refused path rejects the whole list, so a caller never gets a partly admitted one. An empty
// list passes.
Args::Get<std::vector<std::string>> Args::path_list(std::string_view key, Shares shares) const {
  auto paths = BC_TRY(text_list(key));
  for (const auto& path : paths) BC_TRY(admit_page_path(path, shares));
  return paths;
}

// Fills the synchronous slot and leaves the long one empty; the leading false tells the two kinds
// apart. Adding a name again replaces its earlier entry, of either kind.
void CommandTable::add_sync(std::string name, SyncCommand fn) {
  entries_[std::move(name)] = Entry{false, std::move(fn), {}};
}

void CommandTable::add_long(std::string name, LongCommand fn) {
  entries_[std::move(name)] = Entry{true, {}, std::move(fn)};
}

// Gives nullptr for an unknown name. The entry stays owned by the table.
const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : entries_) out.push_back(k);
  return out;
}

}  // namespace core
