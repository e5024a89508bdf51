#pragma once
// Shared by the picture-format targets: whatever decodes has the samples its size and bands
// promise, and whatever is refused says why.
#include "fuzz/fuzz_check.h"
#include "icon_images/raster_formats.h"

namespace fuzz {

// A small limit keeps each run quick; the real one is 512 MiB.
inline constexpr uint64_t kRasterLimit = 16u << 20;

inline int check_raster(const icon_images::RasterResult& r) {
  if (!r) {
    FUZZ_CHECK(!r.error().empty());
    return 0;
  }
  const size_t sample = r->type == icon_images::SampleType::U8    ? 1
                        : r->type == icon_images::SampleType::U16 ? 2
                                                                  : 4;
  FUZZ_CHECK(r->width > 0 && r->height > 0 && r->bands >= 1 && r->bands <= 4);
  FUZZ_CHECK(r->samples.size() == size_t{r->width} * r->height * r->bands * sample);
  return 0;
}

}  // namespace fuzz
