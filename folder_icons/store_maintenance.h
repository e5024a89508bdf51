#pragma once
// The housekeeping pass over the icon stores that every start runs once on a thread of its own.
#include <string_view>

namespace folder_icons {

// Thread body: waits 5 s, then removes old temporary icons, dropped photos, temporary copies and
// the rows of folders gone for a week. Reports nothing; skips whatever fails.
void clean_icon_caches();
// A file the program itself cached: inside the data folder, not a link, named ic_*/icon_*
// with an .ico or .png extension.
bool is_cache_icon_file(std::string_view path);

}  // namespace folder_icons
