#pragma once
// Rating the fixed drives as places for vault storage, the current and recommended library root,
// and the validation and preparation of a library root.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vault_store {

// Free bytes kept on top of what a lock needs.
inline constexpr uint64_t kFreeSpaceMargin = 256ull * 1024 * 1024;
inline constexpr std::string_view kWriteTestFileName = ".brindlecove-write-test";

// One fixed drive rated for vault storage (field names are the answer keys).
struct StorageCandidate {
  std::string drive;  // "D:\"
  std::string label;
  bool isSystem = false;
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;  // for the current user
  std::string volumeSerial;
  std::string root;  // drive root + BrindlecoveVaults
  bool recommended = false;
  bool usable = false;
  std::string warning;

  bool operator==(const StorageCandidate&) const = default;
};

struct VolumeLabelSerial {
  std::string label;   // empty when unreadable
  std::string serial;  // 8 upper-case hex digits, empty when unreadable
};

// Upper-case letter + ":\" when the text starts with an ASCII letter and ":", else none.
[[nodiscard]] std::optional<std::string> drive_root(std::string_view path);
// Label and serial text of the volume; never fails.
VolumeLabelSerial volume_info(std::string_view drive_root);
// A serial as 8 upper-case hexadecimal digits ("0000001F").
std::string volume_serial_text(uint32_t serial);
// "SystemDrive" (first letter), else the default library's drive, else C:\.
std::string system_drive();

// One candidate per fixed drive in letter order; at most one recommended (never the system drive).
std::vector<StorageCandidate> choose_vault_storage_root(std::optional<uint64_t> required_bytes);
// The recommended drive library, or the default library when none is recommended.
std::string recommended_storage_root();
// The catalog's chosen root when it exists, else the recommended root.
std::string current_storage_root();
// A root as the user typed it, in the form it is compared and stored in: white space trimmed,
// and an absolute path cleaned up ("D:\Lib\..\.." -> "D:\"), so that ".." never passes as
// a name.
std::string tidy_storage_root(std::string_view root);
// The checks of a library root's text alone (absolute, no cloud-synced folder, on a drive, not
// the drive's root); nothing on disk is touched.
[[nodiscard]] std::expected<void, std::string> check_storage_root_form(std::string_view root);
// check_storage_root_form, then prepares the library root; answers the volume serial text of its
// drive.
[[nodiscard]] std::expected<std::string, std::string> validate_storage_root(std::string_view root);
// Points the drive's locator at the library root; failures are silent.
void write_library_locator(std::string_view drive_root, std::string_view library_root);

}  // namespace vault_store
