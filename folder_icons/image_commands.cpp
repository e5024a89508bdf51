/*
 * Ties command names to the functions that do the work on icons, pictures, uploads, caches and
 * stickers. A handler stored in the table reads its arguments from Args, calls one worker function
 * and hands back the result, mostly through core::answer. Paths to be read are taken with
 * Shares::HandedOver, paths to be written with Shares::Refused. The dropped photo handler adds to
 * PickedPaths::global(), the same record that copying and previewing consult by default.
 */
#include "folder_icons/image_commands.h"

#include "app_shell/picked_paths.h"
#include "folder_icons/icon_cache.h"
#include "folder_icons/output_folder.h"
#include "folder_icons/stickers.h"
#include "icon_images/ico_maker.h"
#include "icon_images/image_read.h"
#include "icon_images/uploads.h"

namespace folder_icons {

using core::answer;
using core::Args;
using core::CommandResult;

// The handlers outlive this call, so the two that need the host copy their one callback out of it
// instead of referring to the parameter.
void bind_image_commands(core::CommandTable& table, ImageCommandHost host) {
  table.add_sync("create_ico", [](const Args& args) -> CommandResult {
    BC_ARG(input, args.path("inputPath", core::Shares::HandedOver));
    BC_ARG(output, args.path("outputPath", core::Shares::Refused));
    BC_ARG(sizes, args.opt_u32_list("sizes"));
    return answer(icon_images::create_ico(input, output, sizes));
  });
  // Decoding a large picture takes a while: done on the blocking pool, the window stays live.
  table.add_long("read_picture_preview", [](const Args& args) -> CommandResult {
    BC_ARG(path, args.path("path", core::Shares::HandedOver));
    // The job owns its path: it may run after this handler has returned, when args and the local
    // variable are gone.
    return core::run_blocking(
        [path = std::move(path)]() -> CommandResult { return answer(read_picture_preview(path)); });
  });
  table.add_sync("read_upload_file", [](const Args& args) -> CommandResult {
    BC_ARG(key, args.text("key"));
    return answer(read_upload_file(key));
  });
  // With a default host the dialog is empty; save_share_image then answers with an error instead
  // of calling it.
  table.add_sync("save_share_image",
                 [dialog = host.save_dialog](const Args& args) -> CommandResult {
                   BC_ARG(file_name, args.text("fileName"));
                   BC_ARG(data, args.text("base64Data"));
                   return answer(save_share_image(file_name, data, dialog));
                 });
  table.add_sync("read_image_data_url", [](const Args& args) -> CommandResult {
    BC_ARG(path, args.path("path", core::Shares::HandedOver));
    return answer(icon_images::read_image_data_url(path));
  });
  table.add_sync("get_output_dir", [](const Args& args) -> CommandResult {
    // An absent kind is passed on as such, and get_output_dir picks its default folder name.
    BC_ARG(kind, args.opt_text("kind"));
    return answer(get_output_dir(kind));
  });
  table.add_sync("reveal_path", [](const Args& args) -> CommandResult {
    BC_ARG(path, args.path("path", core::Shares::HandedOver));
    return answer(reveal_path(path));
  });
  table.add_sync("copy_file", [](const Args& args) -> CommandResult {
    BC_ARG(from, args.path("from", core::Shares::HandedOver));
    BC_ARG(to, args.path("to", core::Shares::Refused));
    // The third parameter is left to its default, so the source and target are judged against the
    // same global record of picked paths that save_dropped_photo feeds.
    return answer(copy_file(from, to));
  });
  table.add_sync("list_sticker_presets",
                 [](const Args&) -> CommandResult { return list_sticker_presets(); });
  table.add_sync("save_sticker_preset_meta", [](const Args& args) -> CommandResult {
    BC_ARG(file_name, args.text("fileName"));
    BC_ARG(author, args.text("author"));
    BC_ARG(source, args.text("source"));
    return answer(save_sticker_preset_meta(file_name, author, source));
  });
  table.add_sync("delete_sticker_presets", [](const Args& args) -> CommandResult {
    BC_ARG(names, args.text_list("fileNames"));
    BC_ARG(shared, args.opt_text_list("sharedNames"));
    // Returned without answer, so the function's own result has to convert to CommandResult.
    return delete_sticker_presets(names, shared);
  });
  table.add_sync("save_temp_icon", [](const Args& args) -> CommandResult {
    BC_ARG(data, args.text("data"));
    BC_ARG(filename, args.text("filename"));
    return answer(icon_images::save_temp_icon(data, filename));
  });
  table.add_sync("save_dropped_photo", [](const Args& args) -> CommandResult {
    BC_ARG(data, args.text("data"));
    BC_ARG(filename, args.text("filename"));
    auto saved = icon_images::save_dropped_photo(data, filename);
    // The page hands a dropped file over as its bytes: the copy kept is what the user dropped.
    if (saved) app_shell::PickedPaths::global().record(app_shell::Choice::Dropped, *saved);
    // The move must stay after the recording above, which still reads the saved path.
    return answer(std::move(saved));
  });
  table.add_sync("save_upload_file", [state = host.app_state](const Args& args) -> CommandResult {
    BC_ARG(data, args.text("data"));
    BC_ARG(filename, args.text("filename"));
    // The state is looked up on every call, not once at binding. A host without the callback and a
    // callback that returns null end in the same error, and the shared pointer held here keeps the
    // state alive until the save is done.
    auto app = state ? state() : nullptr;
    if (!app)
      return std::unexpected(
          "state not managed for field `state` on command `save_upload_file`. You must call "
          "`.manage()` before using this command");
    return icon_images::save_upload_file(data, filename, *app);
  });
  table.add_sync("get_uploaded_icon_path", [](const Args& args) -> CommandResult {
    BC_ARG(key, args.text("key"));
    return answer(icon_images::get_uploaded_icon_path(key));
  });
  table.add_sync("icon_cache_read", [](const Args& args) -> CommandResult {
    BC_ARG(key, args.text("key"));
    return answer(icon_cache_read(key));
  });
  table.add_sync("icon_cache_write", [](const Args& args) -> CommandResult {
    BC_ARG(key, args.text("key"));
    BC_ARG(data, args.text("data"));
    return answer(icon_cache_write(key, data));
  });
  table.add_sync("icon_cache_delete", [](const Args& args) -> CommandResult {
    BC_ARG(key, args.text("key"));
    return answer(icon_cache_delete(key));
  });
}

}  // namespace folder_icons
