// The container's records ("header.json", "journal.json", the manifest): what reads must write
// back to the same text form and read again to the same record.
#include <tuple>

#include "fuzz/fuzz_check.h"
#include "vault_engine/container_records.h"
#include "vault_engine/record_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in = fuzz::text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto h = vault_engine::read_vault_header(in)) {
        auto again = vault_engine::read_vault_header(vault_engine::header_to_json(*h));
        FUZZ_CHECK(again && *again == *h);
      }
      break;
    case 1:
      if (auto j = vault_engine::read_journal(in)) {
        auto again = vault_engine::read_journal(vault_engine::journal_to_json(*j));
        FUZZ_CHECK(again && *again == *j);
      }
      break;
    case 2:
      if (auto m = vault_engine::read_manifest(in)) {
        auto again = vault_engine::read_manifest(vault_engine::manifest_to_json(*m));
        FUZZ_CHECK(again && *again == *m);
      }
      break;
    default:
      std::ignore = vault_engine::read_json_value(in);  // only that it survives the input
      break;
  }
  return 0;
}
