// desktop.ini as found in a folder, in any encoding: the decoded text, its sections, and the
// merge that applying an icon does (merging twice changes nothing more).
#include "folder_icons/desktop_ini.h"
#include "common/text.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/machine.h"
#include "platform/fs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::machine();
  FUZZ_CHECK(platform::create_dir_all("C:\\fuzz"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = "C:\\fuzz\\desktop.ini";
  if (!platform::write_file(path, fuzz::text(data, size))) return 0;
  auto text = folder_icons::read_text_auto(path);
  if (!text) return 0;
  const auto sections = folder_icons::parse_ini_sections(*text);
  (void)folder_icons::build_ini_text(sections);
  for (const auto& line : folder_icons::split_ini_lines(*text))
    (void)folder_icons::is_icon_key_line(line);
  const std::string icon = "C:\\Icons\\a.ico";
  const std::string merged = folder_icons::merge_desktop_ini_text(*text, icon);
  FUZZ_CHECK(folder_icons::merge_desktop_ini_text(merged, icon) == merged);
  if (common::is_valid_utf8(merged)) {
    // Written the way the program writes it, it reads back unchanged.
    FUZZ_CHECK(platform::write_file(path, folder_icons::encode_ini_utf16(merged)));
    auto back = folder_icons::read_text_auto(path);
    FUZZ_CHECK(back && *back == merged);
  }
  return 0;
}
