// The registry stand-in: one JSON file per hive in the machine root. Every operation takes the
// hive's file lock, reads the file afresh and, for changes, writes it back atomically, so several
// processes share it safely.
#include "platform/registry.h"

#include <functional>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/internal.h"
#include "platform/path.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace platform {

namespace {

// Node layout: {"values": [{"name", "type", "data"}...], "keys": {"Name": node, ...}}.

fs::path hive_file(Hive h) {
  return detail::machine_state()->root / "registry" /
         (h == Hive::CurrentUser ? "HKCU.json" : "HKLM.json");
}
// The lock is a file of its own because load may rename the hive file away and save replaces it,
// both while the lock is held.
fs::path hive_lock(Hive h) {
  return detail::machine_state()->root / "registry" /
         (h == Hive::CurrentUser ? "HKCU.lock" : "HKLM.lock");
}

// Empty parts are dropped, so leading, trailing and doubled backslashes make no difference:
// "\A\\B\" gives "A" and "B". An empty path gives an empty list, which find_key and make_key take
// as the hive's root.
std::vector<std::string> split_key(std::string_view key) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= key.size()) {
    size_t j = key.find('\\', i);
    if (j == std::string_view::npos) j = key.size();
    if (j > i) out.emplace_back(key.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Both members are there from the start; load takes a root that lacks either one for damaged.
ordered_json empty_node() {
  return ordered_json{{"values", ordered_json::array()}, {"keys", ordered_json::object()}};
}

// These strings are part of the file format. A changed spelling would make type_from read values
// already stored under the old one as None.
const char* type_name(RegType t) {
  switch (t) {
    case RegType::Sz:
      return "REG_SZ";
    case RegType::ExpandSz:
      return "REG_EXPAND_SZ";
    case RegType::Binary:
      return "REG_BINARY";
    case RegType::Dword:
      return "REG_DWORD";
    case RegType::MultiSz:
      return "REG_MULTI_SZ";
    case RegType::Qword:
      return "REG_QWORD";
    default:
      return "REG_NONE";
  }
}

RegType type_from(const std::string& s) {
  for (RegType t : {RegType::Sz, RegType::ExpandSz, RegType::Binary, RegType::Dword,
                    RegType::MultiSz, RegType::Qword})
    if (s == type_name(t)) return t;
  return RegType::None;
}

// Expects the pairs of hex digits that encode writes, in either case: "0aFF" gives 0x0A, 0xFF.
// OR-ing 0x20 folds "F" to "f" before the subtraction. A single digit left at the end is ignored.
std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(v(s[i]) << 4 | v(s[i + 1])));
  return out;
}

ordered_json encode(std::string_view name, const RegValue& v) {
  ordered_json e = {{"name", std::string(name)}, {"type", type_name(v.type)}};
  switch (v.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      e["data"] = v.str;
      break;
    case RegType::Dword:
      e["data"] = uint32_t(v.number);
      break;
    case RegType::Qword:
      e["data"] = v.number;
      break;
    case RegType::MultiSz:
      e["data"] = v.multi;
      break;
    // Binary and None both end up here as hex text; decode's default branch mirrors this, so the
    // two switches must change together.
    default:
      e["data"] = common::hex_lower(v.binary);
      break;
  }
  return e;
}

// Throws when the type or data has an unexpected shape; reg_get turns that into kErrorInvalidData.
RegValue decode(const ordered_json& e) {
  RegValue v;
  v.type = type_from(e.value("type", std::string()));
  const auto& d = e.at("data");  // a hand-edited value may lack its data
  switch (v.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      v.str = d.get<std::string>();
      break;
    case RegType::Dword:
    case RegType::Qword:
      v.number = d.get<uint64_t>();
      break;
    case RegType::MultiSz:
      v.multi = d.get<std::vector<std::string>>();
      break;
    default:
      v.binary = unhex(d.get<std::string>());
      break;
  }
  return v;
}

// Scans the keys one by one because JSON member lookup is case-sensitive and registry names are
// not. The pointer leads into the node's own storage, so adding or erasing a sibling key can
// invalidate it.
ordered_json* find_child(ordered_json& node, std::string_view name) {
  auto& keys = node["keys"];
  std::string want = to_lower(name);
  for (auto it = keys.begin(); it != keys.end(); ++it)
    if (to_lower(it.key()) == want) return &it.value();
  return nullptr;
}

