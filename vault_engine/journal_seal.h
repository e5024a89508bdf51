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
// Fails when the key can be neither read nor made.
[[nodiscard]] std::expected<std::string, std::string> journal_seal(std::string_view journal_text);

struct JournalFile {
  Journal journal;
  // Written by this user's program: the file carries the seal of its own text under the user's
  // key. Journals of earlier versions carry none.
  bool sealed = false;
};

// A journal file's bytes, read as read_journal does, and its seal checked. Never makes a key.
[[nodiscard]] std::expected<JournalFile, std::string> read_journal_file(std::string_view bytes);

}  // namespace vault_engine
