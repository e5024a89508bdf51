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

// How a path reached the program; the first three are also the kinds of dialog. A lock file
// that the program was started to open (Launched) is handed over too, but only as a path the
// page may name: it widens neither reading nor writing.
enum class Choice { OpenFile, Folder, SaveTarget, Dropped, Launched };

class PickedPaths {
 public:
  // The run's one set: dialogs and drops record into it; the asset scope, the page's file reads
  // and copies consult it.
  static PickedPaths& global();

  // Records a path that arrived this way. One that does not resolve to a place on the machine is
  // not recorded.
  void record(Choice choice, std::string_view path);
  // Records a file the program wrote on the page's behalf, by the canonical path judged when it
  // was opened (not looked up again: a link put there since must not move the grant). The page
  // may read it back. The one list of what the program wrote: a record kept of earlier runs'
  // results feeds it through here too.
  void record_written(std::string_view canonical);
  // Whether the page may read the file with this canonical path: one picked, dropped or saved to
  // this run, or one directly inside a folder picked this run.
  bool may_read(std::string_view canonical) const;
  // Whether a save dialog returned `path` this run. Only such a path is a place the page may
  // have written to by the user's choice: an opened or dropped file never is, nor any name in a
  // folder picked this run (a folder is picked for many jobs, none of which chose a name).
  bool may_write(std::string_view path) const;
  // Whether `canonical` is a folder picked this run.
  bool picked_folder(std::string_view canonical) const;
  // The first look at a path the page or a file names, made on its text before anything touches
  // it (path_form): a drive path or a relative one passes (callers that need an absolute path say
  // so themselves); a share only when that very text (or the folder holding it) was handed over
  // this run, since on Windows opening it connects and authenticates; device, pipe and other
  // verbatim forms never.
  bool form_admitted(std::string_view path) const;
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
  std::vector<std::string> written_;       // canonical files the program wrote
  std::vector<std::string> given_;         // every path as handed over, for form_admitted
  std::map<Choice, std::string> last_folder_;
};

}  // namespace app_shell
