#include "cursor_schemes/apply_commands.h"

#include "cursor_schemes/apply_scheme.h"
#include "cursor_schemes/default_cursors.h"

namespace cursor_schemes {

using core::Args;
using core::CommandResult;

namespace {

template <class T>
[[nodiscard]] CommandResult to_result(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return nlohmann::ordered_json(std::move(*r));  // keeps the order the answer was built in
}

}  // namespace

void bind_apply_commands(core::CommandTable& table) {
  table.add_sync("apply_cursor_scheme", [](const Args& args) -> CommandResult {
    BC_ARG(scheme, args.record<CursorScheme>("scheme", read_cursor_scheme));
    return to_result(apply_cursor_scheme(scheme));
  });
  table.add_sync("restore_default_cursors",
                 [](const Args&) -> CommandResult { return to_result(restore_default_cursors()); });
  table.add_sync("get_cursor_status",
                 [](const Args&) -> CommandResult { return to_result(get_cursor_status()); });
  table.add_sync("recover_cursor_schemes",
                 [](const Args&) -> CommandResult { return to_result(recover_cursor_schemes()); });
}

}  // namespace cursor_schemes
