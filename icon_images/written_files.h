#pragma once
// The record of the results the program wrote for the page (the ICO maker's icons, the cut-outs),
// kept in the program's own data folder, so that after a restart the page may show them again.
// An entry grants reading its file only while the file is still the one written: the same size
// and time of change, and no link in its place. Only files among the tools' results are kept.
#include <string>
#include <string_view>

#include "app_shell/picked_paths.h"
#include "platform/fs.h"

namespace icon_images {

// LOCALAPPDATA\com.brindlecove.app\written_files.json
std::string written_record_path();

// Notes `path`, just written through `file` (still open), in the record for later runs (this
// run's grant is made where the file was opened). A failure to keep the record costs only the
// preview after a restart, so it is not the writer's failure.
void remember_written(std::string_view path, const platform::File& file);

// At start: every entry of the record whose file is still the one written joins `picked` as
// written by the program; the record keeps only those.
void restore_written(app_shell::PickedPaths& picked = app_shell::PickedPaths::global());

}  // namespace icon_images
