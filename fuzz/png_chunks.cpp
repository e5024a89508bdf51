// The PNG chunk filter: what it keeps is a stream it keeps unchanged the second time.
#include "fuzz/fuzz_check.h"
#include "icon_images/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto kept = icon_images::keep_critical_png_chunks(std::span<const uint8_t>(data, size));
  if (!kept) return 0;
  FUZZ_CHECK(kept->size() <= size);
  auto again = icon_images::keep_critical_png_chunks(*kept);
  FUZZ_CHECK(again && *again == *kept);
  return 0;
}
