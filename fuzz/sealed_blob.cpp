// Sealed blobs: every opening form agrees with the others, a failed raw open leaves its output
// wiped, and what opens seals and opens again to the same bytes.
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "vault_engine/sealed_blob.h"

namespace {
const std::vector<uint8_t> kKey(32, 0x5A);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> blob(data, size);
  auto opened = vault_engine::open_with_key(blob, kKey);
  auto plain = vault_engine::decrypt(blob, kKey);
  FUZZ_CHECK(opened.has_value() == plain.has_value());
  vault_engine::Bytes into = {1, 2, 3};
  const bool into_ok = vault_engine::open_into(blob, kKey, into);
  FUZZ_CHECK(into_ok == opened.has_value());
  std::vector<uint8_t> raw(size > 33 ? size - 33 : 1, 0xAA);
  const bool raw_ok = vault_engine::open_to(blob, kKey, raw.data());
  FUZZ_CHECK(raw_ok == opened.has_value());
  if (!opened) {
    FUZZ_CHECK(into.empty());
    // An output of no bytes has nothing to wipe (the one-byte buffer is only somewhere to point).
    if (size > 33)
      FUZZ_CHECK(std::all_of(raw.begin(), raw.end(), [](uint8_t b) { return b == 0; }));
    return 0;
  }
  FUZZ_CHECK(*opened == *plain && *opened == into);
  FUZZ_CHECK(std::equal(opened->begin(), opened->end(), raw.begin()));
  auto resealed = vault_engine::seal_with_key(*opened, kKey);
  FUZZ_CHECK(resealed.has_value() && resealed->size() == size);
  auto again = vault_engine::open_with_key(*resealed, kKey);
  FUZZ_CHECK(again && *again == *opened);
  return 0;
}
