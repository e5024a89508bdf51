// Picture type sniffing from the first bytes: the MIME type and the decoder choice agree.
#include "icon_images/image_sniff.h"
#include "fuzz/fuzz_check.h"
#include "icon_images/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> b(data, size);
  const std::string_view mime = icon_images::sniff_image_mime(b);
  const auto format = icon_images::format_from_content(b);
  using F = icon_images::ImageFormat;
  // The MIME sniffing looks at four bytes of the PNG signature, the decoder choice at all eight.
  if (mime == "image/jpeg") FUZZ_CHECK(format == F::Jpeg);
  if (mime == "image/x-icon") FUZZ_CHECK(format == F::Ico);
  if (mime == "image/webp") FUZZ_CHECK(format == F::WebP);
  if (size < 4) return 0;  // too short for the MIME sniffing to name anything
  if (format == F::Png) FUZZ_CHECK(mime == "image/png");
  if (format == F::Jpeg) FUZZ_CHECK(mime == "image/jpeg");
  if (format == F::Gif) FUZZ_CHECK(mime == "image/gif");
  return 0;
}
