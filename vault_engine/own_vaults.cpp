#include "vault_engine/own_vaults.h"

#include "common/text.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/path_rules.h"
#include "vault_store/library_catalog.h"
#include "vault_store/vault_profiles.h"

namespace vault_engine {

namespace {

// One library folder, whatever separators, "\\?\" prefix or letter case each text has.
[[nodiscard]] bool same_root(std::string_view a, std::string_view b) {
  return platform::path_equals(platform::normalize(platform::strip_verbatim(a)),
                               platform::normalize(platform::strip_verbatim(b)));
}

}  // namespace

OwnVaults OwnVaults::load_catalog() {
  OwnVaults own;
  for (const auto& [id, rec] : vault_store::load_library_catalog().vaults)
    if (!rec.imported) own.places_.push_back({common::ascii_lower(id), rec.root, rec.originalPath});
  return own;
}

OwnVaults OwnVaults::load() {
  OwnVaults own = load_catalog();
  // Read as stored, so that no recovery code is opened for this. An opened vault's container is
  // gone: a journal under its id was not left by this user.
  if (auto text = platform::read_file(vault_store::vault_profiles_path()))
    if (auto profiles = vault_store::parse_profiles(*text))
      for (const auto& [id, p] : profiles->vaults)
        if (p.state != "open")
          own.places_.push_back({common::ascii_lower(id), p.root, p.original_path});
  return own;
}

bool OwnVaults::owns(std::string_view container, std::string_view folder) const {
  const std::string id = common::ascii_lower(platform::file_name(container));
  const std::string root = platform::parent(container);
  if (!vault_store::is_safe_vault_id(id) || root.empty()) return false;
  for (const auto& p : places_)
    if (p.id == id && same_root(p.root, root) && same_folder_path(p.folder, folder)) return true;
  return false;
}

namespace {

// Appends a library folder on a drive of this machine unless the list has it: a share is reached
// before it can be judged.
void add_root(std::vector<std::string>& roots, const std::string& root) {
  if (!is_drive_folder_path(root) || !platform::is_directory(root)) return;
  for (const auto& r : roots)
    if (same_root(r, root)) return;
  roots.push_back(root);
}

}  // namespace

std::vector<std::string> OwnVaults::recorded_roots() const {
  // The catalog's libraries in the catalog's order, each judged by its form before it is looked
  // at: a root on a share (kept by an earlier version, or written into the file) is not walked.
  std::vector<std::string> roots;
  add_root(roots, vault_store::default_library_dir());
  const vault_store::LibraryCatalog catalog = vault_store::load_library_catalog();
  for (const auto& root : catalog.roots) add_root(roots, root);
  for (const auto& [id, rec] : catalog.vaults) add_root(roots, rec.root);
  for (const auto& p : places_) add_root(roots, p.root);
  return roots;
}

std::vector<std::string> OwnVaults::repair_roots() const {
  std::vector<std::string> roots = recorded_roots();
  for (const auto& root : vault_store::list_located_library_roots()) add_root(roots, root);
  return roots;
}

std::expected<void, std::string> claim_container(std::string_view container,
                                                 std::string_view folder) {
  if (OwnVaults::load_catalog().owns(container, folder)) return {};
  const std::string root = platform::parent(container);
  return vault_store::register_vault_in_library(root, platform::file_name(container),
                                                common::sanitize_utf8(platform::file_name(folder)),
                                                folder, volume_serial_for(root));
}

}  // namespace vault_engine
