#pragma once
// Small helpers shared by the vault's settings, profile and catalog files.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vault_store {

// Before a save replaces `path`: when the file there cannot be read as the record it should hold,
// it is copied aside as "<path>.unreadable-<unix seconds>" so that a hand-damaged file is not lost.
void set_aside_unreadable(std::string_view path,
                          const std::function<bool(std::string_view text)>& readable);

// The operating system's text of an error inside a message: "<message> (os error N)".
std::string os_error_text(uint32_t code);

}  // namespace vault_store
