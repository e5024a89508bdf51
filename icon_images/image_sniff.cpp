/*
 * Tests the leading bytes against fixed signatures and searches the head for SVG markers, the
 * first match deciding the MIME type and application/octet-stream standing for no match.
 */
#include "icon_images/image_sniff.h"

#include <algorithm>
#include <cstring>

namespace icon_images {

namespace {

bool starts_with(std::span<const uint8_t> b, std::initializer_list<uint8_t> magic, size_t at = 0) {
  // Keeps the compare inside the span: four bytes at offset 8 need a size of 12.
  if (b.size() < at + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), b.begin() + static_cast<ptrdiff_t>(at));
}

bool contains(std::span<const uint8_t> hay, std::string_view needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                        [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
  return it != hay.end();
}

}  // namespace

std::string_view sniff_image_mime(std::span<const uint8_t> b) {
  // Holds for the shorter signatures too, so a lone "BM" stays unknown.
  if (b.size() < 4) return "application/octet-stream";
  if (starts_with(b, {0x00, 0x00, 0x01, 0x00})) return "image/x-icon";
  if (starts_with(b, {0x89, 0x50, 0x4E, 0x47})) return "image/png";
  if (starts_with(b, {0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts_with(b, {'B', 'M'})) return "image/bmp";
  if (starts_with(b, {'G', 'I', 'F', '8'})) return "image/gif";
  // Other formats share the RIFF container; the tag at offset 8, past the four-byte length,
  // singles out WebP.
  if (b.size() >= 12 && starts_with(b, {'R', 'I', 'F', 'F'}) &&
      starts_with(b, {'W', 'E', 'B', 'P'}, 8))
    return "image/webp";
  // The markers are ASCII, and a lossy UTF-8 decode never alters ASCII bytes, so searching the
  // raw bytes finds exactly what searching the decoded text would.
  if (b.size() >= 5) {
    // first() must not exceed the span, so a 50-byte input is searched whole.
    auto head = b.first(std::min<size_t>(b.size(), 200));
    if (contains(head, "<svg") || contains(head, "<?xml")) return "image/svg+xml";
  }
  if (starts_with(b, {'i', 'c', 'n', 's'})) return "image/icns";
  return "application/octet-stream";
}

}  // namespace icon_images
