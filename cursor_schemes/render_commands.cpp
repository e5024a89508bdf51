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
  table.add_sync("save_cursor_file", [](const core::Args& args) -> core::CommandResult {
    BC_ARG(data, args.text("data"));
    BC_ARG(filename, args.text("filename"));
    BC_ARG(subdir, args.text("subdir"));
    auto path = BC_TRY(save_cursor_file(data, filename, subdir));
    return nlohmann::json(path);
  });
}

}  // namespace cursor_schemes
