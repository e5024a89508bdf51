// Strict Base64: only canonical text decodes, so what decodes encodes back to the same text.
#include "icon_images/base64_strict.h"
#include "common/text.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::text(data, size);
  if (auto decoded = common::base64_decode(in)) {
    FUZZ_CHECK(common::base64_encode(std::span<const uint8_t>(*decoded)) == in);
  }
  if (auto arg = icon_images::decode_data_argument(in)) {
    // Blanks around the text are all that an argument may add.
    const std::string padded =
        " \t" + common::base64_encode(std::span<const uint8_t>(*arg)) + "\r\n";
    auto again = icon_images::decode_data_argument(padded);
    FUZZ_CHECK(again && *again == *arg);
  }
  // Any bytes encode to text that decodes to them.
  const std::string enc = common::base64_encode(std::span<const uint8_t>(data, size));
  auto back = common::base64_decode(enc);
  FUZZ_CHECK(back && back->size() == size && std::equal(back->begin(), back->end(), data));
  return 0;
}
