// The vault's settings, profiles and catalog files: what reads writes back to a text that reads
// to the same values.
#include "fuzz/fuzz_check.h"
#include "vault_store/library_catalog.h"
#include "vault_store/vault_profiles.h"
#include "vault_store/vault_settings.h"

namespace vs = vault_store;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in = fuzz::text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto s = vs::parse_settings(in)) {
        auto again = vs::parse_settings(vs::vault_settings_text(*s));
        FUZZ_CHECK(again && *again == *s);
      }
      break;
    case 1:
      if (auto p = vs::parse_profiles(in)) {
        // Codes in file form are written back as they are, without sealing them again.
        for (auto& [id, profile] : p->vaults) {
          if (!profile.recovery_code.empty()) profile.recovery_code_sealed = profile.recovery_code;
          profile.recovery_code.clear();
        }
        auto text = vs::profiles_text(*p);
        FUZZ_CHECK(text.has_value());
        auto again = vs::parse_profiles(*text);
        FUZZ_CHECK(again.has_value());
        for (auto& [id, profile] : again->vaults) {
          profile.recovery_code_sealed = profile.recovery_code;
          profile.recovery_code.clear();
        }
        FUZZ_CHECK(*again == *p);
      }
      break;
    case 2:
      if (auto c = vs::parse_library_catalog(in)) {
        auto again = vs::parse_library_catalog(vs::library_catalog_text(*c));
        FUZZ_CHECK(again && *again == *c);
      }
      break;
    default:
      if (auto c = vs::parse_vault_catalog(in)) {
        auto again = vs::parse_vault_catalog(vs::vault_catalog_text(*c));
        FUZZ_CHECK(again && *again == *c);
      }
      break;
  }
  return 0;
}
