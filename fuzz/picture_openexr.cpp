// The OpenEXR reader: whatever decodes has the samples its size and bands promise.
#include "folder_icons/raster_formats.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A small limit keeps each run quick; the real one is 512 MiB.
  auto r = folder_icons::decode_openexr(std::span<const uint8_t>(data, size), 4u << 20);
  if (!r) {
    FUZZ_CHECK(!r.error().empty());
    return 0;
  }
  const size_t sample = r->type == folder_icons::SampleType::U8 ? 1 : r->type == folder_icons::SampleType::U16 ? 2 : 4;
  FUZZ_CHECK(r->width > 0 && r->height > 0 && r->bands >= 1 && r->bands <= 4);
  FUZZ_CHECK(r->samples.size() == size_t{r->width} * r->height * r->bands * sample);
  return 0;
}