ordered_json* find_key(ordered_json& root, std::string_view key) {
  ordered_json* n = &root;
  for (auto& part : split_key(key)) {
    n = find_child(*n, part);
    if (!n) return nullptr;
  }
  return n;
}

// Parts that exist in another case are reused with their stored spelling; only missing ones are
// added, spelled as given. With "Software" stored, "SOFTWARE\Foo" adds just "Foo" beneath it.
ordered_json& make_key(ordered_json& root, std::string_view key) {
  ordered_json* n = &root;
  for (auto& part : split_key(key)) {
    ordered_json* c = find_child(*n, part);
    if (!c) {
      (*n)["keys"][part] = empty_node();
      c = &(*n)["keys"][part];
    }
    n = c;
  }
  return *n;
}

// An entry without a name counts as the empty name, which is the key's default value. The first
// match wins.
ordered_json* find_value(ordered_json& node, std::string_view name) {
  std::string want = to_lower(name);
  for (auto& e : node["values"])
    if (to_lower(e.value("name", std::string())) == want) return &e;
  return nullptr;
}

// A hive the machine has never written: the keys every Windows user profile has from the start
// (programs open them rather than create them).
ordered_json fresh_hive(Hive h) {
  // Built in memory only; these keys reach the disk with the first save of this hive.
  ordered_json root = empty_node();
  if (h == Hive::CurrentUser)
    for (const char* key : {"Control Panel\\Cursors", "Control Panel\\Desktop",
                            "Software\\Microsoft\\Windows\\CurrentVersion\\Run"})
      make_key(root, key);
  return root;
}

// Reads the hive; a damaged file is set aside so that it is neither lost nor trusted.
ordered_json load(Hive h, bool for_write) {
  fs::path file = hive_file(h);
  auto text = detail::read_host_file(file);
  if (!text) return fresh_hive(h);
  try {
    ordered_json j = ordered_json::parse(*text);
    // Only the root's shape is checked here. Malformed nodes deeper down throw later, when they
    // are used, and with_hive catches that.
    if (j.is_object() && j.contains("keys") && j.contains("values")) return j;
  } catch (...) {
  }
  // Only a writing call moves the damaged file. A reading call leaves it in place and works on an
  // empty hive.
  if (for_write) {
    fs::path aside = file;
    aside += ".damaged-" + std::to_string(unix_now_secs());
    std::error_code ec;
    fs::rename(file, aside, ec);
  }
  return empty_node();
}

// Runs f on a freshly loaded hive while the lock is held, so load, change and save form one step
// for other processes. Changes to root are dropped unless f calls save, and pointers into root die
// on return, so f must copy its results out. Don't call another reg_ function on the same hive
// from f: it would work on its own copy, and the outer save would overwrite its changes.
template <class F>
auto with_hive(Hive h, bool write, F&& f) -> decltype(f(std::declval<ordered_json&>())) {
  std::error_code ec;
  // Needed for reads too, since the lock file lives in this folder.
  fs::create_directories(hive_file(h).parent_path(), ec);
  detail::FileLock lock(hive_lock(h), write);
  using R = decltype(f(std::declval<ordered_json&>()));
  try {
    ordered_json root = load(h, write);
    return f(root);
  } catch (...) {
    // A hive with values of unexpected shapes: refuse rather than throw.
    if constexpr (std::is_same_v<R, bool>)
      return false;
    else
      return os_error(kErrorInvalidData);
  }
}

// Call it only inside with_hive with write set. The replace handler stores invalid UTF-8 in value
// data as U+FFFD, where the default handler would throw.
[[nodiscard]] Status save(Hive h, const ordered_json& root) {
  return detail::write_host_atomic(
      hive_file(h), root.dump(1, ' ', false, ordered_json::error_handler_t::replace) + "\n");
}

}  // namespace

Result<RegValue> reg_get(Hive hive, std::string_view key, std::string_view name) {
  return with_hive(hive, false, [&](ordered_json& root) -> Result<RegValue> {
    ordered_json* k = find_key(root, key);
    if (!k) return os_error(kErrorFileNotFound);
    ordered_json* v = find_value(*k, name);
    if (!v) return os_error(kErrorFileNotFound);
    try {
      return decode(*v);
    } catch (...) {
      return os_error(kErrorInvalidData);
    }
  });
}

