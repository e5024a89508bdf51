#pragma once
// What the user handed to the program during this run: the paths its own open, save and folder
// dialogs returned and the files dropped on its windows. These alone widen what the page may
// read beyond its fixed scopes, and they name the places a copy may be written to; nothing of it
// outlives the run.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace app_shell {

// How a path reached the program; the first three are also the kinds of dialog.
enum class Choice { OpenFile, Folder, SaveTarget, Dropped };

class PickedPaths {
 public:
  // The run's one set: dialogs and drops record into it; the asset scope, the page's file reads
  // and copies consult it.
  static PickedPaths& global();

  // Records a path that arrived this way. One that does not resolve to a place on the machine is
  // not recorded.
  void record(Choice choice, std::string_view path);
  // Whether the page may read the file with this canonical path: one picked, dropped or saved to
  // this run, or one directly inside a folder picked this run.
  bool may_read(std::string_view canonical) const;
  // Whether a copy may be written to `path`: a save dialog returned it this run, or it lies
  // directly inside a folder picked this run. An opened or dropped file is never a target.
  bool may_write(std::string_view path) const;
  // The folder a dialog of this kind starts in: `requested` when it names an existing folder,
  // else the folder of the last choice of this kind this run, else the user's Documents.
  std::string start_folder(Choice kind, std::string_view requested) const;
  // Forgets everything, as at the start of a run.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> readable_;      // canonical files
  std::vector<std::string> save_targets_;  // canonical, as they will be once written
  std::vector<std::string> folders_;       // canonical
  std::map<Choice, std::string> last_folder_;
};

}  // namespace app_shell
