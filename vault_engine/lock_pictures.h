#pragma once
// Built-in PNG pictures of the lock file.
#include <cstddef>
#include <cstdint>

namespace vault_engine::pictures {

extern const uint8_t kFolderPng[];  // 256x256 RGBA
extern const size_t kFolderPng_size;
extern const uint8_t kPadlockPng[];  // 176x225 RGBA
extern const size_t kPadlockPng_size;

}  // namespace vault_engine::pictures
