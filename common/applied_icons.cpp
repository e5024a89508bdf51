/*
 * Builds the file name by hashing only the folder path; the icon hash arrives ready-made.
 */
#include "common/applied_icons.h"

#include "common/digest.h"

namespace common {

std::string applied_icon_name(std::string_view canonical_folder, std::string_view icon_hash) {
  return short_hash(canonical_folder) + "_" + std::string(icon_hash) + ".ico";
}

}  // namespace common
