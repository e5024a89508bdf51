#pragma once
// What the stand-in Explorer window shows of a folder, and when it draws it anew. Explorer keeps
// a folder's listing in step with the disk, but keeps each item's icon until the Shell is told
// that something changed (SHChangeNotify, an Explorer window refresh): the journal of the Shell
// calls is what tells this window.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace explorer_window {

struct ViewItem {
  std::string name;
  bool folder = false;
};

// The items Explorer lists in a folder: hidden ones left out, folders first, then by name
// (letter case ignored). Errors are the system's message text.
[[nodiscard]] std::expected<std::vector<ViewItem>, std::string> list_items(std::string_view folder);

// What a Shell journal record asks of a window showing `shown`.
struct Redraw {
  bool relist = false;             // read the listing again
  bool all = false;                // every item's icon
  std::vector<std::string> names;  // these items' icons (names in the shown folder)
  bool any() const { return relist || all || !names.empty(); }
  static Redraw everything() { return {true, true, {}}; }
  static Redraw listing() { return {true, false, {}}; }
  static Redraw item(std::string name) { return {false, false, {std::move(name)}}; }
  void add(const Redraw& other);
};
// A record the machine lost ("dropped") asks nothing.
Redraw redraw_for(const nlohmann::json& record, std::string_view shown);

// A folder the Shell was asked to open (ShellExecute of a folder, "explorer <folder>" or
// "explorer /select,<item>"), which Explorer shows in a window; `select` names the item to select.
struct FolderOpen {
  std::string folder;
  std::string select;
};
std::optional<FolderOpen> folder_open_for(const nlohmann::json& record);

// Follows the journal file as it grows: each call gives the records appended since the last one
// (a last line still being written waits for the next call). Starts at the file's end; a file
// that was emptied is read from its start again.
class JournalFollower {
 public:
  explicit JournalFollower(std::filesystem::path file);
  std::vector<nlohmann::json> read_new();

 private:
  std::filesystem::path file_;
  uint64_t offset_ = 0;
  std::string partial_;
};

}  // namespace explorer_window
