#pragma once
// The strict reading of the vault's own JSON files: no byte-order mark, nothing but blanks after
// the value, valid UTF-8, and a key given twice in one object makes the file unreadable (except
// in the maps where a later entry replaces an earlier one). Typed field reads reject null, wrong
// types, fractions and numbers out of the field's range.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vault_store::strict_json {

using Json = nlohmann::ordered_json;
template <class T>
using Read = std::expected<T, std::string>;

// `repeatable` tells for the object reached by a key path (keys from the top) whether a key may
// occur twice in it (the later value wins).
using RepeatableObject = std::function<bool(const std::vector<std::string>& key_path)>;

[[nodiscard]] Read<Json> parse(std::string_view text, const RepeatableObject& repeatable = {});

// Field readers for an object: an absent key keeps `out` as it is.
[[nodiscard]] Read<void> read_text(const Json& obj, const char* key, std::string& out);
[[nodiscard]] Read<void> read_flag(const Json& obj, const char* key, bool& out);
[[nodiscard]] Read<void> read_u32(const Json& obj, const char* key, uint32_t& out);
[[nodiscard]] Read<void> read_u64(const Json& obj, const char* key, uint64_t& out);
[[nodiscard]] Read<void> read_i64(const Json& obj, const char* key, int64_t& out);

// Pretty text: two-space indentation, UTF-8 unescaped, invalid UTF-8 as U+FFFD, no final break.
std::string pretty(const Json& value);

}  // namespace vault_store::strict_json
