// The farbfeld reader: whatever decodes has the samples its size and bands promise.
#include "fuzz/raster_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::check_raster(
      icon_images::decode_farbfeld(std::span<const uint8_t>(data, size), fuzz::kRasterLimit));
}
