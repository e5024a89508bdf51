#pragma once
// The IPC commands of the icon images: the ICO maker, picture reading, uploads and caches, share
// images, the output folder and the sticker presets.
#include <functional>
#include <memory>

#include "core/database.h"
#include "core/dispatcher.h"
#include "folder_icons/share_image.h"

namespace folder_icons {

// What the commands need of the running application, looked up when a command runs.
struct ImageCommandHost {
  // The managed AppState (its shared database connection), for `save_upload_file`.
  std::function<std::shared_ptr<core::AppState>()> app_state;
  // The native save dialog, for `save_share_image`.
  SaveDialog save_dialog;
};

// Binds create_ico, read_picture_preview, read_upload_file, save_share_image, read_image_data_url,
// get_output_dir, reveal_path, copy_file, list_sticker_presets, save_sticker_preset_meta,
// delete_sticker_presets, save_temp_icon, save_dropped_photo, save_upload_file,
// get_uploaded_icon_path, icon_cache_read, icon_cache_write and icon_cache_delete.
void bind_image_commands(core::CommandTable& table, ImageCommandHost host = {});

}  // namespace folder_icons
