#pragma once
// The registry stand-in: HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, typed values, one file
// per hive in the machine root, shared by processes through a file lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace platform {

enum class Hive { CurrentUser, LocalMachine };

enum class RegType : uint32_t {
  None = 0,
  Sz = 1,
  ExpandSz = 2,
  Binary = 3,
  Dword = 4,
  MultiSz = 7,
  Qword = 11,
};

struct RegValue {
  RegType type = RegType::Sz;
  std::string str;                 // Sz, ExpandSz
  std::vector<std::string> multi;  // MultiSz
  std::vector<uint8_t> binary;     // Binary
  uint64_t number = 0;             // Dword, Qword

  static RegValue sz(std::string s) { return {RegType::Sz, std::move(s), {}, {}, 0}; }
  static RegValue expand_sz(std::string s) { return {RegType::ExpandSz, std::move(s), {}, {}, 0}; }
  static RegValue dword(uint32_t v) { return {RegType::Dword, {}, {}, {}, v}; }
  static RegValue qword(uint64_t v) { return {RegType::Qword, {}, {}, {}, v}; }
  static RegValue bin(std::vector<uint8_t> b) { return {RegType::Binary, {}, {}, std::move(b), 0}; }
  static RegValue multi_sz(std::vector<std::string> m) {
    return {RegType::MultiSz, {}, std::move(m), {}, 0};
  }
  bool operator==(const RegValue&) const = default;
};

// Key paths use "\" ("Control Panel\Cursors"); names compare case-insensitively. The empty value
// name is the key's default value. Missing keys or values fail with 2.
[[nodiscard]] Result<RegValue> reg_get(Hive hive, std::string_view key, std::string_view name);
// Creates the key path as needed. A key path or value name that is not valid UTF-8 fails with 87
// and nothing is written.
[[nodiscard]] Status reg_set(Hive hive, std::string_view key, std::string_view name,
                             const RegValue& value);
// Sets several values of one key in one atomic write.
[[nodiscard]] Status reg_set_many(Hive hive, std::string_view key,
                                  const std::vector<std::pair<std::string, RegValue>>& values);
[[nodiscard]] Status reg_delete_value(Hive hive, std::string_view key, std::string_view name);
// Deletes a key with all its sub-keys (RegDeleteTreeW + the key itself).
[[nodiscard]] Status reg_delete_tree(Hive hive, std::string_view key);
bool reg_key_exists(Hive hive, std::string_view key);
[[nodiscard]] Result<std::vector<std::string>> reg_value_names(Hive hive, std::string_view key);
[[nodiscard]] Result<std::vector<std::string>> reg_subkeys(Hive hive, std::string_view key);

}  // namespace platform
