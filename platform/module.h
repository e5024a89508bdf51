#pragma once
// Loaded modules: which file holds a piece of code (GetModuleHandleExW with FROM_ADDRESS, then
// GetModuleFileNameW), in its Windows form.
#include <optional>
#include <string>

namespace platform {

// The Windows path of the executable or shared library that contains `address`; nothing when
// no loaded module contains it.
std::optional<std::string> module_file_name(const void* address);

}  // namespace platform
