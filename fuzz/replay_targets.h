#pragma once
// The fuzz targets linked into the replay program, each under its own name.
#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzz {

struct ReplayTarget {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
  int (*init)(int* argc, char*** argv);  // null when the target has no initialiser
};

std::span<const ReplayTarget> replay_targets();

}  // namespace fuzz
