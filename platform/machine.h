#pragma once
// The stand-in machine: its root folder, user, computer name and drive map.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

enum class DriveType : uint32_t {  // GetDriveTypeW values
  Unknown = 0,
  NoRootDir = 1,
  Removable = 2,
  Fixed = 3,
  Remote = 4,
  CdRom = 5,
  RamDisk = 6,
};

struct DriveConfig {
  char letter = 'C';                // upper case
  std::filesystem::path host_root;  // the host folder the drive maps
  DriveType type = DriveType::Fixed;
  std::string label;
  uint32_t serial = 0;
  std::optional<uint64_t> total_bytes;  // for tests; else statvfs
  std::optional<uint64_t> free_bytes;
  std::string filesystem = "NTFS";
};

// A UNC share (\\server\share) served from a host folder.
struct ShareConfig {
  std::string server, share;
  std::filesystem::path host_root;
};

struct MachineConfig {
  std::string user_name = "user";
  std::string computer_name = "BRINDLECOVE-PC";
  std::string user_sid;  // made when the machine is created
  std::vector<DriveConfig> drives;
  std::vector<ShareConfig> shares;
  // Folders shown in open Explorer windows (Windows paths), for refresh tests.
  std::vector<std::string> explorer_windows;
};

// Loads the machine named by BRINDLECOVE_MACHINE (default under $XDG_DATA_HOME or
// ~/.local/share), creating the default one (C: with the Windows skeleton, Z: for "/") on first
// use. Sets the Windows environment variables from it unless already set. Thread-safe, once.
const MachineConfig& machine();
std::filesystem::path machine_root();

// For tests: creates a machine in `root` with the given drives (each drive's folder is created;
// C: gets the Windows skeleton when present), writes machine.json, makes it the current machine
// for this process and sets BRINDLECOVE_MACHINE so child processes share it. Resets the cached
// environment variables and registry so nothing of the previous machine remains.
void use_machine(const std::filesystem::path& root, const MachineConfig& config);
// Adds, changes or removes (host_root empty) a drive on the current machine and saves it.
void set_drive(const DriveConfig& drive);
// Adds or replaces (by server and share) a UNC share and saves the machine.
void set_share(const ShareConfig& share);
// The shares (\\server\share, lower case) this process reached since its machine was put in
// use, each once, in the order first reached. On Windows the first touch of a share connects to
// its server, whether the share is there or not; tests read this to see that nothing did.
std::vector<std::string> shares_reached();
// Replaces the list of open Explorer windows and saves the machine.
void set_explorer_windows(const std::vector<std::string>& folders);
// Re-reads machine.json of the current machine root (after another process changed it).
void reload_machine();

// A machine put aside while another stands in for it (a test's throw-away machine):
// `hold_machine` keeps the current one and stops flushing files to disk, since a throw-away
// machine needs no durability and every flush costs tens of milliseconds on some disks;
// `restore_machine` puts the kept one back and flushes again. A benchmark that times the work as
// it runs for a user keeps the flushes (`Flushes::kKept`).
class HeldMachine;
enum class Flushes { kSkipped, kKept };
std::shared_ptr<HeldMachine> hold_machine(Flushes flushes = Flushes::kSkipped);
void restore_machine(const std::shared_ptr<HeldMachine>& held);

}  // namespace platform