Status reg_set(Hive hive, std::string_view key, std::string_view name, const RegValue& value) {
  return reg_set_many(hive, key, {{std::string(name), value}});
}

Status reg_set_many(Hive hive, std::string_view key,
                    const std::vector<std::pair<std::string, RegValue>>& values) {
  // Windows holds names as UTF-16: bytes that are no UTF-8 text have no name there, and the hive
  // file could only keep them as U+FFFD, under which no later read would find the value.
  if (!common::is_valid_utf8(key)) return os_error(kErrorInvalidParameter);
  // Every name is checked before the hive is opened, so one bad name rejects the whole batch.
  for (const auto& entry : values)
    if (!common::is_valid_utf8(entry.first)) return os_error(kErrorInvalidParameter);
  return with_hive(hive, true, [&](ordered_json& root) -> Status {
    // An empty list of values still creates the key and saves it.
    ordered_json& k = make_key(root, key);
    for (auto& [name, value] : values) {
      ordered_json e = encode(name, value);
      // This also finds values added earlier in the same batch: "Size"=1 followed by "SIZE"=2
      // leaves a single "Size" holding 2.
      if (ordered_json* old = find_value(k, name)) {
        e["name"] = (*old)["name"];  // the stored spelling of the name stays
        *old = e;
      } else {
        k["values"].push_back(e);
      }
    }
    return save(hive, root);
  });
}

Status reg_delete_value(Hive hive, std::string_view key, std::string_view name) {
  return with_hive(hive, true, [&](ordered_json& root) -> Status {
    ordered_json* k = find_key(root, key);
    if (!k) return os_error(kErrorFileNotFound);
    auto& vals = (*k)["values"];
    std::string want = to_lower(name);
    for (auto it = vals.begin(); it != vals.end(); ++it)
      if (to_lower(it->value("name", std::string())) == want) {
        vals.erase(it);
        // Returning at once matters, as the erase invalidates the iterator. When nothing matches,
        // the hive is not saved.
        return save(hive, root);
      }
    return os_error(kErrorFileNotFound);
  });
}

Status reg_delete_tree(Hive hive, std::string_view key) {
  auto parts = split_key(key);
  if (parts.empty()) return os_error(kErrorAccessDenied);  // the hive's root key stays
  return with_hive(hive, true, [&](ordered_json& root) -> Status {
    ordered_json* parent = &root;
    // Stops one part short to reach the parent: for "A\B\C" it walks to B, and C is then erased
    // from B's keys with everything below it. For a single part the loop doesn't run and the
    // parent is the root.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      parent = find_child(*parent, parts[i]);
      if (!parent) return os_error(kErrorFileNotFound);
    }
    auto& keys = (*parent)["keys"];
    std::string want = to_lower(parts.back());
    for (auto it = keys.begin(); it != keys.end(); ++it)
      if (to_lower(it.key()) == want) {
        keys.erase(it.key());
        return save(hive, root);
      }
    return os_error(kErrorFileNotFound);
  });
}

bool reg_key_exists(Hive hive, std::string_view key) {
  // An empty path gives true, as it names the root. If the walk meets a malformed node, with_hive
  // answers false, the same as for a missing key.
  return with_hive(hive, false, [&](ordered_json& root) { return find_key(root, key) != nullptr; });
}

Result<std::vector<std::string>> reg_value_names(Hive hive, std::string_view key) {
  return with_hive(hive, false, [&](ordered_json& root) -> Result<std::vector<std::string>> {
    ordered_json* k = find_key(root, key);
    if (!k) return os_error(kErrorFileNotFound);
    std::vector<std::string> out;
    // Names come in stored order and spelling; an empty string stands for the default value.
    for (auto& e : (*k)["values"]) out.push_back(e.value("name", std::string()));
    return out;
  });
}

Result<std::vector<std::string>> reg_subkeys(Hive hive, std::string_view key) {
  return with_hive(hive, false, [&](ordered_json& root) -> Result<std::vector<std::string>> {
    ordered_json* k = find_key(root, key);
    if (!k) return os_error(kErrorFileNotFound);
    std::vector<std::string> out;
    // Lists direct children only, in the order they were created, not sorted.
    for (auto it = (*k)["keys"].begin(); it != (*k)["keys"].end(); ++it) out.push_back(it.key());
    return out;
  });
}

}  // namespace platform
