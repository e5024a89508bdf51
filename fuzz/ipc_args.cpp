// IPC call arguments: any JSON object, read by key as the commands read them; the typed readers
// agree with one another.
#include "core/dispatcher.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto j = nlohmann::json::parse(fuzz::text(data, size), nullptr, false);
  if (j.is_discarded()) return 0;
  const core::Args args("fuzz_command", std::move(j), "main");
  for (const char* key : {"a", "path", "sizes", "folderPath", "x"}) {
    auto t = args.text(key);
    auto ot = args.opt_text(key);
    if (t) FUZZ_CHECK(ot && *ot && **ot == *t);
    auto u = args.u32(key);
    auto u64 = args.u64(key);
    if (u) FUZZ_CHECK(u64 && *u64 == *u);
    auto ou = args.opt_u32(key);
    if (u) FUZZ_CHECK(ou && *ou && **ou == *u);
    auto f = args.flag(key);
    auto of = args.opt_flag(key);
    if (f) FUZZ_CHECK(of && *of && **of == *f);
    auto l = args.u32_list(key);
    auto ol = args.opt_u32_list(key);
    if (l) FUZZ_CHECK(ol && *ol && **ol == *l);
    // A path is a text that passed its form judge.
    auto p = args.path(key, core::Shares::Refused);
    if (p) FUZZ_CHECK(t && *t == *p);
    if (!t) FUZZ_CHECK(!p);
    (void)args.path_list(key, core::Shares::HandedOver);
    (void)args.text_list(key);
    (void)args.opt_u64(key);
    if (!t) FUZZ_CHECK(!t.error().empty());
  }
  return 0;
}
