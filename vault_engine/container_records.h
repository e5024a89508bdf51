#pragma once
// The records of a vault container: "header.json" (VaultHeader), "journal.json" (Journal) and the
// manifest sealed in "manifest.enc" (VaultManifest with DirEntry, FileEntry, ChunkEntry), their
// file forms, and the names around a container.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vault_engine {

inline constexpr std::string_view kHeaderFile = "header.json";
inline constexpr std::string_view kJournalFile = "journal.json";
inline constexpr std::string_view kManifestFile = "manifest.enc";
inline constexpr std::string_view kPayloadFile = "payload.enc";
inline constexpr std::string_view kPayloadTmpFile = "payload.enc.tmp";
inline constexpr std::string_view kLockExt = ".zqlock";
inline constexpr std::string_view kTempExt = ".zqtmp";
// A lock marks the folder it moves aside with an empty file of this name and its vault id, so
// that the repair renames back only a folder its own lock moved, never one of a later lock.
inline constexpr std::string_view kMovedMarkPrefix = ".zqtmp-";
// The same for the folder an unlock restores into (".<name>.zqunpack-<digits>"): only a restore
// folder with its vault's mark, whose job is gone, is ever removed; a folder of the user's that
// only looks like one stays.
inline constexpr std::string_view kRestoreMarkPrefix = ".zqunpack-";

inline constexpr uint64_t kChunkPlainMax = 8'388'608;     // 8 MiB
inline constexpr uint64_t kChunkEnvelopeMax = 8'389'632;  // 8 MiB + 1 KiB
inline constexpr uint32_t kFormatVersion = 2;

struct VaultHeader {
  std::string vault_id;
  uint32_t format_version = kFormatVersion;
  std::string original_path;
  std::string shell_path;
  int64_t created_at = 0;
  std::string state;
  uint32_t kdf_memory_kib = 0;
  uint32_t kdf_iterations = 0;
  uint32_t kdf_parallelism = 0;
  std::string salt_p;
  std::string salt_r;
  std::string wrapped_dek_p;
  std::string verifier_p;
  std::string wrapped_dek_r;
  std::string verifier_r;
  bool operator==(const VaultHeader&) const = default;
};

struct Journal {
  std::string vault_id;
  std::string state;  // "packing", "locked", "unpacking", "recovered"
  std::string original_path;
  std::string shell_path;
  std::string tmp_rename;
  bool hide_lock = false;
  // The job that wrote the journal: a random nonce the job also keeps in the user's data folder
  // while it runs (journal_seal.h). Only the job in flight is obeyed; a journal of an earlier
  // job, or one written back, is not. Empty in journals of earlier versions.
  std::string job = {};
  // An unlock's restore folder and the name it moves a folder standing at the target to, both
  // written before the swap, so that the repair knows what stands where. Empty otherwise.
  std::string restore_dir = {};
  std::string backup_path = {};
  bool operator==(const Journal&) const = default;
};

struct ChunkEntry {
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t plain_len = 0;
  std::string sha256;
  bool operator==(const ChunkEntry&) const = default;
};

struct FileEntry {
  std::string rel;
  uint64_t plain_size = 0;
  uint64_t mtime_secs = 0;
  uint32_t mtime_nanos = 0;
  uint32_t attrs = 0;
  std::string sha256;
  uint64_t offset = 0;
  uint64_t length = 0;
  std::vector<ChunkEntry> chunks;
  bool operator==(const FileEntry&) const = default;
};

struct DirEntry {
  std::string rel;
  uint64_t mtime_secs = 0;
  uint32_t mtime_nanos = 0;
  uint32_t attrs = 0;
  bool operator==(const DirEntry&) const = default;
};

struct VaultManifest {
  std::vector<DirEntry> dirs;
  std::vector<FileEntry> files;
  uint32_t folder_attrs = 0;
  uint64_t folder_mtime_secs = 0;
  uint32_t folder_mtime_nanos = 0;
  std::vector<std::string> excluded;
  uint64_t total_bytes = 0;
  bool chunked = true;
  // Which container this is, sealed with the rest: its vault id and its lock count (1 for a
  // first lock, one more for each re-lock with the same keys). The header can be edited and a
  // re-lock keeps the data key, so only these tell a container put back in another's place.
  // Absent (empty, 0) in containers of earlier builds; written only when the id is set.
  std::string vault_id;
  uint64_t lock_counter = 0;
  bool operator==(const VaultManifest&) const = default;
};

// Pretty JSON (two-space indentation, keys in field order, no final line break).
std::string header_to_json(const VaultHeader& h);
std::string journal_to_json(const Journal& j);
// Compact JSON.
std::string manifest_to_json(const VaultManifest& m);

// Writes "journal.json" in the container folder crash-safely (kContainerWriteTexts), sealed for
// this user (journal_seal.h). A journal without a job begins one (begin_journal_job); a job's
// later journals carry the job it was given.
[[nodiscard]] std::expected<void, std::string> write_journal(std::string_view container_dir,
                                                             const Journal& j);
Journal journal_with_state(const Journal& j, std::string_view state);

// The mark file inside `folder` (the folder to lock, or the moved-aside folder) for a vault id.
std::string moved_aside_mark(std::string_view folder, std::string_view vault_id);
// The mark file inside a restore folder (or the target it became) for a vault id.
std::string restore_mark(std::string_view folder, std::string_view vault_id);

}  // namespace vault_engine
