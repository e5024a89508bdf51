/*
 * Registers four synchronous commands, each passing its call to one scheme function and wrapping
 * the result with answer.
 */
#include "cursor_schemes/apply_commands.h"

#include "cursor_schemes/apply_scheme.h"
#include "cursor_schemes/default_cursors.h"

namespace cursor_schemes {

using core::Args;
using core::CommandResult;

using core::answer;

void bind_apply_commands(core::CommandTable& table) {
  table.add_sync("apply_cursor_scheme", [](const Args& args) -> CommandResult {
    // The reader also judges the form of every path, so apply_cursor_scheme is reached only with a
    // scheme whose files were all admitted.
    BC_ARG(scheme, args.record<CursorScheme>("scheme", read_cursor_scheme));
    return answer(apply_cursor_scheme(scheme));
  });
  table.add_sync("restore_default_cursors",
                 [](const Args&) -> CommandResult { return answer(restore_default_cursors()); });
  table.add_sync("get_cursor_status",
                 [](const Args&) -> CommandResult { return answer(get_cursor_status()); });
  table.add_sync("recover_cursor_schemes",
                 [](const Args&) -> CommandResult { return answer(recover_cursor_schemes()); });
}

}  // namespace cursor_schemes
