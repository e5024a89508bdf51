/*
 * Keeps the paths handed over during the run and answers what may be read, written or named
 * because of them. record files a canonical path in a list chosen by how it arrived,
 * record_written adds the program's own results, and the queries compare against those lists with
 * path_equals. given_ holds the text as received instead, which lets form_admitted judge a share
 * without resolving it. One mutex guards all of this, and paths are resolved and folders checked
 * on disk outside it.
 */
#include "app_shell/picked_paths.h"

#include <algorithm>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace app_shell {

namespace {

bool holds_path(const std::vector<std::string>& list, std::string_view canonical) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& p) { return platform::path_equals(p, canonical); });
}

void add_path(std::vector<std::string>& list, std::string canonical) {
  // A path already listed is not added again, so repeated picks do not make the list grow.
  if (!holds_path(list, canonical)) list.push_back(std::move(canonical));
}

bool is_existing_folder(std::string_view path) {
  return !path.empty() && platform::is_absolute(path) && platform::is_directory(path);
}

}  // namespace

PickedPaths& PickedPaths::global() {
  static PickedPaths set;
  return set;
}

void PickedPaths::record(Choice choice, std::string_view path) {
  if (!platform::is_absolute(path)) return;
  // A save target does not exist yet; the others do.
  auto canonical = choice == Choice::SaveTarget ? platform::canonicalize_for_create(path)
                                                : platform::canonicalize(path);
  // A path that does not resolve changes nothing, not even given_ or the last folder.
  if (!canonical) return;
  std::string folder = platform::parent(path);
  std::lock_guard lock(mutex_);
  // This comes before the switch so that a Launched path is recorded too; it is the one list such
  // a path enters.
  add_path(given_, std::string(path));
  switch (choice) {
    case Choice::OpenFile:
    case Choice::Dropped:
      add_path(readable_, std::move(*canonical));
      break;
    case Choice::SaveTarget:
      add_path(save_targets_, std::move(*canonical));
      break;
    case Choice::Folder:
      add_path(folders_, std::move(*canonical));
      break;
    case Choice::Launched:
      // Returning here, not breaking, also keeps a launched path from setting a dialog's start
      // folder.
      return;
  }
  // The next dialog of the kind opens where this choice was made, so the choice shows again.
  if (choice != Choice::Dropped) last_folder_[choice] = folder.empty() ? std::string(path) : folder;
}

void PickedPaths::record_written(std::string_view canonical) {
  if (!platform::is_absolute(canonical)) return;
  std::lock_guard lock(mutex_);
  add_path(written_, std::string(canonical));
}

// A picked folder covers itself and its direct children: with "C:\in" picked, "C:\in\a.png" passes
// by its parent, but "C:\in\sub\a.png" needs an entry of its own.
bool PickedPaths::may_read(std::string_view canonical) const {
  std::lock_guard lock(mutex_);
  return holds_path(readable_, canonical) || holds_path(save_targets_, canonical) ||
         holds_path(written_, canonical) || holds_path(folders_, canonical) ||
         holds_path(folders_, platform::parent(canonical));
}

bool PickedPaths::may_write(std::string_view path) const {
  // The form is judged on the text first, so a share or device path is turned away before anything
  // tries to resolve it.
  if (!platform::is_absolute(path) || platform::path_form(path) != platform::PathForm::Local)
    return false;
  // record resolves save targets with this same call, so both sides of the comparison have the
  // same form.
  auto canonical = platform::canonicalize_for_create(path);
  if (!canonical) return false;
  std::lock_guard lock(mutex_);
  return holds_path(save_targets_, *canonical);
}

bool PickedPaths::picked_folder(std::string_view canonical) const {
  std::lock_guard lock(mutex_);
  return holds_path(folders_, canonical);
}

bool PickedPaths::form_admitted(std::string_view path) const {
  switch (platform::path_form(path)) {
    case platform::PathForm::Local:
    case platform::PathForm::Relative:
      return true;
    case platform::PathForm::Network: {
      // Compared as text: nothing on the share is asked.
      std::lock_guard lock(mutex_);
      return holds_path(given_, path) || holds_path(given_, platform::parent(path));
    }
    default:
      return false;
  }
}

std::string PickedPaths::start_folder(Choice kind, std::string_view requested) const {
  if (is_existing_folder(requested)) return std::string(requested);
  // The remembered folder is copied out under the lock and checked on disk after it is released,
  // so a slow disk does not hold up other callers. With no entry it stays empty, which the check
  // below rejects.
  std::string last;
  {
    std::lock_guard lock(mutex_);
    if (auto it = last_folder_.find(kind); it != last_folder_.end()) last = it->second;
  }
  if (is_existing_folder(last)) return last;
  auto documents = platform::known_folder(platform::KnownFolder::Documents);
  return documents ? *documents : std::string();
}

void PickedPaths::clear() {
  std::lock_guard lock(mutex_);
  readable_.clear();
  save_targets_.clear();
  folders_.clear();
  written_.clear();
  given_.clear();
  last_folder_.clear();
}

}  // namespace app_shell
