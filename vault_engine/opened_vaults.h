#pragma once
// The records follow the disk: what an unlock that restored its folder could not finish (the
// container and journal it could not remove, its library renamed or moved meanwhile or a file in
// it held; the records it could not save, the system drive full), and the records a re-lock could
// not save. Finished by the start-up repair.
#include <string>
#include <vector>

namespace vault_engine {

// For each vault of the user's profiles whose folder stands again with no lock file beside it:
// the container that a finished unlock could not remove (the profile says "open" and the catalog
// still records the container for that folder; its journal, when it has one, still says
// "unpacking" for it) is removed; a profile that still says "locked" is set to "open" and the
// catalog forgets the vault when no container of the vault is in `roots` or in the libraries the
// records kept, or when the one in a kept library has no journal left (an unlock stopped after
// retiring it; the container is kept and named). Every library the records kept must stand, as the
// same library (its volume serial and its own catalog), or nothing of the vault changes. One text
// per vault whose records changed, framed with the vault id; nothing else is touched. Runs before
// the journal repair, which would otherwise take such a journal for an interrupted unlock and put
// the lock back over the folder.
void finish_opened_vaults(const std::vector<std::string>& roots, std::vector<std::string>& out);

// The other way: a profile that says "open" while its folder is gone and a lock file of another
// id stands in its place, whose container (in the profile's library, listed in the user's catalog
// for that folder) carries the profile's key slots and a journal sealed for this user that says
// "locked": a re-lock finished on disk and stopped before it saved its records. The profile is
// replaced by the one that re-lock would have saved. One text per vault. Runs after the journal
// repair, so that a lock it completed is recorded at once.
void record_relocked_vaults(std::vector<std::string>& out);

}  // namespace vault_engine
