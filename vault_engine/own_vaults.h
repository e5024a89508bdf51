#pragma once
// The vaults this user locked, as the user's own records know them (the library catalog and the
// profiles, both in the user's data folder). A library folder on a drive can be written by other
// accounts of the machine, so a journal or header found there decides nothing by itself: the
// start-up repair acts on a container only when these records list its vault with the same folder
// and the same library. A vault the catalog lists only because a library was imported is not
// the user's until a lock or an unlock with its key claims it.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vault_engine {

class OwnVaults {
 public:
  // Reads the catalog and the profiles once; a walk asks about many containers.
  [[nodiscard]] static OwnVaults load();
  // The library catalog's records alone (no profiles).
  [[nodiscard]] static OwnVaults load_catalog();

  // `container` is a library root joined with a vault id; `folder` the folder its journal or
  // header names. True when a catalog record, or the profile of a vault that is still locked,
  // has that id, that folder and that root, and the folder is on a drive of this machine
  // (`is_drive_folder_path`).
  [[nodiscard]] bool owns(std::string_view container, std::string_view folder) const;

  // The libraries the start-up repair walks: the catalog's, those of the vaults above (a profile
  // still names its library when the catalog was lost), the fixed drives' locator targets and the
  // default library, each once. Every walk over "the libraries the repair walks" takes these.
  [[nodiscard]] std::vector<std::string> repair_roots() const;
  // The same without the locators' targets: only libraries the user's own records name. What is
  // deleted at start with no check of its own (the staging folders) is looked for only there.
  [[nodiscard]] std::vector<std::string> recorded_roots() const;

 private:
  struct Place {
    std::string id;  // lower case
    std::string root;
    std::string folder;
  };
  std::vector<Place> places_;
};

// Records the container (a library root joined with its vault id) of the folder in the user's
// library catalog unless the catalog already lists it so as the user's own. A lock or an unlock
// (which has proven the vault's key) calls it before its journal is written, so that the repair
// after a crash walks its library and finds the vault its own; a profile alone is not enough, as
// the library of a vault found through it is walked only while the profile lasts. The error is
// the catalog's save failure.
[[nodiscard]] std::expected<void, std::string> claim_container(std::string_view container,
                                                               std::string_view folder);

}  // namespace vault_engine
