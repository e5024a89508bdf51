// Lock files: the shell information read back from a lock file's bytes; what reads is rebuilt
// into a lock file that reads to the same information.
#include "fuzz/fuzz_check.h"
#include "vault_engine/lock_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto info = vault_engine::parse_shell_info(std::span<const uint8_t>(data, size));
  if (!info) return 0;
  const std::string json = vault_engine::compact_json(*info);
  auto rebuilt = vault_engine::build_shell_file(std::nullopt, json, false);
  auto again = vault_engine::parse_shell_info(rebuilt);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(vault_engine::compact_json(*again) == json);
  return 0;
}
