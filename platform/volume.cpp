// Drives and volumes from the machine's drive map.
#include "platform/volume.h"

#include <sys/stat.h>

#include "platform/internal.h"
#include "platform/path.h"

namespace platform {

namespace {

// The drive letter a root text names ("C:\", "C:", "c:\any\path", "\\?\C:\").
char letter_of(std::string_view root) {
  ParsedPath p = parse_path(root);
  if (p.drive) return p.drive;
  if (p.kind == PathKind::Device && p.prefix.size() == 6 && p.prefix[5] == ':')
    return to_upper(p.prefix.substr(4, 1))[0];
  return 0;
}

const DriveConfig* find_drive(const detail::MachineState& st, char letter) {
  for (auto& d : st.config.drives)
    if (d.letter == letter) return &d;
  return nullptr;
}

}  // namespace

uint32_t logical_drive_mask() {
  uint32_t mask = 0;
  auto st = detail::machine_state();
  for (auto& d : st->config.drives)
    if (d.letter >= 'A' && d.letter <= 'Z') mask |= 1u << (d.letter - 'A');
  return mask;
}

DriveType drive_type(std::string_view root) {
  char l = letter_of(root);
  if (!l) return DriveType::NoRootDir;
  auto st = detail::machine_state();
  const DriveConfig* d = find_drive(*st, l);
  if (!d) return DriveType::NoRootDir;
  return d->type;
}

Result<VolumeInfo> volume_information(std::string_view root) {
  char l = letter_of(root);
  if (!l) return os_error(kErrorInvalidName);
  auto st = detail::machine_state();
  const DriveConfig* d = find_drive(*st, l);
  if (!d) return os_error(kErrorPathNotFound);
  struct stat sb;
  // An empty card reader or CD drive: its folder is missing or the type says no root.
  if (d->type == DriveType::NoRootDir) return os_error(kErrorPathNotFound);
  if (::stat(d->host_root.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
    return os_error(kErrorNotReady);
  return VolumeInfo{d->label, d->serial, d->filesystem};
}

}  // namespace platform
