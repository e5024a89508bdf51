#pragma once
// The IPC command table and the reading of a call's arguments.
//
// Every subsystem binds its commands from its own folder, declared in "<folder>/commands.h"
// (the program includes that header when it exists and calls the binder):
//
//   namespace folder_icons { void bind_folder_icons_commands(core::CommandTable& table); }
//
//   table.add_sync("restore_folder_icon", [](const core::Args& args) -> core::CommandResult {
//     BC_ARG(folder, args.text("folderPath"));
//     return restore_body(folder);   // json value, or the user-facing error text
//   });
//
// Arguments are read one by one in the command's order; the first bad one ends the call with
// the getter's error, which is already the whole rejection text
// ("invalid args `{key}` for command `{command}`: {reason}").
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/try.h"

namespace core {

// A command's outcome: the answer value, or the text that rejects the call. An object answers
// with its keys in the order they were set; a body that builds nlohmann::json answers with them
// sorted.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

namespace detail {
template <class V>
struct is_optional : std::false_type {};
template <class V>
struct is_optional<std::optional<V>> : std::true_type {};

// An ordered_json keeps its key order; anything else goes through nlohmann::json.
template <class V>
nlohmann::ordered_json answer_value(V&& v) {
  using D = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<D, nlohmann::ordered_json>)
    return std::forward<V>(v);
  else if constexpr (is_optional<D>::value)
    return v ? answer_value(*std::forward<V>(v)) : nlohmann::ordered_json(nullptr);
  else
    return nlohmann::json(std::forward<V>(v));
}
}  // namespace detail

// A command's answer from a fallible result: the value as JSON (nothing and an empty optional
// as null), or the error text.
template <class T>
[[nodiscard]] CommandResult answer(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  if constexpr (std::is_void_v<T>)
    return nlohmann::ordered_json(nullptr);
  else
    return detail::answer_value(std::move(*r));
}
// The same with the value made JSON by `to_json` first.
template <class T, class F>
[[nodiscard]] CommandResult answer(std::expected<T, std::string> r, F&& to_json) {
  if (!r) return std::unexpected(std::move(r.error()));
  return detail::answer_value(std::forward<F>(to_json)(*r));
}

// Reads one JSON value as a given kind. The error is the bare reason, worded as the JSON reader
// words it: "invalid type: {found}, expected {expected}", "invalid value: {found}, expected
// {expected}", "missing field `{name}`". Record readers (see Args::record) are built from these.
namespace json_read {
using nlohmann::json;
template <class T>
using Read = std::expected<T, std::string>;

// How the reader names a found value: "null", "boolean `true`", "integer `5`",
// "floating point `32.5`", "string \"x\"", "sequence", "map".
std::string describe(const json& v);
std::string invalid_type(const json& found, std::string_view expected);
std::string invalid_value(const json& found, std::string_view expected);

[[nodiscard]] Read<std::string> text(const json& v);  // expected "a string"
[[nodiscard]] Read<bool> flag(const json& v);         // expected "a boolean"
[[nodiscard]] Read<uint32_t> u32(const json& v);      // expected "u32"
[[nodiscard]] Read<uint64_t> u64(const json& v);      // expected "u64"
[[nodiscard]] Read<int32_t> i32(const json& v);       // expected "i32"
[[nodiscard]] Read<int64_t> i64(const json& v);       // expected "i64"
[[nodiscard]] Read<double> f64(const json& v);        // expected "f64" (any number)
[[nodiscard]] Read<std::vector<std::string>> text_list(const json& v);  // expected "a sequence"
[[nodiscard]] Read<std::vector<uint32_t>> u32_list(const json& v);
[[nodiscard]] Read<std::map<std::string, std::string>> text_map(const json& v);  // expected "a map"

// A field of a record (`obj` must be an object; check with expect_object first). A required
// field that is absent fails with "missing field `{key}`"; an optional one that is absent or
// null is none (a required field holding null fails as a wrong type).
[[nodiscard]] Read<const json*> field(const json& obj, std::string_view key);
template <class T, class F>
[[nodiscard]] Read<T> required(const json& obj, std::string_view key, F&& reader) {
  auto f = BC_TRY(field(obj, key));
  return reader(*f);
}
template <class T, class F>
[[nodiscard]] Read<std::optional<T>> optional(const json& obj, std::string_view key, F&& reader) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<T>{};
  auto r = BC_TRY(reader(*it));
  return std::optional<T>(std::move(r));
}
// The value must be an object; else "invalid type: {found}, expected struct {type_name}".
[[nodiscard]] std::expected<void, std::string> expect_object(const json& v,
                                                             std::string_view type_name);
}  // namespace json_read

// Whether a share may stand in a path the page names. Opening a share connects to another
// machine (on Windows with the user's credentials), so only a file the user handed over this run
// may lie on one; a folder the program changes, lists or locks never does.
enum class Shares { Refused, HandedOver };

// The first look at a path the page names, made on its text before anything opens it: a drive
// path ("C:\a", "\\?\C:\a", the drive's device spelling "\\.\C:\a") or a relative one
// passes; a share ("\\srv\s\a", "\\?\UNC\srv\s\a") only as `shares` says; other "\\.\" and
// "\\?\" forms, "\??\" paths, pipes and device names never. The refusal is
// "不能使用网络路径或设备路径: {path}".
[[nodiscard]] std::expected<void, std::string> admit_page_path(std::string_view path,
                                                               Shares shares);
