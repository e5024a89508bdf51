#pragma once
// Storage libraries and their catalogs: "vault_catalog.json" in the vault data folder,
// "catalog.json" in each library root (not the default library) and the locator file
// "BrindlecoveVaults.locator" at a drive's root, which finds a library again after the data
// folder was lost.
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault_store/records_lock.h"

namespace vault_store {

inline constexpr std::string_view kDriveLibraryName = "BrindlecoveVaults";
inline constexpr std::string_view kLocatorFileName = "BrindlecoveVaults.locator";
inline constexpr std::string_view kLibraryCatalogFileName = "vault_catalog.json";
inline constexpr std::string_view kVaultCatalogFileName = "catalog.json";

// One registered vault; the file keys are camelCase like the field names.
struct VaultRecord {
  std::string root;          // the library root holding the container
  std::string volumeSerial;  // volume serial text of the root's drive, may be empty
  std::string originalPath;  // the folder that was locked
  std::string name;          // display name
  int64_t createdAt = 0;     // Unix seconds of the registration
  // Registered by an import of a library found on a drive, which anyone can fill: listed and
  // unlockable, but not the user's own until a lock or an unlock with the vault's key claims it.
  // Written ("imported": true) only in the library catalog, and only when set.
  bool imported = false;

  bool operator==(const VaultRecord&) const = default;
};

// "vault_catalog.json".
struct LibraryCatalog {
  uint32_t version = 0;
  std::string default_root;                   // storage location chosen by the user, or empty
  std::vector<std::string> roots;             // every root used, in the order first added
  std::map<std::string, VaultRecord> vaults;  // by vault id

  bool operator==(const LibraryCatalog&) const = default;
};

// "catalog.json" in a library root.
struct VaultCatalog {
  uint32_t version = 0;
  std::string volume_serial;
  std::map<std::string, VaultRecord> vaults;

  bool operator==(const VaultCatalog&) const = default;
};

// "BrindlecoveVaults.locator"; only "path" is read back.
struct LibraryLocator {
  std::string path;
  uint32_t version = 1;
  std::string volumeSerial;
};

// "com.brindlecove.app" in LOCALAPPDATA (the temporary folder when unset). Not created.
std::string vault_data_dir();
std::string library_catalog_path();
// "vaults" in the vault data folder. Not created.
std::string default_library_dir();

// Never fail: a missing or unreadable file gives the empty catalog (version 0).
[[nodiscard]] LibraryCatalog load_library_catalog();
[[nodiscard]] VaultCatalog load_vault_catalog(std::string_view root);
[[nodiscard]] std::expected<void, std::string> save_library_catalog(const LibraryCatalog& catalog);
// The root must exist; no folder is created.
[[nodiscard]] std::expected<void, std::string> save_vault_catalog(std::string_view root,
                                                                  const VaultCatalog& catalog);

// File texts (pretty JSON, two-space indentation, no final line break).
std::string library_catalog_text(const LibraryCatalog& catalog);
std::string vault_catalog_text(const VaultCatalog& catalog);
// The files' texts read strictly (valid UTF-8, no repeated keys outside the vault maps).
[[nodiscard]] std::expected<LibraryCatalog, std::string> parse_library_catalog(
    std::string_view text);
[[nodiscard]] std::expected<VaultCatalog, std::string> parse_vault_catalog(std::string_view text);
std::string library_locator_text(const LibraryLocator& locator);
// The "path" of a locator file when it is a non-empty text, else none.
[[nodiscard]] std::optional<std::string> read_locator_path(std::string_view locator_file);

// Appends the root unless an entry equals it with ASCII letters compared case-insensitively.
void add_library_root(std::vector<std::string>& roots, std::string_view root);

// Records the vault in "vault_catalog.json" (its failure is the result) and, unless the root is
// the default library, in the root's "catalog.json" (best effort).
// `imported` marks the record in the library catalog as described at `VaultRecord::imported`.
[[nodiscard]] std::expected<void, std::string> register_vault_in_library(
    std::string_view root, std::string_view vault_id, std::string_view name,
    std::string_view folder_path, std::string_view volume_serial, bool imported = false);
// Removes the vault from every catalog that lists it. A failed save of the library catalog is the
// result; the drive libraries' own catalogs are kept up to date as far as their drives allow.
[[nodiscard]] std::expected<void, std::string> unregister_vault(std::string_view vault_id);

// "C:\" … of the fixed drives, in letter order.
std::vector<std::string> list_fixed_drives();
// Existing library folders: the default library, the catalog's roots, the roots of its vault
// records, then per fixed drive its drive library and its locator's target. No duplicates.
std::vector<std::string> list_library_roots();
// The same without the drive scan: only the libraries the user's catalog lists. A drive's
// library folder can be made and filled by any account of the machine, so the walks that change
// files (the start-up repair) take only these; the others come in once the user imports them.
std::vector<std::string> list_registered_library_roots();
// Whether the canonical path lies in one of those libraries (links resolved, names compared as
// Windows compares them): vault records that reach the page only through the commands.
[[nodiscard]] bool inside_registered_library(std::string_view canonical);
// The targets of the fixed drives' locators (see list_library_roots), in drive order.
std::vector<std::string> list_located_library_roots();
// Folders directly in a fixed drive's root that hold a library catalog ("catalog.json" of
// version 1 or later) whatever their name: a library renamed after its locator was written.
std::vector<std::string> list_drive_root_libraries();

// Path equality of library roots: component by component, "\" and "/" alike, repeated
// separators, inner "." and a trailing separator ignored, the drive letter case-insensitive,
// every other component exact.
[[nodiscard]] bool same_path(std::string_view a, std::string_view b);

// A vault id that may name a folder: 1 to 64 ASCII hexadecimal digits (the engine makes 32
// lower-case ones). Ids read from user-editable files are checked with this before a path is
// built from them.
[[nodiscard]] bool is_safe_vault_id(std::string_view id);
// The container folder of the id inside the root, or none for an id that is not safe.
[[nodiscard]] std::optional<std::string> vault_container_dir(std::string_view root,
                                                             std::string_view vault_id);

// Held by this module around each load-change-save of the user's catalog so that two writers, in
// this process or any other, do not lose each other's change (records_lock.h). Other code that
// loads, changes and saves the catalog itself takes it too (not while calling the functions
// above: it is not recursive).
[[nodiscard]] RecordsLock catalog_write_lock();
// The same for a library's own catalog.json, which the programs of every account that uses the
// library write; taken after the user's catalog's, never before it.
void hold_vault_catalog(RecordsLock& lock, std::string_view root);

}  // namespace vault_store
