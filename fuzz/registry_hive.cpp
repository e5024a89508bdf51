// Registry hive files as found on disk: every key and value reads without fault, and a value set
// in whatever hive was there reads back as set.
#include <fstream>

#include "fuzz/fuzz_check.h"
#include "fuzz/machine.h"
#include "platform/registry.h"

namespace {

// Reads one key's values, then goes down into its subkeys. The depth guard lets keys at depths 0
// to 8 through, and the budget is one counter shared by reference over the whole tree, so a very
// wide hive stops too.
void walk(const std::string& key, int depth, int& budget) {
  if (depth > 8 || --budget < 0) return;
  if (auto names = platform::reg_value_names(platform::Hive::CurrentUser, key))
    for (const auto& n : *names) (void)platform::reg_get(platform::Hive::CurrentUser, key, n);
  if (auto subs = platform::reg_subkeys(platform::Hive::CurrentUser, key))
    for (const auto& s : *subs) walk(key.empty() ? s : key + "\\" + s, depth + 1, budget);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::machine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzz::machine().root() / "registry" / "HKCU.json";
  std::filesystem::create_directories(file.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // walk opens the hive.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  int budget = 200;
  walk("", 0, budget);
  (void)platform::reg_key_exists(platform::Hive::CurrentUser, "Control Panel\\Cursors");
  const auto value = platform::RegValue::multi_sz({"a", "", "中文"});
  // A refused write ends the check quietly; after an accepted one the list must come back whole,
  // its empty middle string included.
  if (platform::reg_set(platform::Hive::CurrentUser, "Software\\Fuzz", "V", value)) {
    auto back = platform::reg_get(platform::Hive::CurrentUser, "Software\\Fuzz", "V");
    FUZZ_CHECK(back && *back == value);
  }
  return 0;
}
