#pragma once
// The seal that tells a journal this user's program wrote from one anybody put into a library:
// an HMAC-SHA-256 of the journal's text under a random key of the user's, kept DPAPI-protected in
// the user's data folder. A library on a data drive may be writable by other accounts; the data
// folder and the DPAPI key are not.
#include <expected>
#include <string>
#include <string_view>

#include "vault_engine/container_records.h"

namespace vault_engine {

// The seal of a journal's text (journal_to_json), as lower-case hex; the key is made on first use.
// A key that no longer opens for this user (its protection changed, the file damaged) is replaced
// by a new one: the key guards the repair, never the user's own jobs. Journals sealed by the old
// key are then reported and obeyed in nothing. Fails when no key can be made.
[[nodiscard]] std::expected<std::string, std::string> journal_seal(std::string_view journal_text);

struct JournalFile {
  Journal journal;
  // Written by this user's program: the file carries the seal of its own text under the user's
  // key. Journals of earlier versions carry none.
  bool sealed = false;
};

// A journal file's bytes, read as read_journal does, and its seal checked. Never makes a key.
[[nodiscard]] std::expected<JournalFile, std::string> read_journal_file(std::string_view bytes);

// A sealed journal only says that this user's program wrote it, not when: one kept and written
// back later carries a valid seal too. So each lock and unlock is a job with a random nonce in
// its journals (Journal::job), kept in the user's data folder while the job runs; the repair
// obeys only a journal whose nonce is the one kept for its vault.
[[nodiscard]] std::expected<std::string, std::string> begin_journal_job(std::string_view vault_id);
// The job of the journal is the one kept for its vault.
[[nodiscard]] bool journal_job_current(const Journal& j);
// The job ended (finished, withdrawn or settled by the repair): none of its journals is obeyed
// any more. Only the job the journal names is cleared, never a later one. Best effort.
void end_journal_job(const Journal& j);

}  // namespace vault_engine
