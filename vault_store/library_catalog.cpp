/*
 * Keeps the records of locked folders in a catalog in the user's data folder and in one per
 * non-default library root, and finds libraries by joining those records with a scan of the fixed
 * drives. Parsing is strict, but a load turns a failure into an empty catalog, so each save first
 * hands an unreadable file to set_aside_unreadable. Registering and unregistering load, change and
 * save under the catalog lock: the user's catalog goes first and its failure is reported, the
 * library's own follows as best effort. Roots are matched by same_path, on their text alone.
 */
#include "vault_store/library_catalog.h"

#include <tuple>

#include <fmt/format.h>

#include "common/app_identity.h"
#include "common/text.h"
#include "common/try.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/volume.h"
#include "vault_store/storage_drives.h"
#include "vault_store/strict_json.h"
#include "vault_store/vault_files.h"

namespace vault_store {

using strict_json::Json;
using strict_json::Read;

namespace {

constexpr std::string_view kAppFolder = common::kAppIdentifier;

// Only the "vaults" map may repeat an id: the later record wins.
[[nodiscard]] bool vaults_map(const std::vector<std::string>& path) {
  // Depth one only: inside a single record the path is longer, so a repeated field there is still
  // refused.
  return path.size() == 1 && path[0] == "vaults";
}

// All six reads run before the first error is returned. One field of the wrong type rejects the
// record and, through read_vaults, the whole catalog.
[[nodiscard]] Read<VaultRecord> read_record(const Json& v) {
  if (!v.is_object()) return std::unexpected("record is not an object");
  VaultRecord r;
  Read<void> steps[] = {
      strict_json::read_text(v, "root", r.root),
      strict_json::read_text(v, "volumeSerial", r.volumeSerial),
      strict_json::read_text(v, "originalPath", r.originalPath),
      strict_json::read_text(v, "name", r.name),
      strict_json::read_i64(v, "createdAt", r.createdAt),
      strict_json::read_flag(v, "imported", r.imported),
  };
  for (auto& s : steps)
    if (!s) return std::unexpected(s.error());
  return r;
}

// A missing "vaults" key gives an empty map. A bad record fails the whole map, so a catalog is not
// loaded with some of its vaults silently left out, which the next save would then make permanent.
[[nodiscard]] Read<std::map<std::string, VaultRecord>> read_vaults(const Json& obj) {
  std::map<std::string, VaultRecord> out;
  auto it = obj.find("vaults");
  if (it == obj.end()) return out;
  if (!it->is_object()) return std::unexpected("`vaults` is not an object");
  for (auto& [id, value] : it->items()) {
    auto rec = BC_TRY(read_record(value));
    out[id] = std::move(rec);
  }
  return out;
}

}  // namespace

// A missing "roots" counts as an empty list, but one non-text entry fails the parse. Load and save
// both follow this verdict: the load falls back to an empty catalog, the save treats the file as
// unreadable.
Read<LibraryCatalog> parse_library_catalog(std::string_view text) {
  if (!common::is_valid_utf8(text)) return std::unexpected("not UTF-8");
  auto j = BC_TRY(strict_json::parse(text, vaults_map));
  if (!j.is_object()) return std::unexpected("not an object");
  LibraryCatalog c;
  BC_TRY(strict_json::read_u32(j, "version", c.version));
  BC_TRY(strict_json::read_text(j, "default_root", c.default_root));
  if (auto it = j.find("roots"); it != j.end()) {
    if (!it->is_array()) return std::unexpected("`roots` is not a list");
    for (auto& e : *it) {
      if (!e.is_string()) return std::unexpected("`roots` holds a non-text entry");
      c.roots.push_back(e.get<std::string>());
    }
  }
  auto vaults = BC_TRY(read_vaults(j));
  c.vaults = std::move(vaults);
  return c;
}

// The drive scan in list_drive_root_libraries also uses this to decide whether a folder is a
// library, so looser rules here would widen what that scan accepts.
Read<VaultCatalog> parse_vault_catalog(std::string_view text) {
  if (!common::is_valid_utf8(text)) return std::unexpected("not UTF-8");
  auto j = BC_TRY(strict_json::parse(text, vaults_map));
  if (!j.is_object()) return std::unexpected("not an object");
  VaultCatalog c;
  BC_TRY(strict_json::read_u32(j, "version", c.version));
  BC_TRY(strict_json::read_text(j, "volume_serial", c.volume_serial));
  auto vaults = BC_TRY(read_vaults(j));
  c.vaults = std::move(vaults);
  return c;
}

namespace {

// The keys must stay the same as those in read_record, or saved records would not read back.
Json record_json(const VaultRecord& r) {
  Json o = Json::object();
  o["root"] = r.root;
  o["volumeSerial"] = r.volumeSerial;
  o["originalPath"] = r.originalPath;
  o["name"] = r.name;
  o["createdAt"] = r.createdAt;
  if (r.imported) o["imported"] = true;
  return o;
}

Json vaults_json(const std::map<std::string, VaultRecord>& vaults) {
  Json o = Json::object();
  for (auto& [id, r] : vaults) o[id] = record_json(r);
  return o;
}

// How a failed save of either catalog reads: one text up to the rename, another for the rename.
inline constexpr platform::AtomicWriteTexts kLibraryCatalogWriteTexts{
    .create = "写保管库索引失败: {1}",
    .write = "写保管库索引失败: {1}",
    .flush = "写保管库索引失败: {1}",
    .replace = "保存保管库索引失败: {1}",
};
inline constexpr platform::AtomicWriteTexts kVaultCatalogWriteTexts{
    .create = "写盘上目录失败: {1}",
    .write = "写盘上目录失败: {1}",
    .flush = "写盘上目录失败: {1}",
    .replace = "保存盘上目录失败: {1}",
};

// A function-local static is built on first use, so the mutex is ready even for a caller that runs
// during static initialisation.
std::mutex& catalog_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// An unset variable and an empty one differ: the first leads to the temporary folder, the second
// to the bare folder name, a path relative to the current directory.
std::string vault_data_dir() {
  auto local = platform::get_env_text("LOCALAPPDATA");
  if (!local) return platform::join(platform::temp_dir(), kAppFolder);
  if (local->empty()) return std::string(kAppFolder);
  return platform::join(*local, kAppFolder);
}

std::string library_catalog_path() {
  return platform::join(vault_data_dir(), kLibraryCatalogFileName);
}

std::string default_library_dir() {
  return platform::join(vault_data_dir(), "vaults");
}

// The caller cannot tell a missing file from a damaged one, as both give version 0 and no vaults.
LibraryCatalog load_library_catalog() {
  std::string path = library_catalog_path();
  auto text = platform::read_file(path);
  if (!text) return {};
  auto c = parse_library_catalog(*text);
  return c ? std::move(*c) : LibraryCatalog{};
}

VaultCatalog load_vault_catalog(std::string_view root) {
  auto text = platform::read_file(platform::join(root, kVaultCatalogFileName));
  if (!text) return {};
  auto c = parse_vault_catalog(*text);
  return c ? std::move(*c) : VaultCatalog{};
}

std::string library_catalog_text(const LibraryCatalog& c) {
  Json o = Json::object();
  o["version"] = c.version;
  o["default_root"] = c.default_root;
  // Created before the loop so that a catalog without roots still writes an empty list.
  o["roots"] = Json::array();
  for (auto& r : c.roots) o["roots"].push_back(r);
  o["vaults"] = vaults_json(c.vaults);
  return strict_json::pretty(o);
}

std::string vault_catalog_text(const VaultCatalog& c) {
  Json o = Json::object();
  o["version"] = c.version;
  o["volume_serial"] = c.volume_serial;
  o["vaults"] = vaults_json(c.vaults);
  return strict_json::pretty(o);
}

std::string library_locator_text(const LibraryLocator& l) {
  Json o = Json::object();
  o["path"] = l.path;
  o["version"] = l.version;
  o["volumeSerial"] = l.volumeSerial;
  return strict_json::pretty(o);
}

std::expected<void, std::string> save_library_catalog(const LibraryCatalog& catalog) {
  std::string dir = vault_data_dir();
  // The folder must exist before the write, and on a first run nothing else here has made it.
  if (auto d = platform::create_dir_all(dir); !d)
    return std::unexpected(fmt::format("创建应用数据目录失败: {}", d.error().display()));
  std::string target = library_catalog_path();
  // A damaged file was loaded as an empty catalog, so the write below would replace its records.
  // The same parser that the load uses decides what counts as unreadable.
  set_aside_unreadable(target,
                       [](std::string_view t) { return parse_library_catalog(t).has_value(); });
  return platform::write_file_atomic(target, library_catalog_text(catalog),
                                     kLibraryCatalogWriteTexts);
}

std::expected<void, std::string> save_vault_catalog(std::string_view root,
                                                    const VaultCatalog& catalog) {
  std::string target = platform::join(root, kVaultCatalogFileName);
  // The test must be the parser of this file's own format, the one load_vault_catalog uses.
  set_aside_unreadable(target,
                       [](std::string_view t) { return parse_vault_catalog(t).has_value(); });
  return platform::write_file_atomic(target, vault_catalog_text(catalog), kVaultCatalogWriteTexts);
}

namespace {

// `serial` stays empty when the file has none or it is not text; locator_target then takes the
// path only as written.
struct LocatorFields {
  std::string path;
  std::string serial;
};

// "path" must be a non-empty text; a repeated key is tolerated, the later value winning.
[[nodiscard]] std::optional<LocatorFields> read_locator(std::string_view locator_file) {
  auto text = platform::read_file(locator_file);
  if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
  auto j = strict_json::parse(*text, [](const auto&) { return true; });
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find("path");
  if (it == j->end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::nullopt;
  LocatorFields f{it->get<std::string>(), {}};
  // A serial of the wrong type does not spoil the locator, since the path can still be used
  // without it.
  if (auto s = j->find("volumeSerial"); s != j->end() && s->is_string())
    f.serial = s->get<std::string>();
  return f;
}

}  // namespace

std::optional<std::string> read_locator_path(std::string_view locator_file) {
  auto f = read_locator(locator_file);
  if (!f) return std::nullopt;
  return f->path;
}

// The first spelling stays: after "D:\Vaults", "d:\vaults" adds nothing. "D:/Vaults" is added, as
// separators are compared as plain characters here; library_roots later merges the two through
// same_path.
void add_library_root(std::vector<std::string>& roots, std::string_view root) {
  for (auto& r : roots)
    if (common::ascii_iequals(r, root)) return;
  roots.emplace_back(root);
}

// The mutex orders the threads of this process; the lock path, derived from the catalog's own
// path, does the same between processes.
RecordsLock catalog_write_lock() {
  return RecordsLock(catalog_mutex(), record_lock_path(library_catalog_path()));
}

void hold_vault_catalog(RecordsLock& lock, std::string_view root) {
  lock.also(record_lock_path(platform::join(root, kVaultCatalogFileName)));
}

std::expected<void, std::string> register_vault_in_library(
    std::string_view root, std::string_view vault_id, std::string_view name,
    std::string_view folder_path, std::string_view volume_serial, bool imported) {
  // The values follow the field order of VaultRecord, where the folder path comes before the name,
  // unlike the parameters. `imported` keeps its default of false.
  VaultRecord rec{std::string(root), std::string(volume_serial), std::string(folder_path),
                  std::string(name), platform::unix_now_secs()};
  // Two copies, because the mark belongs only in the user's catalog; `rec` goes to the library's
  // own file without it.
  VaultRecord listed = rec;
  listed.imported = imported;
  // Taken before the load, so that no other writer's save can fall between this load and the save
  // below.
  auto lock = catalog_write_lock();
  LibraryCatalog catalog = load_library_catalog();
  catalog.version = 1;
  // Registering an id again replaces the whole record, creation time included, and with `imported`
  // false it clears an earlier mark.
  catalog.vaults[std::string(vault_id)] = listed;
  add_library_root(catalog.roots, root);
  if (auto s = save_library_catalog(catalog); !s) return s;
  // The default library has no catalog of its own, so the work ends here.
  if (same_path(root, default_library_dir())) return {};
  // Must come before the load, for the same reason as the first lock, which is still held.
  hold_vault_catalog(lock, root);
  VaultCatalog own = load_vault_catalog(root);
  // A missing catalog loads as version 0, and list_drive_root_libraries accepts only 1 or later.
  own.version = 1;
  own.volume_serial = std::string(volume_serial);
  own.vaults[std::string(vault_id)] = rec;
  // Best effort: the library catalog already has it.
  std::ignore = save_vault_catalog(root, own);
  return {};
}

std::expected<void, std::string> unregister_vault(std::string_view vault_id) {
  std::string id(vault_id);
  auto lock = catalog_write_lock();
  LibraryCatalog catalog = load_library_catalog();
  if (catalog.vaults.erase(id) == 0) return {};
  // Saved before any drive catalog is touched: if this fails, the function returns and those still
  // list the vault.
  BC_TRY(save_library_catalog(catalog));
  std::string default_lib = default_library_dir();
  // Erasing a record leaves `roots` alone, so a library listed there is still visited although the
  // vault's record no longer names it.
  for (const std::string& root : list_library_roots()) {
    if (same_path(root, default_lib)) continue;
    // Scoped to one pass of the loop and taken before the load, so each library's load, change and
    // save happen under its lock.
    platform::HeldLock held =
        hold_record_file(record_lock_path(platform::join(root, kVaultCatalogFileName)));
    VaultCatalog own = load_vault_catalog(root);
    // A catalog that does not list the vault is not rewritten.
    if (own.vaults.erase(id) == 0) continue;
    // Best effort, as when registering: the library catalog no longer lists the vault, and a
    // drive library that cannot be written (a read-only or full drive) keeps a stale record.
    std::ignore = save_vault_catalog(root, own);
  }
  return {};
}

std::vector<std::string> list_fixed_drives() {
  std::vector<std::string> out;
  uint32_t mask = platform::logical_drive_mask();
  for (int bit = 0; bit < 26; ++bit) {
    // Bit 0 stands for A, so bit 2 gives "C:\". Network and removable drives fail the type test
    // below.
    if (!(mask & (1u << bit))) continue;
    std::string root = fmt::format("{}:\\", char('A' + bit));
    if (platform::drive_type(root) == platform::DriveType::Fixed) out.push_back(root);
  }
  return out;
}

namespace {

// A locator's target. Its path is taken as written; when that folder is gone but the locator
// was written for this very volume (its serial matches the drive it now sits on) and names a
// folder on a lettered drive, the drive letter changed: the same folder on this drive is meant.
// A target must be an absolute folder holding a library catalog, so a locator planted on a
// shared drive cannot point the library walks (staging clean-up, journal repair) at any folder.
[[nodiscard]] std::optional<std::string> locator_target(const std::string& drive) {
  auto loc = read_locator(platform::join(drive, kLocatorFileName));
  // Judged by its text before anything looks it up: a share is reached (its server contacted)
  // by the first look.
  if (!loc || !platform::is_absolute(loc->path) ||
      platform::path_form(loc->path) != platform::PathForm::Local)
    return std::nullopt;
  std::string target = loc->path;
  if (!platform::is_directory(target)) {
    auto old_drive = drive_root(target);
    // The old path must start like "E:\" so that its first three characters can be swapped, and
    // the drive must differ, since otherwise the folder is simply gone. The serial comes last, so
    // the volume is queried only when the text fits.
    if (loc->serial.empty() || !old_drive || *old_drive == drive || target.size() < 3 ||
        !platform::is_separator(target[2]) || loc->serial != volume_info(drive).serial)
      return std::nullopt;
    // With a locator now on "F:\", "E:\Data\Lib" keeps "Data\Lib" and becomes "F:\Data\Lib".
    target = drive + target.substr(3);
  }
  // Applies to the path as written and to the moved one alike.
  if (!platform::is_file(platform::join(target, kVaultCatalogFileName))) return std::nullopt;
  return target;
}

std::vector<std::string> library_roots(bool scan_drives) {
  std::vector<std::string> out;
  // Skips empty paths, folders that do not exist and roots already listed. The first spelling
  // offered stays, so the order of the calls below decides both the order and the spelling of the
  // result.
  auto offer = [&out](const std::string& path) {
    if (path.empty() || !platform::is_directory(path)) return;
    for (auto& p : out)
      if (same_path(p, path)) return;
    out.push_back(path);
  };
  offer(default_library_dir());
  LibraryCatalog catalog = load_library_catalog();
  for (auto& r : catalog.roots) offer(r);
  // Covers a record whose root is missing from the `roots` list.
  for (auto& [id, rec] : catalog.vaults) offer(rec.root);
  if (!scan_drives) return out;
  for (const std::string& drive : list_fixed_drives()) {
    // The drive text already ends in a separator, so plain joining gives "D:\BrindlecoveVaults".
    offer(drive + std::string(kDriveLibraryName));
    if (auto target = locator_target(drive)) offer(*target);
  }
  return out;
}

}  // namespace

std::vector<std::string> list_library_roots() {
  return library_roots(true);
}

std::vector<std::string> list_registered_library_roots() {
  return library_roots(false);
}

// Each root is canonicalised before the comparison, and one that cannot be is skipped. The
// argument must already be canonical, as it is compared as given.
bool inside_registered_library(std::string_view canonical) {
  for (const std::string& root : list_registered_library_roots())
    if (auto c = platform::canonicalize(root); c && platform::path_starts_with(canonical, *c))
      return true;
  return false;
}

// Duplicates are kept, unlike in library_roots: two drives whose locators name the same folder
// yield it twice.
std::vector<std::string> list_located_library_roots() {
  std::vector<std::string> out;
  for (const std::string& drive : list_fixed_drives())
    if (auto target = locator_target(drive); target && platform::is_directory(*target))
      out.push_back(*target);
  return out;
}

// Looks one level deep and leaves out links. A drive that cannot be listed, or a folder whose
// catalog is missing or does not parse, is passed over without an error.
std::vector<std::string> list_drive_root_libraries() {
  std::vector<std::string> out;
  for (const std::string& drive : list_fixed_drives()) {
    auto list = platform::list_dir(drive);
    if (!list) continue;
    for (const auto& e : *list) {
      if (!e.info.is_dir() || e.info.is_link()) continue;
      std::string folder = platform::join(drive, e.name);
      auto text = platform::read_file(platform::join(folder, kVaultCatalogFileName));
      if (!text) continue;
      auto catalog = parse_vault_catalog(*text);
      if (catalog && catalog->version >= 1) out.push_back(folder);
    }
  }
  return out;
}

namespace {

// `parts` are views into the text that was split, so that text must outlive this value. `root`
// tells "C:\a" from "C:a", which share a prefix and parts.
struct Components {
  std::string prefix;
  bool root = false;
  std::vector<std::string_view> parts;
};

// Splits a path for comparison without touching the disk. "c:/Lib/./a/" gives prefix "C:", root
// set and the parts "Lib" and "a", the same as "C:\Lib\a".
Components components(std::string_view p) {
  Components c;
  auto sep = [](char ch) { return ch == '\\' || ch == '/'; };
  size_t i = 0;
  // Takes the next component (up to a separator) into the prefix.
  auto take = [&]() {
    size_t s = i;
    while (i < p.size() && !sep(p[i])) ++i;
    c.prefix.append(p.substr(s, i - s));
    if (i < p.size()) ++i;
    // Added even when the text ends here, so "\\srv\share" and "\\srv\share\" get the same prefix.
    c.prefix.push_back('\\');
  };
  if (p.size() >= 4 && sep(p[0]) && sep(p[1]) && (p[2] == '?' || p[2] == '.') && sep(p[3])) {
    c.prefix = std::string("\\\\") + p[2] + "\\";
    i = 4;
    // Only the drive letter is folded to upper case: "\\?\c:\Lib" has the prefix "\\?\C:", which
    // stays different from a plain "C:".
    if (p[2] == '?' && p.size() >= i + 2 && common::is_ascii_letter(p[i]) && p[i + 1] == ':') {
      c.prefix += common::ascii_upper(p[i]);
      c.prefix += ':';
      i += 2;
    } else if (p[2] == '?' && p.substr(i, 3) == "UNC" && (p.size() == i + 3 || sep(p[i + 3]))) {
      c.prefix += "UNC\\";
      // Skips "UNC" and its separator, or just the three letters when the text ends there; the
      // server and share follow.
      i += std::min<size_t>(4, p.size() - i);
      take();
      take();
      c.root = true;
    } else {
      take();
      c.root = true;
    }
  } else if (p.size() >= 2 && sep(p[0]) && sep(p[1])) {
    c.prefix = "\\\\";
    i = 2;
    take();
    take();
    c.root = true;
  } else if (p.size() >= 2 && common::is_ascii_letter(p[0]) && p[1] == ':') {
    c.prefix = std::string(1, common::ascii_upper(p[0])) + ":";
    i = 2;
  }
  // Covers drive paths and paths without a prefix; the network forms have set the flag already.
  if (!c.root && i < p.size() && sep(p[i])) c.root = true;
  size_t first = i;
  while (i < p.size()) {
    size_t s = i;
    while (i < p.size() && !sep(p[i])) ++i;
    std::string_view part = p.substr(s, i - s);
    // Empty parts come from repeated or trailing separators. A "." is dropped except at the start
    // of a path without a root, so ".\a" and "a" stay different.
    if (!part.empty() && !(part == "." && (c.root || s != first))) c.parts.push_back(part);
    if (i < p.size()) ++i;
  }
  return c;
}

}  // namespace

// Two names for one folder, such as a link and its target, count as different paths.
bool same_path(std::string_view a, std::string_view b) {
  Components x = components(a), y = components(b);
  return x.prefix == y.prefix && x.root == y.root && x.parts == y.parts;
}

// Hexadecimal digits leave no room for a separator, a dot or a drive colon, so a joined id stays a
// direct child of the root: "7f3a" passes, "..\a" does not.
bool is_safe_vault_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && common::is_hex_text(id);
}

// The check comes before the join, so a refused id never becomes part of a path.
std::optional<std::string> vault_container_dir(std::string_view root, std::string_view vault_id) {
  if (!is_safe_vault_id(vault_id)) return std::nullopt;
  return platform::join(root, vault_id);
}

}  // namespace vault_store
