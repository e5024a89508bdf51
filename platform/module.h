#pragma once
// Loaded modules: which file holds a piece of code (GetModuleHandleExW with FROM_ADDRESS, then
// GetModuleFileNameW), in its Windows form; and loading a library at run time (LoadLibraryW,
// GetProcAddress, FreeLibrary).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The Windows path of the executable or shared library that contains `address`; nothing when
// no loaded module contains it.
[[nodiscard]] std::optional<std::string> module_file_name(const void* address);

// A loaded library (HMODULE).
struct Library {
  void* handle = nullptr;
};
// LoadLibraryW. A name with a separator is a Windows path; a bare file name is found by the
// host's loader as it stands. The error is the loader's own text.
[[nodiscard]] std::expected<Library, std::string> load_library(std::string_view name);
// GetProcAddress: nullptr when the library does not export `symbol`.
void* library_symbol(Library library, const char* symbol);
// FreeLibrary.
void free_library(Library library);

}  // namespace platform
