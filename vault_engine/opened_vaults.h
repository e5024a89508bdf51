#pragma once
// What an unlock that restored its folder could not finish: the container and journal it could
// not remove (its library was renamed or moved meanwhile, a file in it was held), the records it
// could not save (the system drive was full). Finished by the start-up repair.
#include <string>
#include <vector>

namespace vault_engine {

// For each vault of the user's profiles whose folder stands again with no lock file beside it:
// the container that a finished unlock could not remove (the profile says "open" and the catalog
// still records the container for that folder; its journal, when it has one, still says
// "unpacking" for it) is removed, and a profile that still says "locked" while no container of
// the vault is in `roots` or in the library where the records kept it (which must be there) is
// set to "open" and the catalog forgets the vault. One text per vault whose records changed, framed with
// the vault id; nothing else is touched. Runs before the journal repair, which would otherwise
// take such a journal for an interrupted unlock and put the lock back over the folder.
void finish_opened_vaults(const std::vector<std::string>& roots, std::vector<std::string>& out);

}  // namespace vault_engine
