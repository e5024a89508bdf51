#include "folder_icons/utf16_text.h"

namespace folder_icons {

std::string strip_long_prefix(std::string_view path) {
  // "\\?\UNC\server\share" is the share "\\server\share": dropping only the four characters
  // would leave the relative text "UNC\server\share".
  if (path.size() >= 8 && path.starts_with("\\\\?\\") && (path[4] == 'U' || path[4] == 'u') &&
      (path[5] == 'N' || path[5] == 'n') && (path[6] == 'C' || path[6] == 'c') && path[7] == '\\')
    return "\\\\" + std::string(path.substr(8));
  if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
  return std::string(path);
}

}  // namespace folder_icons
