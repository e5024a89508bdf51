#pragma once
// A lock's own staging folder, "<root>\pending-<job id>": the container is packed there and then
// renamed to its vault id. From before the folder is made until it is gone, the job holds its
// lock (job_lock.h), the folder carries the job's mark (a file whose text is a token only the
// user's records know) and the user's records in the data folder ("vault_jobs\<job id>.json")
// name it. The start-up clean-up removes only a staging folder that such a record names, that
// carries the record's mark and whose job is gone. See job_states.md.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vault_engine/job_lock.h"

namespace vault_engine {

// The staging folder's name before its job id; "pending" alone is the one shared folder that
// earlier versions staged every lock of a library in.
inline constexpr std::string_view kStagingPrefix = "pending-";
// The mark inside a staging folder.
inline constexpr std::string_view kStagingMark = ".zqjob-mark";

class StagingFolder {
 public:
  // Records the job, takes its lock and makes the marked folder in `root`.
  [[nodiscard]] static std::expected<StagingFolder, std::string> make(std::string_view root);
  StagingFolder() = default;
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder();  // as abandon() unless finished

  const std::string& path() const { return path_; }
  // The folder is now the container `container`: its mark, its lock and the record go.
  void renamed_to(std::string_view container);
  // A lock that stops: the folder (ciphertext of an unfinished container), its lock and the
  // record go; what cannot go now is left for the next start.
  void abandon();

 private:
  void forget();
  std::string root_, id_, path_, record_;
  EntryLock lock_;
  bool done_ = true;
};

// A folder name a lock stages in, of this version ("pending-…") or an earlier one ("pending").
[[nodiscard]] bool is_staging_name(std::string_view name);

// The start-up clean-up: the staging folders of the user's own lock jobs that are gone, by the
// user's records; and in `roots` (libraries the user's records name) the "pending" folder an
// earlier version left, when it holds nothing but a container's files. What cannot be removed
// now is tried again at the next start.
void remove_dead_staging_folders(const std::vector<std::string>& roots);

}  // namespace vault_engine
