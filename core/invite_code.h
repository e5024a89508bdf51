#pragma once
// The install invite code: "invite.dat" beside the program file, offered on the sign-in form.
#include <optional>
#include <string>
#include <string_view>

namespace core {

// The code in "invite.dat" in the folder of `program_path`: trimmed of white space, upper-cased,
// exactly 8 characters of A-Z without I and O, and 2-9. Nothing on any failure.
[[nodiscard]] std::optional<std::string> read_install_invite_code(std::string_view program_path);
// Same for the running program file.
[[nodiscard]] std::optional<std::string> get_install_invite_code();

}  // namespace core
