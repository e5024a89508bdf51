// Recovery codes as a user types them: the canonical form is stable, and every code the program
// makes from 16 bytes is accepted as it is displayed.
#include <array>

#include "fuzz/fuzz_check.h"
#include "vault_engine/vault_keys.h"
#include "vault_management/unlock_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view typed = fuzz::text(data, size);
  if (auto code = vault_management::canonical_recovery_code(typed)) {
    auto again = vault_management::canonical_recovery_code(*code);
    FUZZ_CHECK(again && *again == *code);
  }
  if (size >= 16) {
    std::array<uint8_t, 16> b{};
    std::copy(data, data + 16, b.begin());
    const std::string shown = vault_engine::recovery_code_from_bytes(b);
    auto code = vault_management::canonical_recovery_code(shown);
    FUZZ_CHECK(code.has_value());
    FUZZ_CHECK(*code == vault_engine::strip_dashes(shown));
  }
  return 0;
}