inline constexpr std::string_view kPagePathRefusal = "不能使用网络路径或设备路径: ";

// One call's arguments, read by key in the command's reading order. Every getter's error is the
// complete rejection text of the call. Unknown keys are ignored.
class Args {
 public:
  Args(std::string command, nlohmann::json args, std::string window_label = {});
  // A call that carried a raw byte body: every read fails.
  static Args bytes_payload(std::string command, std::string window_label = {});

  const std::string& command() const { return command_; }
  // Label of the window whose page made the call ("main", "vault").
  const std::string& window() const { return window_; }
  const nlohmann::json& raw() const { return args_; }
  bool is_bytes_payload() const { return bytes_; }

  template <class T>
  using Get = std::expected<T, std::string>;

  [[nodiscard]] Get<std::string> text(std::string_view key) const;
  [[nodiscard]] Get<bool> flag(std::string_view key) const;
  [[nodiscard]] Get<uint32_t> u32(std::string_view key) const;
  [[nodiscard]] Get<uint64_t> u64(std::string_view key) const;
  [[nodiscard]] Get<std::vector<std::string>> text_list(std::string_view key) const;
  [[nodiscard]] Get<std::vector<uint32_t>> u32_list(std::string_view key) const;

  [[nodiscard]] Get<std::optional<std::string>> opt_text(std::string_view key) const;
  [[nodiscard]] Get<std::optional<bool>> opt_flag(std::string_view key) const;
  [[nodiscard]] Get<std::optional<uint32_t>> opt_u32(std::string_view key) const;
  [[nodiscard]] Get<std::optional<uint64_t>> opt_u64(std::string_view key) const;
  [[nodiscard]] Get<std::optional<std::vector<uint32_t>>> opt_u32_list(std::string_view key) const;
  [[nodiscard]] Get<std::optional<std::vector<std::string>>> opt_text_list(
      std::string_view key) const;

  // A path (or paths) the page names: a text judged by admit_page_path before the command sees
  // it. Every argument that names a file or folder is read through these.
  [[nodiscard]] Get<std::string> path(std::string_view key, Shares shares) const;
  [[nodiscard]] Get<std::optional<std::string>> opt_path(std::string_view key, Shares shares) const;
  [[nodiscard]] Get<std::vector<std::string>> path_list(std::string_view key, Shares shares) const;

  // A record argument: `reader` takes the JSON value and returns json_read::Read<T> (a bare
  // reason on failure; use json_read::expect_object and json_read::required for the fields).
  template <class T, class F>
  [[nodiscard]] Get<T> record(std::string_view key, F&& reader) const {
    auto v = BC_TRY(value(key));
    auto r = reader(*v);
    if (!r) return std::unexpected(reject_text(key, r.error()));
    return std::move(*r);
  }

  // The value under a required key, or the rejection for a bytes payload / missing key.
  [[nodiscard]] Get<const nlohmann::json*> value(std::string_view key) const;
  // Null when the key is absent or null; the rejection for a bytes payload.
  [[nodiscard]] Get<const nlohmann::json*> opt_value(std::string_view key) const;
  // "invalid args `{key}` for command `{command}`: {reason}"
  std::string reject_text(std::string_view key, std::string_view reason) const;

 private:
  template <class T, class F>
  [[nodiscard]] Get<T> get(std::string_view key, F&& reader) const;
  template <class T, class F>
  [[nodiscard]] Get<std::optional<T>> get_opt(std::string_view key, F&& reader) const;

  std::string command_;
  nlohmann::json args_;
  std::string window_;
  bool bytes_ = false;
};

// Reads an argument or returns its rejection from the enclosing command body:
//   BC_ARG(folder, args.text("folderPath"));
#define BC_ARG(var, expr) auto var = BC_TRY(expr)

// A synchronous command: runs inside the call on the event-loop thread.
using SyncCommand = std::function<CommandResult(const Args&)>;
// A long command: the dispatcher moves the call into a task of the async run time and returns
// at once; the body runs in that task, reads its arguments there and moves its heavy part to the
// blocking pool with core::run_blocking(). Its outcome answers the call when the task ends.
using LongCommand = std::function<CommandResult(const Args&)>;

class CommandTable {
 public:
  // A name bound twice keeps the later body.
  void add_sync(std::string name, SyncCommand fn);
  void add_long(std::string name, LongCommand fn);

  struct Entry {
    bool is_long = false;
    SyncCommand sync;
    LongCommand long_run;
  };
  // Exact, case-sensitive match of the whole name; nullptr when the name is not bound.
  const Entry* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// Runs `fn` on the async run time's blocking pool and waits for its outcome. For the heavy part
// of a long command (call it from the command's task, not from the event-loop thread). An
// exception in `fn` is written to the crash log and becomes an error outcome.
[[nodiscard]] CommandResult run_blocking(std::function<CommandResult()> fn);

// The table of this program's built-in core commands.
void bind_core_commands(CommandTable& table);

}  // namespace core
