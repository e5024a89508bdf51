#pragma once
// Drives and volumes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/machine.h"

namespace platform {

// GetLogicalDrives: bit 0 is A:.
uint32_t logical_drive_mask();
// GetDriveTypeW for a root such as "C:\" (also accepts "C:" and any path on the drive).
DriveType drive_type(std::string_view root);

struct VolumeInfo {
  std::string label;
  uint32_t serial = 0;
  std::string filesystem;
};
// GetVolumeInformationW; 3 or 15 for an unknown drive, 21 when not ready.
[[nodiscard]] Result<VolumeInfo> volume_information(std::string_view root);

}  // namespace platform
