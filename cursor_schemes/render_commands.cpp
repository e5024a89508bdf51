/*
 * Registers the commands that render a cursor scheme, check one role's pictures and store a
 * ready-made cursor file, each reading its named arguments and turning the outcome of one
 * cursor_render function into JSON or an error.
 */
#include "cursor_schemes/render_commands.h"

#include "common/try.h"
#include "cursor_schemes/cursor_render.h"

namespace cursor_schemes {

void bind_render_commands(core::CommandTable& table) {
  table.add_sync("render_cursor", [](const core::Args& args) -> core::CommandResult {
    BC_ARG(req, args.record<CursorBuildRequest>("req", read_cursor_build_request));
    auto result = BC_TRY(render_cursor(req));
    return cursor_render_result_json(result);
  });
  // Frames are checked as they are put in their slot; decoding takes a while, off the window's
  // thread.
  table.add_long("check_cursor_frames", [](const core::Args& args) -> core::CommandResult {
    BC_ARG(frames, args.text_list("frames"));
    BC_ARG(rotated, args.opt_flag("rotated"));
    // The job owns the moved list and a copy of the flag, so it does not depend on how long args
    // lives.
    return core::run_blocking([frames = std::move(frames), rotated]() -> core::CommandResult {
      // An omitted "rotated" counts as not turned.
      BC_TRY(check_cursor_frames(frames, rotated.value_or(false)));
      return nlohmann::json(nullptr);
    });
  });
  table.add_sync("save_cursor_file", [](const core::Args& args) -> core::CommandResult {
    BC_ARG(data, args.text("data"));
    BC_ARG(filename, args.text("filename"));
    BC_ARG(subdir, args.text("subdir"));
    auto path = BC_TRY(save_cursor_file(data, filename, subdir));
    return nlohmann::json(path);
  });
}

}  // namespace cursor_schemes
