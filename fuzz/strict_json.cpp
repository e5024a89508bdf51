// The strict JSON reader of the vault's own files: whatever it accepts, its pretty text reads
// back to the same value.
#include "vault_store/strict_json.h"

#include <tuple>

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace sj = vault_store::strict_json;
  const std::string_view in = fuzz::text(data, size);
  // A few maps where a key may repeat, as the catalog files have.
  auto repeatable = [](const std::vector<std::string>& path) {
    return path.size() == 1 && path[0] == "vaults";
  };
  auto j = sj::parse(in, repeatable);
  if (!j) return 0;
  auto again = sj::parse(sj::pretty(*j), repeatable);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *j);
  std::string s;
  bool f = false;
  uint32_t u = 0;
  uint64_t u64 = 0;
  int64_t i64 = 0;
  if (j->is_object()) {
    // Only that the readers survive any value matters here, not what they answer.
    std::ignore = sj::read_text(*j, "a", s);
    std::ignore = sj::read_flag(*j, "b", f);
    std::ignore = sj::read_u32(*j, "c", u);
    std::ignore = sj::read_u64(*j, "c", u64);
    std::ignore = sj::read_i64(*j, "c", i64);
  }
  return 0;
}
