/*
 * Lists a folder's items and works out from Shell journal records what a window on that folder has
 * to redraw. JournalFollower hands out the records appended to the file; redraw_for and
 * folder_open_for each read one record and keep no state. The window merges the answers of a batch
 * through Redraw::add, so several records cost one redraw. Paths are compared after plain has
 * brought them into one form, since a verbatim prefix or a trailing separator would otherwise make
 * equal folders differ.
 */
#include "tools/explorer_window/shell_view.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/shell.h"

namespace explorer_window {

namespace {

// A path as notifications name it, comparable with the shown folder.
std::string plain(std::string_view path) {
  // "\\?\C:\Data\" becomes "C:\Data". The limit of 3 characters keeps the separator of a root such
  // as "C:\".
  std::string p = platform::strip_verbatim(path);
  while (p.size() > 3 && platform::is_separator(p.back())) p.pop_back();
  return p;
}

// An empty path matches nothing, not even another empty one, so a record without a path can't hit
// the shown folder.
bool same(std::string_view a, std::string_view b) {
  return !a.empty() && !b.empty() && platform::path_equals(plain(a), plain(b));
}

// Events that name items whose icon or presence changed.
constexpr uint32_t kItemEvents = platform::kShcneUpdateItem | platform::kShcneAttributes |
                                 platform::kShcneCreate | platform::kShcneDelete |
                                 platform::kShcneMkdir | platform::kShcneRmdir |
                                 platform::kShcneRenameItem | platform::kShcneRenameFolder;
// Events after which an item may have come or gone.
constexpr uint32_t kListEvents = platform::kShcneCreate | platform::kShcneDelete |
                                 platform::kShcneMkdir | platform::kShcneRmdir |
                                 platform::kShcneRenameItem | platform::kShcneRenameFolder;

std::string text_field(const nlohmann::json& r, const char* key) {
  auto it = r.find(key);
  return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<std::vector<ViewItem>, std::string> list_items(std::string_view folder) {
  auto entries = platform::list_dir(folder);
  if (!entries) return std::unexpected(entries.error().message());
  std::vector<ViewItem> out;
  for (const auto& e : *entries) {
    if (e.info.attributes & platform::kAttrHidden) continue;
    bool dir = e.info.is_dir();
    // A link sorts as what it points to; when the target can't be read, it keeps the entry's own
    // kind.
    if (e.info.is_link())
      if (auto target = platform::stat_target(platform::join(folder, e.name)))
        dir = target->is_dir();
    out.push_back({e.name, dir});
  }
  std::stable_sort(out.begin(), out.end(), [](const ViewItem& a, const ViewItem& b) {
    if (a.folder != b.folder) return a.folder;
    return platform::to_lower(a.name) < platform::to_lower(b.name);
  });
  return out;
}

void Redraw::add(const Redraw& other) {
  relist = relist || other.relist;
  all = all || other.all;
  for (const auto& n : other.names)
    if (std::none_of(names.begin(), names.end(), [&](const std::string& m) {
          return platform::to_lower(m) == platform::to_lower(n);
        }))
      names.push_back(n);
}

std::optional<FolderOpen> folder_open_for(const nlohmann::json& r) {
  if (!r.is_object()) return std::nullopt;
  const std::string call = text_field(r, "call");
  if (call == "ShellExecute" && text_field(r, "action") == "open_folder")
    return FolderOpen{text_field(r, "file"), {}};
  if (call == "explorer" && !text_field(r, "folder").empty())
    return FolderOpen{text_field(r, "folder"), text_field(r, "select")};
  return std::nullopt;
}

Redraw redraw_for(const nlohmann::json& r, std::string_view shown) {
  Redraw out;
  if (!r.is_object() || r.value("dropped", false)) return out;
  const std::string call = text_field(r, "call");
  if (call == "SHChangeNotify") {
    const uint32_t event = r.value("event", 0u);
    // The whole icon cache: every item is drawn again.
    if (event & (platform::kShcneAssocChanged | platform::kShcneUpdateImage)) out.all = true;
    // A rename names the old item in path1 and the new one in path2. Both are tested, so a move
    // into or out of the shown folder is noticed as well.
    for (const char* key : {"path1", "path2"}) {
      const std::string p = text_field(r, key);
      if (p.empty()) continue;
      if ((event & platform::kShcneUpdateDir) && same(p, shown)) out.relist = out.all = true;
      // For "C:\Data\a.txt" with "C:\Data" shown, the parent matches and a.txt is added. Only the
      // events of kListEvents also ask for a listing; an attribute change redraws the icon alone.
      if ((event & kItemEvents) && same(platform::parent(plain(p)), shown)) {
        out.add(Redraw::item(platform::file_name(plain(p))));
        if (event & kListEvents) out.relist = true;
      }
    }
    return out;
  }
  if (call == "RefreshExplorerWindows") {
    const std::string folder = text_field(r, "folder");
    if (folder.empty() || same(folder, shown)) out.relist = out.all = true;
    return out;
  }
  // The icon cache rebuilt, or Explorer restarted: everything is read again.
  if (call == "ie4uinit") out.all = true;
  // The arguments are searched as serialised text, which works for a string and for an array
  // alike.
  if (call == "taskkill" && r.contains("args") &&
      r["args"].dump().find("explorer.exe") != std::string::npos)
    out.relist = out.all = true;
  return out;
}

JournalFollower::JournalFollower(std::filesystem::path file) : file_(std::move(file)) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file_, ec);
  // A missing file gives 0, so all that is written once it exists counts as new.
  offset_ = ec ? 0 : size;
}

std::vector<nlohmann::json> JournalFollower::read_new() {
  std::vector<nlohmann::json> out;
  std::error_code ec;
  auto size = std::filesystem::file_size(file_, ec);
  if (ec) return out;
  if (size < offset_) {  // emptied: what it holds now is new
    offset_ = 0;
    partial_.clear();
  }
  if (size == offset_) return out;
  std::ifstream in(file_, std::ios::binary);
  in.seekg(std::streamoff(offset_));
  std::string chunk(size - offset_, '\0');
  in.read(chunk.data(), std::streamsize(chunk.size()));
  chunk.resize(size_t(in.gcount()));
  // Advances by the bytes really read, not by the file's size, so that the next call makes up for
  // a short read.
  offset_ += chunk.size();
  partial_ += chunk;
  size_t at = 0;
  // With one full line and the start of a second in the buffer, one record comes out and the start
  // stays in partial_ until its newline arrives.
  for (size_t nl; (nl = partial_.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string_view line(partial_.data() + at, nl - at);
    if (line.empty()) continue;
    // Parsing without exceptions: a malformed line is skipped and the ones after it still count.
    auto rec = nlohmann::json::parse(line, nullptr, false);
    if (!rec.is_discarded()) out.push_back(std::move(rec));
  }
  partial_.erase(0, at);
  return out;
}

}  // namespace explorer_window
