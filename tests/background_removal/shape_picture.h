#pragma once
// A dark 6x6 square on a white 16x16 picture, on drive D: of a test machine.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "icon_images/image_codec.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"

namespace shape_picture {

inline platform::DriveConfig data_drive() {
  platform::DriveConfig d;
  d.letter = 'D';
  d.label = "Data";
  return d;
}

// A place among the background remover's results, where it writes: the output folders are the
// only places a page may have it write to besides a save dialog's answer.
inline std::string cutouts(std::string_view rel) {
  return platform::join(platform::get_env("USERPROFILE").value_or(""),
                        "Documents\\Brindlecove\\抠图", rel);
}

inline std::string write(const std::string& path) {
  const uint32_t n = 16;
  std::vector<uint8_t> rgba(n * n * 4);
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      const bool shape = x >= 5 && x <= 10 && y >= 5 && y <= 10;
      uint8_t* p = &rgba[(y * n + x) * 4];
      p[0] = p[1] = p[2] = shape ? 30 : 250;
      p[3] = 255;
    }
  auto png = icon_images::encode_png_rgba8(rgba, n, n);
  EXPECT_TRUE(png.has_value());
  EXPECT_TRUE(platform::create_dir_all(platform::parent(path)));
  EXPECT_TRUE(platform::write_file(path, std::span<const uint8_t>(*png)));
  return path;
}

}  // namespace shape_picture
