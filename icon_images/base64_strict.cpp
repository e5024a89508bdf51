/*
 * Converts picture data between bytes and the Base64 text exchanged with the interface, holding no
 * state and leaving the coding to common.
 */
#include "icon_images/base64_strict.h"

#include "common/text.h"

namespace icon_images {

std::expected<std::vector<uint8_t>, std::string> decode_data_argument(std::string_view text) {
  return common::base64_decode(common::trim_white_space(text));
}

std::string data_url(std::string_view mime, std::span<const uint8_t> data) {
  std::string out;
  // Every started group of three bytes takes four characters: 4 bytes give 8.
  out.reserve(5 + mime.size() + 8 + (data.size() + 2) / 3 * 4);
  out += "data:";
  out += mime;
  out += ";base64,";
  common::append_base64(out, data);
  return out;
}

}  // namespace icon_images
